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
// The driver fills the limits from a search request before the search; the
// search threads read currentLimit, startTick and nodeLimit without locks, the
// main search thread moves the level, and the input thread may clear the
// infinite mode during a search (ponder hit). Those fields are atomics. The
// clock and the levels are written before the search and by a ponder hit,
// both under the driver's lock.
#include <atomic>
#include <cstdint>

// The time of one search as the front-end knows it: a fixed time per move,
// or the side's clock divided among the moves to come, or neither (then no
// time ends the search). It goes unchanged from the front-end through the
// search request into the limits.
struct SearchClock {
    enum class Kind { None, Fixed, Divided };
    Kind kind = Kind::None;
    int fixedMs = 0;      // Fixed: the time per move (UCI movetime, xboard st, console maxtime)
    // Divided: the side's clock, for movesToGo moves (0 or less: the rest of
    // the game) with incrementMs added per move, less a margin from timeGap
    // (SearchLimits::clockMargin).
    int remainingMs = 0;
    int incrementMs = 0;
    int movesToGo = 0;
    int timeGap = 0;

    static SearchClock fixed(int ms) {
        SearchClock c;
        c.kind = Kind::Fixed;
        c.fixedMs = ms;
        return c;
    }
    static SearchClock control(int movesToGo, int remainingMs, int incrementMs, int timeGap) {
        SearchClock c;
        c.kind = Kind::Divided;
        c.remainingMs = remainingMs;
        c.incrementMs = incrementMs;
        c.movesToGo = movesToGo;
        c.timeGap = timeGap;
        return c;
    }
    bool isFixed() const { return kind == Kind::Fixed; }
    bool divided() const { return kind == Kind::Divided; }
    // Some time was given, fixed or on the clock.
    bool given() const { return kind != Kind::None; }
};

class SearchLimits {
public:
    static constexpr uint32_t NoLimit = 0xFFFFFFFFu;
    // Single-precision factors, as the time levels have always been computed.
    static constexpr float factors[5] = {0.04f, 0.4f, 1.0f, 2.5f, 4.0f};
    static constexpr float PonderFactor = 1.3f;
    // The one time level of a search without a clock (about 24 days): only
    // its depth, its node limit, a stop or the driver's own exits end it.
    static constexpr int NoClockMs = 0x7FFFFFFF;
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
    SearchClock clock;       // the levels' source (setClock, reallocateTime)
    std::atomic<int> margin{0};  // what the last division kept off the clock, ms (0 without one)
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
    // The clock and the five levels from it: a fixed time makes every level
    // that long (at least 1 ms) and keeps no reserve; a clock is divided
    // (computeLevels); no clock at all makes every level NoClockMs.
    void setClock(const SearchClock& c);
    // The clock divided again with millisLeft on it (a ponder hit).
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
    // Whether a node or time limit has been reached. searched() counts the
    // nodes searched so far; it is asked only when there is a node limit.
    template <typename Nodes>
    bool limitReached(Nodes searched) const {
        if (timeUp()) return true;
        uint64_t limit = nodeLimit.load(std::memory_order_relaxed);
        return limit != 0 && searched() >= limit;
    }
    // True when no new iteration should start (not infinite, below level 3,
    // past level 1).
    bool iterationTimeout() const;

private:
    void computeLevels();
    void setAllLevels(int ms);
    void setLevel(int l);
};
