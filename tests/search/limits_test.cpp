/*
 * Pins down how SearchLimits turns a clock into five time levels and how a search then moves
 * between them. The allocation tests feed figures to setClock or reallocateTime and read back the
 * levels and the margin. The level tests call startClock, which puts level 2 in force, and then
 * report search events that change the level and the current limit together. Events count from
 * iteration 1 on, so those tests set the iteration first. The last tests cover the node limit and
 * a change of mode from a second thread.
 */
#include "search/limits.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <thread>

#include "platform/clock.h"

namespace {

using Levels = std::array<int, 5>;

// Copies the levels into plain ints so that gtest can compare and print them as one array. The
// loads are separate, so the result is a consistent set as long as no other thread is allocating
// time.
Levels levelsOf(const SearchLimits& l) {
    Levels v;
    for (int k = 0; k < 5; ++k) v[k] = l.levels[k].load();
    return v;
}

// Neither setClock nor a fixed time is given here: a fresh object must already be usable, with
// 5000 ms at whichever level comes into force.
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

// One row of the allocation table: the inputs of setClock, the two settings it also depends on,
// and the five levels in ms that must come out.
struct AllocationCase {
    const char* what;
    int movesToGo, millisLeft, increment, timeGap, movesOutOfBook;
    bool ponder;
    Levels expected;
};

TEST(SearchLimitsAllocation, LevelsFromTheClock) {
    // A clock of 60000 ms plus the reserve leaves 60000 ms with no gap.
    constexpr int C = 60000 + SearchLimits::ReserveMs;
    // The rows fit one formula: nominal = 1.5 * time left / (moves to go + 1) + increment, with
    // sudden death counted as 40 moves. For 60000 ms that is 90000 / 41 = 2195, and the levels are
    // about 4%, 40%, 100%, 250% and 400% of it: 87, 878, 2195, 5487, 8780. With 9 moves to go the
    // nominal 9000 doubles on the first move out of book and gains a quarter on the fourth.
    // Pondering adds 30%: 2000 ms for 3 moves gives 1000, then 1299 after rounding down.
    const AllocationCase cases[] = {
        {"sudden death", 0, C, 0, 0, 0, false, {87, 878, 2195, 5487, 8780}},
        {"negative moves to go is sudden death", -3, C, 0, 0, 0, false, {87, 878, 2195, 5487, 8780}},
        {"first move out of book, capped by the clock", 9, 60100, 0, 100, 1, false, {719, 7200, 18000, 45000, 60000}},
        {"fourth move out of book", 9, C, 0, 0, 4, false, {449, 4500, 11250, 28125, 45000}},
        {"no book bonus with few moves to go", 7, C, 0, 0, 1, false, {449, 4500, 11250, 28125, 45000}},
        {"no book bonus five moves out", 9, C, 0, 0, 5, false, {359, 3600, 9000, 22500, 36000}},
        {"increment", 0, C, 1000, 0, 0, false, {127, 1278, 3195, 7987, 12780}},
        {"time gap", 0, 61000, 0, 1000, 0, false, {87, 878, 2195, 5487, 8780}},
        {"pondering", 2, 2100, 0, 100, 0, true, {51, 519, 1299, 2000, 2000}},
        // 15 minutes keep the whole 3 s gap: 897000 ms left, nominal 32817.
        {"long clock", 0, 900000, 0, 3000, 0, false, {1312, 13126, 32817, 82042, 131268}},
        // 10 s: the gap is cut to a twentieth, 500 ms; nominal 347 + 100.
        {"short clock, gap cut to a share", 0, 10000, 100, 3000, 0, false, {17, 178, 447, 1117, 1788}},
        // Below the gap the reserve of 60 ms stays out: 440 ms, nominal 16.
        {"clock below the gap", 0, 500, 0, 1000, 0, false, {1, 6, 16, 40, 64}},
        {"clock below the gap with increment: 100 ms stay", 0, 500, 5000, 1000, 0, false, {200, 400, 400, 400, 400}},
        {"clock below the gap, moves to go: 940 ms for 5", 4, 1000, 0, 3000, 0, false, {11, 112, 282, 705, 900}},
        {"under 200 ms: at most half of it", 0, 150, 2000, 0, 0, false, {75, 75, 75, 75, 75}},
        {"under 200 ms below the gap", 0, 150, 2000, 1000, 0, false, {75, 75, 75, 75, 75}},
        {"clock within the reserve: the increment is no use", 0, 25, 2000, 3000, 0, false, {1, 1, 1, 1, 1}},
        {"flag fallen", 0, -500, 3000, 0, 0, false, {1, 1, 1, 1, 1}},
        {"no time at all", 0, 0, 0, 0, 0, false, {1, 1, 1, 1, 1}},
        {"negative increment", 0, 60000, -100000, 0, 0, false, {1, 1, 1, 1, 1}},
        {"most negative increment", 40, 60000, INT_MIN, 0, 3, true, {1, 1, 1, 1, 1}},
        // The longest levels leave at least 100 ms on the clock.
        {"huge clock, one move to go", 1, INT_MAX, 0, 0, 0, false,
         {64424506, 644245085, 1610612690, INT_MAX - 100, INT_MAX - 100}},
        {"huge clock, increment and negative gap", 1, INT_MAX, INT_MAX, INT_MIN, 1, true,
         {195420997, 1954210052, INT_MAX - 100, INT_MAX - 100, INT_MAX - 100}},
    };
    for (const AllocationCase& c : cases) {
        SCOPED_TRACE(c.what);
        SearchLimits l;
        // Both settings go in before setClock, because the levels are worked out in that call and
        // a later change would not reach them.
        l.movesOutOfBook = c.movesOutOfBook;
        l.ponderEnabled = c.ponder;
        l.setClock(SearchClock::control(c.movesToGo, c.millisLeft, c.increment, c.timeGap));
        EXPECT_EQ(levelsOf(l), c.expected);
        // The clock keeps the figures as given, negative or extreme ones included; caps and
        // margins show up in the levels alone.
        EXPECT_EQ(l.clock.remainingMs, c.millisLeft);
        EXPECT_EQ(l.clock.movesToGo, c.movesToGo);
        EXPECT_EQ(l.clock.incrementMs, c.increment);
        EXPECT_EQ(l.clock.timeGap, c.timeGap);
    }
}

// The clock and the gap in ms, and the part of the clock that must be held back.
struct MarginCase {
    int remaining, gap, margin;
};

TEST(SearchLimitsAllocation, MarginIsTheGapWithinAShareOfTheClockAndTheReserve) {
    // The margin is the smaller of the gap and a twentieth of the clock, raised to at least 60 ms,
    // then kept between 0 and the clock itself. With 59999 ms and a gap of 3000 the share is 2999
    // and wins; with 1199 ms the share of 59 gives way to the reserve of 60; with 20 ms left the
    // margin is all 20.
    const MarginCase cases[] = {
        {900000, 3000, 3000},  // a long clock keeps the whole gap
        {900000, 100, 100},     {60000, 3000, 3000}, {59999, 3000, 2999},
        {10000, 3000, 500},     // a twentieth of a short clock
        {2000, 3000, 100},      {1200, 3000, 60},    {1199, 3000, 60},
        {1000, 3000, 60},       // the reserve, however small the share
        {10000, 0, 60},         {10000, -5, 60},     {10000, INT_MIN, 60},
        {20, 3000, 20},         // never more than the clock
        {0, 3000, 0},           {-50, 3000, 0},      {INT_MIN, INT_MAX, 0},
        {INT_MAX, INT_MAX, INT_MAX / 20},
    };
    for (const MarginCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.remaining << " ms left, gap " << c.gap);
        EXPECT_EQ(SearchLimits::clockMargin(c.remaining, c.gap), c.margin);
        SearchLimits l;
        l.setClock(SearchClock::control(0, c.remaining, 0, c.gap));
        EXPECT_EQ(l.margin, c.margin);  // what the logs show
    }
}

// The time per move follows the clock down to the flag without a step: no
// cliff where the gap used to leave nothing, and the longest level never
// reaches into the margin.
TEST(SearchLimitsAllocation, LevelsShrinkSmoothlyWithTheClock) {
    // Sudden death, a single move and a long control. The single move is the steepest: 1.5 / 2
    // makes the nominal time fall by three quarters of a millisecond for each one lost, still
    // within the step of one allowed below.
    for (int movesToGo : {0, 1, 40}) {
        for (int increment : {0, 20, 100}) {
            SCOPED_TRACE(testing::Message() << "moves to go " << movesToGo << ", increment " << increment);
            SearchLimits l;
            l.setClock(SearchClock::control(movesToGo, 70000, increment, 3000));
            // Level 2 at 70000 ms starts the chain; from here each clock value is compared with
            // the one a millisecond above it.
            int above = l.levels[2];
            for (int clock = 69999; clock >= 0; --clock) {
                l.reallocateTime(clock);
                int nominal = l.levels[2];
                // An ASSERT ends the test at the first bad value, where an EXPECT could print tens
                // of thousands of failures.
                ASSERT_LE(nominal, above) << clock << " ms";
                ASSERT_GE(nominal, above - 1) << clock << " ms";
                int longest = l.levels[4];
                // The lower bound of 1 is needed near the flag: with 30 ms left the margin is the
                // whole 30, yet a level never drops below 1 ms.
                ASSERT_LE(longest, std::max(1, clock - SearchLimits::clockMargin(clock, 3000))) << clock << " ms";
                above = nominal;
            }
        }
    }
}

// A reallocation to 30000 ms must equal a fresh allocation from the same control. Both objects
// share movesOutOfBook, since a different book bonus would make the levels differ.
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
    // A real clock comes first so that there is a margin of 3000 (60000 / 20) for the fixed time
    // to clear.
    l.setClock(SearchClock::control(0, 60000, 0, 3000));
    EXPECT_EQ(l.margin, 3000);
    SearchClock fixed = SearchClock::fixed(750);
    fixed.remainingMs = 60000;  // a clock does not count beside a fixed time
    fixed.timeGap = 300;
    l.setClock(fixed);
    EXPECT_EQ(l.clock.timeGap, 0);
    EXPECT_EQ(l.margin, 0);  // no margin off a fixed time
    EXPECT_EQ(levelsOf(l), (Levels{750, 750, 750, 750, 750}));
    l.startClock();
    EXPECT_EQ(l.currentLimit.load(), 750u);
    l.setClock(SearchClock::fixed(0));  // never a zero or negative (endless unsigned) limit
    EXPECT_EQ(levelsOf(l), (Levels{1, 1, 1, 1, 1}));
}

TEST(SearchLimitsAllocation, NoClockLeavesOnlyTheOtherLimits) {
    SearchLimits l;
    // A default clock is neither a control nor a fixed time, and filling in its figures does not
    // turn it into one.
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
    // setClock must come before startClock, which takes the limit from the levels already
    // allocated. The reserve is added to the clock so that exactly 60000 ms are left to divide.
    void SetUp() override {
        l.setClock(SearchClock::control(0, 60000 + SearchLimits::ReserveMs, 0, 0));
        l.startClock();
    }
    // Checks the level and the limit as a pair: a level that moved without its limit, or the
    // reverse, would let the search run to the wrong time.
    void expectLevel(int level, uint32_t limit) {
        EXPECT_EQ(l.level.load(), level);
        EXPECT_EQ(l.currentLimit.load(), limit);
    }
};

TEST_F(SearchLimitsLevels, StartClockResetsTheSearchState) {
    // Moves the iteration, the last score and the level off their starting values, so that the
    // checks below prove a reset.
    l.setIteration(5);
    l.iterationDone(40);
    l.rootFailHigh();
    l.startClock();
    expectLevel(2, 2195);
    EXPECT_EQ(l.iteration, 0);
    EXPECT_EQ(l.lastScore, 0);
    EXPECT_EQ(l.previousScore, 0);
    // A loose bound: it shows that the clock was restarted without failing on a slow machine.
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
    // A second fail high changes nothing, and one rootResolved undoes both: the level is a state,
    // not a count.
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
    // The second call shifts 35 from lastScore to previousScore, so the two hold the last two
    // iterations in order.
    l.iterationDone(-20);
    EXPECT_EQ(l.previousScore, 35);
    EXPECT_EQ(l.lastScore, -20);
}

// The iteration, the score it starts from, the new root score, and whether the level must jump to
// 4.
struct PanicCase {
    int iteration, lastScore, score;
    bool panics;
};

TEST_F(SearchLimitsLevels, PanicTimeOnAScoreDrop) {
    // Panic needs iteration 3 or later, a drop of more than 10, and a new score strictly between
    // -100 and 100. So 50 to 39 panics and 50 to 40 does not; 200 to 99 panics, but 200 to 100 is
    // still high enough; 50 to -99 panics, while at -100 no extra time is given.
    const PanicCase cases[] = {
        {3, 50, 39, true},   {3, 50, 40, false},  {2, 50, 0, false},  {1, 50, 0, false},
        {3, 200, 99, true},  {3, 200, 100, false}, {3, 50, -99, true}, {3, 50, -100, false},
        {3, -50, -61, true}, {3, -50, -60, false}, {9, 0, -11, true},
    };
    for (const PanicCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "iteration " << c.iteration << ", " << c.lastScore << " -> " << c.score);
        // Puts level 2 back after a row that panicked, so that the rows do not depend on their
        // order.
        l.startClock();
        l.setIteration(c.iteration);
        // Sets the score that rootScore compares with. It also returns to level 2, so it has to
        // come before rootScore.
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
    // Set before startClock, which then opens the limit; the levels go on changing underneath.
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
    // 4000000000 ms fits in 32 unsigned bits but not in 31, so a signed comparison of the elapsed
    // time would go wrong here.
    l.startTick = tickCount() - 4000000000u;  // over six weeks: still not up
    EXPECT_FALSE(l.timeUp());
    EXPECT_FALSE(l.iterationTimeout());

    // The limit becomes that of level 3, the level in force, and the start tick stays as it was.
    // Time is therefore up at once.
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
    // Leaves 1195 ms before level 2 runs out, so a slow machine does not upset the timeUp check.
    l.startTick = tickCount() - 1000;  // past 878, within 2195
    EXPECT_TRUE(l.iterationTimeout());
    EXPECT_FALSE(l.timeUp());
    l.setIteration(2);
    // At level 3 the same elapsed 1000 ms no longer counts as an iteration timeout.
    l.rootFailHigh();
    EXPECT_FALSE(l.iterationTimeout());
    l.rootResolved();
    // Set without startClock, so iterationTimeout has to look at the flag itself.
    l.infinite = true;
    EXPECT_FALSE(l.iterationTimeout());
    l.infinite = false;
    l.startTick = tickCount() - 3000;
    EXPECT_TRUE(l.timeUp());
}

TEST(SearchLimits, NodeLimit) {
    SearchLimits l;
    l.startClock();
    // Cut to 32 bits this would be 705032704, and the first check would already report the limit.
    // The limit is inclusive: the count that equals it ends the search.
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
    // Counts the calls, which shows whether the nodes were asked for and not just what the answer
    // was.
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
        // In iteration 0 a fail high is ignored, and the thread would never move the level.
        l.setIteration(1);
        std::thread search([&] {
            for (int i = 0; i < 200; ++i) {
                l.rootFailHigh();
                l.rootResolved();
            }
            // Odd rounds end at level 3 and even ones at level 2, so a stale limit from either
            // level can show up.
            if (round & 1) l.rootFailHigh();
        });
        // Runs against the level changes. If it read level 2 and stored that limit after the
        // thread had moved to 3, level and limit would disagree for good.
        l.clearInfinite();
        // Joined before the checks: the state is then final, and an ASSERT that returns early does
        // not destroy a running thread, which would end the program.
        search.join();
        int level = l.level.load();
        ASSERT_EQ(level, (round & 1) ? 3 : 2);
        ASSERT_EQ(l.currentLimit.load(), uint32_t(l.levels[level].load())) << "round " << round;
    }
}

}  // namespace
