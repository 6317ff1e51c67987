/*
 * Parses a leading decimal integer by hand, saturating on overflow and then clamping to the
 * caller's range.
 */
#include "foundation/numbers.h"

long long parseNumber(const char* text, long long lo, long long hi) {
    long long value = 0;
    if (text) {
        const char* p = text;
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
        bool negative = false;
        if (*p == '+' || *p == '-') negative = *p++ == '-';
        for (; *p >= '0' && *p <= '9'; ++p) {
            int digit = *p - '0';
            // Accumulate towards the sign so LLONG_MIN is reachable; saturate.
            if (negative) {
                // The bound for digit 8 is -922337203685477580; that value still passes and yields
                // exactly LLONG_MIN, while digit 9 saturates.
                if (value < (LLONG_MIN + digit) / 10) {
                    value = LLONG_MIN;
                    break;
                }
                value = value * 10 - digit;
            } else {
                if (value > (LLONG_MAX - digit) / 10) {
                    value = LLONG_MAX;
                    break;
                }
                value = value * 10 + digit;
            }
        }
    }
    // Null or digitless text arrives as 0 and is clamped too: lo = 1 gives 1.
    if (value < lo) value = lo;
    if (value > hi) value = hi;
    return value;
}
