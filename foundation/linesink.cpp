/*
 * Expands printf-style messages of any length, hands each to the sink's line(), and supplies the
 * shared standard-output sink.
 */
#include "foundation/linesink.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

void LineSink::say(const char* format, ...) {
    char small[512];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so the second pass needs its own copy.
    va_copy(again, args);
    int n = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    // n leaves out the terminating null: 511 characters fit, 512 need the vector.
    if (size_t(n) < sizeof small) {
        va_end(again);
        line(small);
        return;
    }
    std::vector<char> big(size_t(n) + 1);
    vsnprintf(big.data(), big.size(), format, again);
    va_end(again);
    line(big.data());
}

namespace {
class ConsoleLines : public LineSink {
public:
    void line(const char* text) override { printf("%s\n", text); }
};
}  // namespace

LineSink& consoleLines() {
    static ConsoleLines sink;
    return sink;
}
