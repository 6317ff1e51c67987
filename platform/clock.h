#pragma once
// Millisecond tick counter: 32 bits, wrapping, counted from a monotonic clock
// (milliseconds since the system started). Elapsed times are computed as
// uint32_t(now - start), so the all-ones limit never expires.
#include <cstdint>

uint32_t tickCount();
