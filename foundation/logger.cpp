/*
 * Filters and prints log messages using two process-wide atomics, the sink and the level. Each
 * severity's entry point packs its arguments into a va_list and passes them to write(), which does
 * the filtering. The setters may run while other threads log, and later calls pick up the new
 * values.
 */
#include "foundation/logger.h"

#include <atomic>
#include <cstdarg>

namespace {
// Standard output is the sink until a protocol front-end redirects it.
std::atomic<FILE*> logSink{stdout};
std::atomic<int> logLevel{Logger::Info};

void write(int severity, const char* format, va_list args) {
    // Loaded once, so a concurrent setSink(nullptr) cannot put a null between the test and
    // vfprintf.
    FILE* f = logSink.load(std::memory_order_relaxed);
    if (!f || logLevel.load(std::memory_order_relaxed) > severity) return;
    vfprintf(f, format, args);
}
}  // namespace

#define TORVAN_LOG_ENTRY(name, severity)          \
    void Logger::name(const char* format, ...) {  \
        va_list args;                             \
        va_start(args, format);                   \
        write(severity, format, args);            \
        va_end(args);                             \
    }
TORVAN_LOG_ENTRY(debug, Debug)
TORVAN_LOG_ENTRY(info, Info)
TORVAN_LOG_ENTRY(warning, Warning)
TORVAN_LOG_ENTRY(error, Error)
#undef TORVAN_LOG_ENTRY

void Logger::setSink(FILE* sink) { logSink.store(sink, std::memory_order_relaxed); }
FILE* Logger::sink() { return logSink.load(std::memory_order_relaxed); }
void Logger::setLevel(int level) { logLevel.store(level, std::memory_order_relaxed); }
int Logger::level() { return logLevel.load(std::memory_order_relaxed); }
bool Logger::enabled(int severity) { return sink() && level() <= severity; }
void Logger::flush() {
    if (FILE* f = sink()) fflush(f);
}
