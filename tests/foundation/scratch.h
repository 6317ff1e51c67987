/*
 * Lets tests work on real files and undoes the effects through destructors. ScratchDir makes a
 * uniquely named directory, and ScopedChdir remembers where the process was and returns there.
 * Declare a ScopedChdir after the ScratchDir it enters, so that it leaves before the directory is
 * deleted.
 */
#pragma once
// Test helpers: a scratch directory under the system's temporary directory
// (removed with everything in it), a scoped change of working directory, and
// whole-file reading.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

class ScratchDir {
public:
    ScratchDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/torvan-test-XXXXXX";
        // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
        // If it fails, path_ stays empty and the destructor removes nothing.
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~ScratchDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

class ScopedChdir {
public:
    explicit ScopedChdir(const std::string& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedChdir() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
    }

private:
    std::filesystem::path old_;
};

// A file that cannot be opened reads as empty, so check for existence where the difference
// matters.
inline std::string readFile(const std::string& path) {
    std::string text;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        fclose(f);
    }
    return text;
}

// Reads from the start whatever the current position, and leaves the stream at its end.
inline std::string readStream(FILE* f) {
    std::string text;
    fflush(f);
    rewind(f);
    int c;
    while ((c = fgetc(f)) != EOF) text.push_back(char(c));
    return text;
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    // On failure this returns from the helper only; the calling test goes on.
    ASSERT_NE(f, nullptr) << path;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}
