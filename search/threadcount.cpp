/*
 * Turns a thread-count setting into the count to run: the route settles what the number means,
 * then one shared clamp bounds it.
 */
#include "search/threadcount.h"

#include <algorithm>
#include <climits>

#include "foundation/numbers.h"
#include "platform/system.h"

int boundedThreadCount(int n) { return std::clamp(n, 1, MaxThreads); }

ThreadChoice chooseThreads(ThreadRoute route, const char* number, int processors) {
    ThreadChoice c;
    const bool given = number && *number;
    c.asked = given ? int(parseNumber(number, INT_MIN, INT_MAX)) : 0;
    int n = c.asked;
    switch (route) {
        case ThreadRoute::StartUp:
            c.processors = std::max(processors > 0 ? processors : processorCount(), 1);
            // With 4 processors, 6 becomes 4 and sets capped, while -2 passes through to the clamp
            // and becomes 1.
            if (n > c.processors) {
                c.capped = true;
                n = c.processors;
            } else if (n == 0) {
                n = c.processors;
            }
            break;
        case ThreadRoute::Uci:
            if (!given) n = c.asked = 1;
            break;
        case ThreadRoute::Xboard:
            if (n <= 0) {
                // Returns early because the clamp would turn this 0 into 1.
                c.count = 0;
                return c;
            }
            break;
        case ThreadRoute::Console:
            break;
    }
    // The clamp leaves capped alone: 10 asked on 12 processors gives 8 with capped false.
    c.count = boundedThreadCount(n);
    return c;
}
