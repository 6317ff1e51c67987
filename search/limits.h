#pragma once
// Everything that decides when a search stops: a node limit, the infinite mode
// (pondering, analysis) and a time budget of five levels derived from one
// nominal time per move:
//   level 0 (4%)    easy-move threshold
//   level 1 (40%)   no new iteration starts after it
//   level 2 (100%)  the normal hard limit
//   level 3 (250%)  while a root move that failed high is resolved
//   level 4 (400%)  after the first root move's score dropped (panic time)
// Times are milliseconds of the tick counter, elapsed = now - startTick as an
// unsigned 32-bit difference; a currentLimit of all ones never expires.
//
// The front-ends fill the limits on the input thread before a search; the
// search threads read currentLimit, startTick and nodeLimit without locks, the
// main search thread moves the level, and the input thread may clear the
// infinite mode during a search (ponder hit). Those fields are atomics.
#include <atomic>
#include <cstdint>

class SearchLimits {
public:
    static constexpr uint32_t NoLimit = 0xFFFFFFFFu;
    // Single-precision factors, as the time levels have always been computed.
    static constexpr float factors[5] = {0.04f, 0.4f, 1.0f, 2.5f, 4.0f};
    static constexpr float PonderFactor = 1.3f;
    // The margin kept back from a clock of remainingMs: the configured gap,
    // but no more than a MarginShare-th of the time left, so that a short
    // clock is not mostly reserve, and no less than ReserveMs, several times
    // what the answer takes to reach the interface once the search must stop
    // on a loaded machine (bench/answer_latency.py: a few ms, and up to 25 ms
    // with twice as many runnable threads as processors); never more than
    // the clock.
    static constexpr int MarginShare = 20;
    static constexpr int ReserveMs = 60;
    static int clockMargin(int remainingMs, int gapMs);

    std::atomic<uint32_t> currentLimit{5000};  // ms since startTick
    std::atomic<uint32_t> startTick{0};
    // The clock: also re-read by a ponder hit on the input thread.
    std::atomic<int> increment{0};  // ms per move
    std::atomic<int> remaining{0};  // ms on the clock
    std::atomic<int> timeGap{0};    // configured safety margin, ms (see clockMargin)
    std::atomic<int> margin{0};     // the margin the last allocation took off the clock, ms
    std::atomic<int> movesToGo{0};  // to the next time control, 0 or less if none
    int movesOutOfBook = 0;  // own moves since the game left the book
    std::atomic<int> levels[5] = {5000, 5000, 5000, 5000, 5000};
    std::atomic<int> level{2};
    std::atomic<bool> infinite{false};
    bool ponderEnabled = false;
    std::atomic<uint64_t> nodeLimit{0};  // searched nodes; 0 = no limit
    int lastScore = 0, previousScore = 0;
    int iteration = 0;

    // Level 2, the limit in force, the start tick; the iteration and scores reset.
    void startClock();
    // A fixed time per move: every level is ms (at least 1), no margin.
    void setFixedTime(int ms);
    void allocateTime(int movesToGo, int millisLeft, int incrementMs);
    void reallocateTime(int millisLeft);
    // Leaves the infinite mode and installs the limit of the level in force.
    void clearInfinite();

    void setIteration(int n) { iteration = n; }
    // End of an iteration: back to level 2; remembers the score.
    void iterationDone(int score);
    // The first root move's score: panic time on a drop.
    void rootScore(int score);
    void rootFailHigh();
    void rootResolved();

    uint32_t elapsed() const;
    bool timeUp() const { return elapsed() > currentLimit.load(std::memory_order_relaxed); }
    // True when no new iteration should start (not infinite, below level 3,
    // past level 1).
    bool iterationTimeout() const;
    bool nodesReached(uint64_t searched) const {
        uint64_t limit = nodeLimit.load(std::memory_order_relaxed);
        return limit != 0 && searched >= limit;
    }

private:
    void computeLevels();
    void setLevel(int l);
};
