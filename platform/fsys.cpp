/*
 * Wraps POSIX calls behind plain paths, FILE pointers and errno. The functions share no state and
 * can be called in any order. Those that open a descriptor first hand it to fdopen, after which
 * the FILE owns it; if that fails they close the descriptor themselves and keep the errno of the
 * real failure.
 */
#include "platform/fsys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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
        // Only a buffer that is too small is worth another try. Doubling from 256 reaches 1048576,
        // which is not above the limit, so 2097152 bytes are still tried before giving up.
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

FILE* openRegularFile(const char* path) {
    if (!path) {
        errno = ENOENT;
        return nullptr;
    }
    // Non-blocking so that a pipe without a writer cannot hold the open; the
    // descriptor is checked, not the name, so nothing can be swapped in.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    int error = 0;
    if (fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (error) {
        // close() may overwrite errno, so the reason waits in a local variable.
        close(fd);
        errno = error;
        return nullptr;
    }
    // Non-blocking mode was wanted for the open alone; later reads should behave as on an ordinary
    // stream.
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "rb");
    if (!f) {
        int error = errno;
        close(fd);
        errno = error;
    }
    return f;
}

int peekByte(FILE* stream) {
#if defined(__GLIBC__)
    // The stream's buffer holds the byte in the common case.
    if (stream->_IO_read_ptr < stream->_IO_read_end) return (unsigned char)*stream->_IO_read_ptr;
#endif
    int c = getc(stream);
    // Pushing the byte back leaves it for the next read; at the end there is nothing to push.
    if (c != EOF) ungetc(c, stream);
    return c;
}

bool isTerminal(FILE* stream) { return stream && isatty(fileno(stream)) == 1; }

bool namesOpenFile(const char* path, FILE* file) {
    if (!path || !file) return false;
    struct stat named, open;
    if (stat(path, &named) != 0 || fstat(fileno(file), &open) != 0) return false;
    return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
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
    // Text still buffered must go to the old destination before descriptor 2 changes.
    fflush(stderr);
    int fd = fileno(file);
    if (fd < 0) return false;
    return fd == STDERR_FILENO || dup2(fd, STDERR_FILENO) == STDERR_FILENO;
}

FILE* openMemoryFile(const void* data, size_t size) {
    if (!data || size == 0) return nullptr;
    return fmemopen(const_cast<void*>(data), size, "r");
}

FILE* openAnonymousTempFile() {
    const char* dir = getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    std::string pattern = std::string(dir) + "/torvan-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    // mkstemp writes the unique name over the X's, so it needs a writable array ending in NUL.
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) return nullptr;
    // The open descriptor keeps the file's data alive without a name.
    unlink(name.data());
    FILE* f = fdopen(fd, "w+b");
    if (!f) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return f;
}
