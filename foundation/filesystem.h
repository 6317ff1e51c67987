#pragma once
// File-system helpers for the log files.
#include <string>

struct FileSystem {
    // Creates every directory along path. '/' and '\\' both separate
    // components ('\\' is written as '/'); empty components (a leading '/',
    // doubled separators) are skipped, so absolute paths work. Existing
    // directories are accepted. On an error prints
    // "FileSystem: error %i creating directory: '%s'\n" to standard error with
    // the failing prefix and returns false. A null or empty path fails.
    static bool makeDirs(const char* path);
    // True when the file can be opened for reading.
    static bool exists(const char* path);
    // The working directory (any length), "?" when it cannot be read.
    static std::string currentDir();
};

// path with every '\\' written as '/' (configured paths may come from Windows).
std::string slashPath(const char* path);
