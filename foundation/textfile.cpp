/*
 * Wraps a stdio stream: output calls go straight to it, and readline() fetches a line with
 * getline() into one reused buffer and cleans it in place. Raw bytes go to the capture string
 * before any cleaning, and grow() and note() only keep and report the nominal capacity. Without a
 * FILE, output does nothing and reading gives null.
 */
#include "foundation/textfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "foundation/logger.h"
#include "foundation/memory.h"

namespace {
constexpr int32_t InitialCapacity = 128;
}

TextFile::~TextFile() { free(buffer_); }

// The line buffer is getline()'s; capacity_ is the size a buffer grown by
// doubling from InitialCapacity would have, so the log reads the same
// whatever getline() allocates.
void TextFile::grow(uint32_t n) {
    // Equality also doubles, leaving room for the NUL: 127 characters fit in 128, while 300 takes
    // it to 256 and then 512.
    while (n >= uint32_t(capacity_)) {
        // Tested before doubling, because signed overflow would be undefined.
        if (capacity_ > INT32_MAX / 2) allocationFailed();
        int32_t before = capacity_;
        capacity_ *= 2;
        note("Textfile.readline(): reallocced size=%i addr=%p, n=%i\n", capacity_, static_cast<void*>(buffer_),
             int(before - 1));
    }
}

void TextFile::note(const char* format, ...) {
    // The line buffer below holds 160 bytes, so longer text is cut.
    if (quiet_ || !Logger::enabled(Logger::Info)) return;
    char line[160];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (log_) log_->append(line);
    else Logger::info("%s", line);
}

char* TextFile::readline() {
    length_ = 0;
    if (!file_) return nullptr;
    if (!buffer_) {
        bufferSize_ = InitialCapacity;
        buffer_ = static_cast<char*>(checkedMalloc(bufferSize_));
        capacity_ = InitialCapacity;
    }
    // getline() returns -1 both at the end of input and on failure, so a stale ENOMEM must not
    // survive to the check below.
    errno = 0;
    ssize_t got = getline(&buffer_, &bufferSize_, file_);
    if (got <= 0) {
        if (got < 0 && errno == ENOMEM) allocationFailed();
        return nullptr;
    }
    if (capture_) {
        lastLineStart_ = capture_->size();
        capture_->append(buffer_, size_t(got));
    }
    size_t n = size_t(got);
    bool sawLineFeed = buffer_[n - 1] == '\n';
    if (sawLineFeed) --n;
    // A NUL byte neither ends the line nor the input.
    if (memchr(buffer_, 0, n)) n = size_t(std::remove(buffer_, buffer_ + n, '\0') - buffer_);
    // Runs before carriage returns are stripped, so they count towards the capacity.
    grow(uint32_t(n));
    if (!sawLineFeed) note("EOF n=%u, size=%i\n", unsigned(n), capacity_);
    while (n > 0 && buffer_[n - 1] == '\r') --n;
    buffer_[n] = 0;
    length_ = uint32_t(n);
    return buffer_;
}

void TextFile::flush() {
    if (file_) fflush(file_);
}

void TextFile::putc(char c) {
    if (file_) fputc(c, file_);
}

void TextFile::puts(const char* text) {
    if (file_ && text) fputs(text, file_);
}

void TextFile::vprintf(const char* format, va_list args) {
    if (file_) vfprintf(file_, format, args);
}
