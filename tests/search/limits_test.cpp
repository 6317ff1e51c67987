#include "search/limits.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <thread>

#include "platform/clock.h"

namespace {

using Levels = std::array<int, 5>;

Levels levelsOf(const SearchLimits& l) {
    Levels v;
    for (int k = 0; k < 5; ++k) v[k] = l.levels[k].load();
    return v;
}

TEST(SearchLimits, StartsWithFiveSecondsAtLevelTwo) {
    SearchLimits l;
    EXPECT_EQ(l.currentLimit.load(), 5000u);
    EXPECT_EQ(levelsOf(l), (Levels{5000, 5000, 5000, 5000, 5000}));
    EXPECT_EQ(l.level.load(), 2);
    EXPECT_FALSE(l.infinite.load());
    EXPECT_EQ(l.nodeLimit.load(), 0u);
    l.startClock();
    EXPECT_FALSE(l.limitReached([] { return UINT64_MAX; }));  // no node limit
}

struct AllocationCase {
    const char* what;
    int movesToGo, millisLeft, increment, timeGap, movesOutOfBook;
    bool ponder;
    Levels expected;
};

TEST(SearchLimitsAllocation, LevelsFromTheClock) {
    const AllocationCase cases[] = {
        {"sudden death", 0, 60000, 0, 0, 0, false, {87, 878, 2195, 5487, 8780}},
        {"negative moves to go is sudden death", -3, 60000, 0, 0, 0, false, {87, 878, 2195, 5487, 8780}},
        {"first move out of book, capped by the clock", 9, 60000, 0, 0, 1, false, {719, 7200, 18000, 45000, 60000}},
        {"fourth move out of book", 9, 60000, 0, 0, 4, false, {449, 4500, 11250, 28125, 45000}},
        {"no book bonus with few moves to go", 7, 60000, 0, 0, 1, false, {449, 4500, 11250, 28125, 45000}},
        {"no book bonus five moves out", 9, 60000, 0, 0, 5, false, {359, 3600, 9000, 22500, 36000}},
        {"increment", 0, 60000, 1000, 0, 0, false, {127, 1278, 3195, 7987, 12780}},
        {"time gap", 0, 61000, 0, 1000, 0, false, {87, 878, 2195, 5487, 8780}},
        {"pondering", 2, 2000, 0, 0, 0, true, {51, 519, 1299, 2000, 2000}},
        {"clock below the gap", 0, 500, 0, 1000, 0, false, {1, 1, 3, 7, 12}},
        {"clock below the gap with increment", 0, 500, 5000, 1000, 0, false, {100, 100, 100, 100, 100}},
        {"under 200 ms: at most half of it", 0, 150, 2000, 0, 0, false, {75, 75, 75, 75, 75}},
        {"under 200 ms below the gap", 0, 150, 2000, 1000, 0, false, {75, 75, 75, 75, 75}},
        {"flag fallen", 0, -500, 3000, 0, 0, false, {1, 1, 1, 1, 1}},
        {"no time at all", 0, 0, 0, 0, 0, false, {1, 1, 1, 1, 1}},
        {"negative increment", 0, 60000, -100000, 0, 0, false, {1, 1, 1, 1, 1}},
        {"most negative increment", 40, 60000, INT_MIN, 0, 3, true, {1, 1, 1, 1, 1}},
        {"huge clock, one move to go", 1, INT_MAX, 0, 0, 0, false,
         {64424507, 644245103, 1610612735, INT_MAX, INT_MAX}},
        {"huge clock, increment and negative gap", 1, INT_MAX, INT_MAX, INT_MIN, 1, true,
         {279172857, INT_MAX, INT_MAX, INT_MAX, INT_MAX}},
    };
    for (const AllocationCase& c : cases) {
        SCOPED_TRACE(c.what);
        SearchLimits l;
        l.movesOutOfBook = c.movesOutOfBook;
        l.ponderEnabled = c.ponder;
        l.setClock(SearchClock::control(c.movesToGo, c.millisLeft, c.increment, c.timeGap));
        EXPECT_EQ(levelsOf(l), c.expected);
        EXPECT_EQ(l.clock.remainingMs, c.millisLeft);
        EXPECT_EQ(l.clock.movesToGo, c.movesToGo);
        EXPECT_EQ(l.clock.incrementMs, c.increment);
        EXPECT_EQ(l.clock.timeGap, c.timeGap);
    }
}

TEST(SearchLimitsAllocation, ReallocationKeepsMovesToGoAndIncrement) {
    SearchLimits l, fresh;
    l.movesOutOfBook = fresh.movesOutOfBook = 2;
    l.setClock(SearchClock::control(20, 90000, 500, 1500));
    l.reallocateTime(30000);
    fresh.setClock(SearchClock::control(20, 30000, 500, 1500));
    EXPECT_EQ(levelsOf(l), levelsOf(fresh));
    EXPECT_EQ(l.clock.remainingMs, 30000);
}

TEST(SearchLimitsAllocation, FixedTimeSetsEveryLevel) {
    SearchLimits l;
    SearchClock fixed = SearchClock::fixed(750);
    fixed.remainingMs = 60000;  // a clock does not count beside a fixed time
    fixed.timeGap = 300;
    l.setClock(fixed);
    EXPECT_EQ(l.clock.timeGap, 0);
    EXPECT_EQ(levelsOf(l), (Levels{750, 750, 750, 750, 750}));
    l.startClock();
    EXPECT_EQ(l.currentLimit.load(), 750u);
    l.setClock(SearchClock::fixed(0));  // never a zero or negative (endless unsigned) limit
    EXPECT_EQ(levelsOf(l), (Levels{1, 1, 1, 1, 1}));
}

TEST(SearchLimitsAllocation, NoClockLeavesOnlyTheOtherLimits) {
    SearchLimits l;
    SearchClock none;
    none.remainingMs = 60000;  // figures without a clock to divide count for nothing
    none.movesToGo = 30;
    none.incrementMs = 2000;
    l.setClock(none);
    EXPECT_EQ(levelsOf(l), (Levels{SearchLimits::NoClockMs, SearchLimits::NoClockMs, SearchLimits::NoClockMs,
                                   SearchLimits::NoClockMs, SearchLimits::NoClockMs}));
    l.setClock(SearchClock::control(30, 0, 2000, 0));  // an empty clock is still a clock
    EXPECT_EQ(levelsOf(l), (Levels{1, 1, 1, 1, 1}));
}

// Levels 87, 878, 2195, 5487, 8780 and a started clock.
class SearchLimitsLevels : public ::testing::Test {
protected:
    SearchLimits l;
    void SetUp() override {
        l.setClock(SearchClock::control(0, 60000, 0, 0));
        l.startClock();
    }
    void expectLevel(int level, uint32_t limit) {
        EXPECT_EQ(l.level.load(), level);
        EXPECT_EQ(l.currentLimit.load(), limit);
    }
};

TEST_F(SearchLimitsLevels, StartClockResetsTheSearchState) {
    l.setIteration(5);
    l.iterationDone(40);
    l.rootFailHigh();
    l.startClock();
    expectLevel(2, 2195);
    EXPECT_EQ(l.iteration, 0);
    EXPECT_EQ(l.lastScore, 0);
    EXPECT_EQ(l.previousScore, 0);
    EXPECT_LE(l.elapsed(), 1000u);
}

TEST_F(SearchLimitsLevels, FailHighMovesToLevelThreeUntilResolved) {
    l.rootFailHigh();  // iteration 0: not yet
    expectLevel(2, 2195);
    l.setIteration(1);
    l.rootResolved();  // nothing to resolve
    expectLevel(2, 2195);
    l.rootFailHigh();
    expectLevel(3, 5487);
    l.rootFailHigh();
    expectLevel(3, 5487);
    l.rootResolved();
    expectLevel(2, 2195);
}

TEST_F(SearchLimitsLevels, IterationDoneReturnsToLevelTwoAndKeepsScores) {
    l.setIteration(3);
    l.rootFailHigh();
    l.iterationDone(35);
    expectLevel(2, 2195);
    l.iterationDone(-20);
    EXPECT_EQ(l.previousScore, 35);
    EXPECT_EQ(l.lastScore, -20);
}

struct PanicCase {
    int iteration, lastScore, score;
    bool panics;
};

TEST_F(SearchLimitsLevels, PanicTimeOnAScoreDrop) {
    const PanicCase cases[] = {
        {3, 50, 39, true},   {3, 50, 40, false},  {2, 50, 0, false},  {1, 50, 0, false},
        {3, 200, 99, true},  {3, 200, 100, false}, {3, 50, -99, true}, {3, 50, -100, false},
        {3, -50, -61, true}, {3, -50, -60, false}, {9, 0, -11, true},
    };
    for (const PanicCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "iteration " << c.iteration << ", " << c.lastScore << " -> " << c.score);
        l.startClock();
        l.setIteration(c.iteration);
        l.iterationDone(c.lastScore);
        l.rootScore(c.score);
        if (c.panics)
            expectLevel(4, 8780);
        else
            expectLevel(2, 2195);
    }
    // Panic time is not left for the fail-high level; the iteration's end
    // brings it back.
    l.startClock();
    l.setIteration(4);
    l.iterationDone(60);
    l.rootScore(0);
    l.rootFailHigh();
    expectLevel(4, 8780);
    l.rootResolved();
    expectLevel(4, 8780);
    l.iterationDone(0);
    expectLevel(2, 2195);
}

TEST_F(SearchLimitsLevels, InfiniteKeepsTheLimitOpenThroughEveryChange) {
    const uint32_t open = SearchLimits::NoLimit;
    l.infinite = true;
    l.startClock();
    expectLevel(2, open);
    l.setIteration(4);
    l.iterationDone(80);
    l.rootScore(20);
    expectLevel(4, open);
    l.iterationDone(20);
    l.rootFailHigh();
    expectLevel(3, open);
    l.startTick = tickCount() - 4000000000u;  // over six weeks: still not up
    EXPECT_FALSE(l.timeUp());
    EXPECT_FALSE(l.iterationTimeout());

    l.clearInfinite();
    EXPECT_FALSE(l.infinite.load());
    expectLevel(3, 5487);
    EXPECT_TRUE(l.timeUp());
    l.rootResolved();
    expectLevel(2, 2195);
}

TEST_F(SearchLimitsLevels, IterationTimeoutAfterLevelOneBelowLevelThree) {
    EXPECT_FALSE(l.iterationTimeout());
    EXPECT_FALSE(l.timeUp());
    l.startTick = tickCount() - 1000;  // past 878, within 2195
    EXPECT_TRUE(l.iterationTimeout());
    EXPECT_FALSE(l.timeUp());
    l.setIteration(2);
    l.rootFailHigh();
    EXPECT_FALSE(l.iterationTimeout());
    l.rootResolved();
    l.infinite = true;
    EXPECT_FALSE(l.iterationTimeout());
    l.infinite = false;
    l.startTick = tickCount() - 3000;
    EXPECT_TRUE(l.timeUp());
}

TEST(SearchLimits, NodeLimit) {
    SearchLimits l;
    l.startClock();
    l.nodeLimit = 5000000000ull;  // beyond 32 bits
    EXPECT_FALSE(l.limitReached([] { return uint64_t(4999999999ull); }));
    EXPECT_TRUE(l.limitReached([] { return uint64_t(5000000000ull); }));
}

// Time is asked first, and the nodes (a sum over the threads) only under a
// node limit.
TEST(SearchLimits, LimitReachedAsksForTheNodesOnlyUnderANodeLimit) {
    SearchLimits l;
    l.setClock(SearchClock::control(0, 60000, 0, 0));
    l.startClock();
    int asked = 0;
    auto nodes = [&] {
        ++asked;
        return uint64_t(100);
    };
    EXPECT_FALSE(l.limitReached(nodes));
    EXPECT_EQ(asked, 0);
    l.nodeLimit = 100;
    EXPECT_TRUE(l.limitReached(nodes));
    EXPECT_EQ(asked, 1);
    l.nodeLimit = 101;
    EXPECT_FALSE(l.limitReached(nodes));
    l.startTick = tickCount() - 3000;  // past 2195: time is up, whatever the nodes
    EXPECT_TRUE(l.limitReached(nodes));
    EXPECT_EQ(asked, 2);
}

// The input thread leaves the infinite mode while the search thread moves the
// level: afterwards the limit belongs to the level in force.
TEST(SearchLimitsThreads, ClearInfiniteWhileTheLevelMoves) {
    SearchLimits l;
    l.setClock(SearchClock::control(0, 60000, 0, 0));
    for (int round = 0; round < 200; ++round) {
        l.infinite = true;
        l.startClock();
        l.setIteration(1);
        std::thread search([&] {
            for (int i = 0; i < 200; ++i) {
                l.rootFailHigh();
                l.rootResolved();
            }
            if (round & 1) l.rootFailHigh();
        });
        l.clearInfinite();
        search.join();
        int level = l.level.load();
        ASSERT_EQ(level, (round & 1) ? 3 : 2);
        ASSERT_EQ(l.currentLimit.load(), uint32_t(l.levels[level].load())) << "round " << round;
    }
}

}  // namespace
