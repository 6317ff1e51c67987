/*
 * Creates directory chains for log files and answers small path questions through the platform
 * layer, reading backslashes as slashes.
 */
#include "foundation/filesystem.h"

#include <cstdio>

#include "platform/fsys.h"

std::string slashPath(const char* path) {
    std::string s = path ? path : "";
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

bool FileSystem::makeDirs(const char* path) {
    if (!path || !*path) return false;
    std::string p = slashPath(path);
    size_t start = 0;
    while (start < p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        // Prefixes are created parents first, since a directory needs its parent: "/a//b" leads to
        // "/a" and then "/a//b".
        if (end > start) {
            std::string prefix = p.substr(0, end);
            int error = 0;
            if (!makeDirectory(prefix.c_str(), &error)) {
                fprintf(stderr, "FileSystem: error %i creating directory: '%s'\n", error, prefix.c_str());
                return false;
            }
        }
        start = end + 1;
    }
    return true;
}

bool FileSystem::exists(const char* path) { return fileReadable(path); }

std::string FileSystem::currentDir() { return currentDirectory(); }
