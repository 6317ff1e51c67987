/*
 * Seconds and nanoseconds are combined in 64 bits before the low 32 are kept.
 */
#include "platform/clock.h"

#include <time.h>

uint32_t tickCount() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
    return uint32_t(ms);
}
