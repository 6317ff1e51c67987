#pragma once
// Numbers from outside text (protocol commands, configuration, console). The
// rule of atoi: leading white space, an optional sign, then the leading
// digits; 0 when there are none. Unlike atoi the result never overflows: it is
// clamped to [lo, hi].
#include <climits>

long long parseNumber(const char* text, long long lo = LLONG_MIN, long long hi = LLONG_MAX);
