#pragma once
// The number of search threads the protocol and end-to-end tests give the
// engine: TORVAN_TEST_THREADS (1 to 8), 1 when unset. The ThreadSanitizer
// stage runs the same tests with 2 and with 8.
#include <sched.h>

#include <cstdlib>
#include <string>

inline int testThreadCount() {
    const char* text = std::getenv("TORVAN_TEST_THREADS");
    int n = text ? std::atoi(text) : 1;
    return n < 1 ? 1 : n > 8 ? 8 : n;
}

// The configuration line that asks for that many threads.
inline std::string threadsIniLine() { return "search.nthreads=" + std::to_string(testThreadCount()) + "\n"; }

// The processors this process may run on (the engine uses no more threads).
inline int allowedProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int n = CPU_COUNT(&set);
    return n > 0 ? n : 1;
}
