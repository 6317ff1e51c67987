#include "foundation/textfile.h"

#include <cstdarg>
#include <cstdlib>

#include "foundation/logger.h"
#include "foundation/memory.h"

namespace {
constexpr int32_t InitialCapacity = 128;
}

TextFile::~TextFile() { free(buffer_); }

void TextFile::grow(uint32_t n) {
    if (capacity_ > INT32_MAX / 2) allocationFailed();
    int32_t bigger = capacity_ * 2;
    buffer_ = static_cast<char*>(checkedRealloc(buffer_, size_t(bigger)));
    capacity_ = bigger;
    note("Textfile.readline(): reallocced size=%i addr=%p, n=%i\n", capacity_, static_cast<void*>(buffer_), int(n));
}

void TextFile::note(const char* format, ...) {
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
        buffer_ = static_cast<char*>(checkedMalloc(InitialCapacity));
        capacity_ = InitialCapacity;
    }
    uint32_t n = 0;
    bool sawByte = false, sawLineFeed = false;
    if (capture_) lastLineStart_ = capture_->size();
    flockfile(file_);
    for (;;) {
        int c = getc_unlocked(file_);
        if (c == EOF) break;
        sawByte = true;
        if (capture_) capture_->push_back(char(c));
        if (c == '\n') {
            sawLineFeed = true;
            break;
        }
        if (c == 0) continue;  // a NUL byte neither ends the line nor the input
        if (n + 1 >= uint32_t(capacity_)) grow(n);
        buffer_[n++] = char(c);
    }
    funlockfile(file_);
    if (!sawByte) return nullptr;
    if (!sawLineFeed) note("EOF n=%u, size=%i\n", n, capacity_);
    while (n > 0 && buffer_[n - 1] == '\r') --n;
    buffer_[n] = 0;
    length_ = n;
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
