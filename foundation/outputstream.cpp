/*
 * Implements the variadic printf() on top of each sink's own vprintf().
 */
#include "foundation/outputstream.h"

OutputStream::~OutputStream() = default;

void OutputStream::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
}
