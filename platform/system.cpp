#include "platform/system.h"

#include <sched.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

int processorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // This fails when the kernel's mask is larger than cpu_set_t; the hardware count is used then.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    unsigned n = std::thread::hardware_concurrency();
    return n ? int(n) : 1;
}

void ignoreSignals() {
    signal(SIGINT, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
}

void quickExit(int status) {
    // _Exit need not flush stdio, so buffered output could be lost without this.
    fflush(nullptr);
    _Exit(status);
}
