#include "platform/fsys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

bool makeDirectory(const char* path, int* error) {
    if (error) *error = 0;
    if (!path || !*path) {
        errno = ENOENT;
        if (error) *error = errno;
        return false;
    }
    if (mkdir(path, 0777) == 0 || errno == EEXIST) return true;
    if (error) *error = errno;
    return false;
}

std::string currentDirectory() {
    std::vector<char> buffer(256);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size())) return std::string(buffer.data());
        if (errno != ERANGE || buffer.size() > (1u << 20)) return "?";
        buffer.resize(buffer.size() * 2);
    }
}

bool fileReadable(const char* path) {
    if (!path) return false;
    FILE* f = fopen(path, "r");
    if (!f) return false;
    fclose(f);
    return true;
}

FILE* createExclusive(const char* path) {
    if (!path) {
        errno = ENOENT;
        return nullptr;
    }
    return fopen(path, "wx");
}

bool redirectStandardError(FILE* file) {
    if (!file) return false;
    fflush(stderr);
    int fd = fileno(file);
    if (fd < 0) return false;
    return fd == STDERR_FILENO || dup2(fd, STDERR_FILENO) == STDERR_FILENO;
}

FILE* openMemoryFile(const void* data, size_t size) {
    if (!data || size == 0) return nullptr;
    return fmemopen(const_cast<void*>(data), size, "r");
}
