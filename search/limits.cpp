#include "search/limits.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "platform/clock.h"

void SearchLimits::startClock() {
    setLevel(2);
    startTick.store(tickCount());
    iteration = 0;
    lastScore = previousScore = 0;
}

void SearchLimits::setClock(const SearchClock& c) {
    clock = c;
    margin = 0;
    if (c.isFixed()) {
        clock.timeGap = 0;
        setAllLevels(c.fixedMs);
    } else if (c.divided()) {
        computeLevels();
    } else {
        setAllLevels(NoClockMs);
    }
}

void SearchLimits::setAllLevels(int ms) {
    for (auto& l : levels) l.store(std::max(ms, 1));
}

void SearchLimits::reallocateTime(int millisLeft) {
    clock.kind = SearchClock::Kind::Divided;
    clock.remainingMs = millisLeft;
    computeLevels();
}

int SearchLimits::clockMargin(int remainingMs, int gapMs) {
    int clock = std::max(remainingMs, 0);
    int m = std::min(std::max(gapMs, 0), clock / MarginShare);
    return std::min(std::max(m, ReserveMs), clock);
}

// All in double: the values are whole numbers far below 2^53, so every step
// is exact up to its truncation, and no clock, gap or increment can overflow.
// What the margin leaves shrinks with the clock down to nothing at the
// reserve: the time per move follows it smoothly, the increment on top.
void SearchLimits::computeLevels() {
    double n = clock.movesToGo, divisor;
    if (n < 1) {
        divisor = 41.0;
        n = 40;
    } else {
        divisor = n + 1;
    }
    margin = clockMargin(clock.remainingMs, clock.timeGap);
    double onClock = std::max(clock.remainingMs, 0);
    double available = onClock - margin;
    double nominal = std::trunc(1.5 * available / divisor) + clock.incrementMs;
    // The first moves after leaving the book get 100%, 75%, 50%, 25% extra.
    if (n > 7 && movesOutOfBook >= 1 && movesOutOfBook <= 4)
        nominal += std::trunc(nominal * (5 - movesOutOfBook) * 0.25);
    if (ponderEnabled) nominal = std::trunc(nominal * double(PonderFactor));

    // Each level lies in [1, max(available, 1)] and leaves at least 100 ms
    // or half the clock on it, whichever is less, so a negative increment or
    // a tiny clock never makes a level that is negative (an endless unsigned
    // limit) or too long, and no level jumps as the clock runs down.
    double kept = std::min(100.0, std::trunc(onClock / 2));
    double cap = std::max(1.0, std::min({std::max(available, 1.0), onClock - kept, double(INT_MAX)}));
    for (int k = 0; k < 5; ++k) {
        double v = std::min(std::trunc(double(factors[k]) * nominal), available);
        levels[k].store(int(std::clamp(v, 1.0, cap)));
    }
}

// The search thread may move the level while the input thread leaves the
// infinite mode; each side re-reads the other's variable after its own write,
// so whichever finishes last installs the limit of the level in force.
void SearchLimits::setLevel(int l) {
    level.store(l);
    if (infinite.load()) {
        currentLimit.store(NoLimit);
        if (infinite.load()) return;
    }
    currentLimit.store(uint32_t(levels[l].load()));
}

void SearchLimits::clearInfinite() {
    infinite.store(false);
    int l;
    do {
        l = level.load();
        currentLimit.store(uint32_t(levels[l].load()));
    } while (level.load() != l);
}

void SearchLimits::iterationDone(int score) {
    if (level.load() != 2) setLevel(2);
    previousScore = lastScore;
    lastScore = score;
}

void SearchLimits::rootScore(int score) {
    if (level.load() != 4 && iteration > 2 && score + 10 < lastScore && std::abs(score) <= 99) setLevel(4);
}

void SearchLimits::rootFailHigh() {
    if (iteration != 0 && level.load() < 3) setLevel(3);
}

void SearchLimits::rootResolved() {
    if (iteration != 0 && level.load() == 3) setLevel(2);
}

uint32_t SearchLimits::elapsed() const {
    return uint32_t(tickCount() - startTick.load(std::memory_order_relaxed));
}

bool SearchLimits::iterationTimeout() const {
    return !infinite.load(std::memory_order_relaxed) && level.load(std::memory_order_relaxed) < 3 &&
           elapsed() > uint32_t(levels[1].load(std::memory_order_relaxed));
}
