#pragma once
// The process-wide levelled diagnostic log. Every layer logs through these
// static entry points; the sink (a FILE, or none) and the level are shared by
// all threads. Severities: debug 0, info 1, warning 2, error 3. A call prints
// when level <= severity and a sink is set. No newline is added, no flush.
#include <cstdio>

class Logger {
public:
    enum Severity { Debug = 0, Info = 1, Warning = 2, Error = 3 };

    static void debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void info(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void error(const char* format, ...) __attribute__((format(printf, 1, 2)));

    static void setSink(FILE* sink);  // nullptr switches logging off
    static FILE* sink();
    static void setLevel(int level);
    static int level();
    static bool enabled(int severity);  // level <= severity and a sink is set
    static void flush();
};
