#pragma once
// A FILE used for text: output through the OutputStream operations, input
// line by line. The FILE is not owned (destroying a TextFile does not close
// it); the line buffer is, and grows as long lines need.
//
// readline() counts bytes, so input is never cut short: a NUL byte is dropped
// (it neither ends the line nor the input), trailing carriage returns are
// stripped, and a last line without a line-feed is returned before the end.
#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/outputstream.h"

class TextFile : public OutputStream {
public:
    explicit TextFile(FILE* file = nullptr) : file_(file) {}
    ~TextFile() override;
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    FILE* file() const { return file_; }
    void setFile(FILE* file) { file_ = file; }

    // The next line without its line-feed, valid until the next call; null at
    // the end of input (or with no FILE).
    char* readline();
    // Characters in the line readline() returned last.
    uint32_t lineLength() const { return length_; }
    // From now on readline() also appends every byte it consumes, as read,
    // to *raw (null: no more); lastLineStart() is where the bytes of the
    // line it returned last begin in *raw.
    void captureInto(std::string* raw) { capture_ = raw; }
    size_t lastLineStart() const { return lastLineStart_; }
    // The info lines readline() logs (a grown line buffer, a last line
    // without a line-feed): appended to *log instead of the Logger's sink
    // (null: the Logger again), or, quiet, not at all (for a second reading
    // of text read once already).
    void logInto(std::string* log) { log_ = log; }
    void setQuiet(bool quiet) { quiet_ = quiet; }
    int32_t capacity() const { return capacity_; }

    void flush() override;
    void putc(char c) override;
    void puts(const char* text) override;
    void vprintf(const char* format, va_list args) override;

private:
    void grow(uint32_t n);
    void note(const char* format, ...) __attribute__((format(printf, 2, 3)));

    FILE* file_;
    char* buffer_ = nullptr;
    size_t bufferSize_ = 0;  // getline()'s size of buffer_
    int32_t capacity_ = 0;
    uint32_t length_ = 0;
    std::string* capture_ = nullptr;
    size_t lastLineStart_ = 0;
    bool quiet_ = false;
    std::string* log_ = nullptr;
};
