#pragma once
// The abstract text sink the protocol front-ends write through. TextFile is
// the FILE-backed implementation; tests substitute their own.
#include <cstdarg>

class OutputStream {
public:
    virtual ~OutputStream();
    virtual void flush() = 0;
    virtual void putc(char c) = 0;
    virtual void puts(const char* text) = 0;  // as is, no newline added
    virtual void vprintf(const char* format, va_list args) = 0;

    void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
};
