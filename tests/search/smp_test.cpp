// The split-point machinery on its own: thread counts, who may join a split
// point, the kill after a fail high, the limit of split points per thread;
// then a real parallel search, whose statistics show the splits, and the
// split path held against alphaBeta's own loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "board/board.h"
#include "eval/evaluator.h"
#include "eval/pawns.h"
#include "foundation/logger.h"
#include "search/driver.h"
#include "search/limits.h"
#include "search/picker.h"
#include "search/smp.h"
#include "search/tt.h"
#include "support/splitpath.h"

namespace {

using namespace std::chrono_literals;

// A pool whose workers exist but sleep: no search wakes them, so the tests
// may set their split fields by hand.
class SplitFixture : public ::testing::Test {
protected:
    SplitFixture() : tt(256), shared{tt, limits}, mainThread(shared), pool(shared, mainThread) {
        Logger::setSink(nullptr);
        shared.smp = &pool;
    }

    SplitPoint& record(int thread, int k) { return pool.thread(thread).splitBase[k]; }

    // trySplit gives up when the split lock is held (the waiting master takes
    // it briefly): try until it got the lock, which the split count shows.
    bool trySplitWithLock(SearchThread& master, SplitPoint& sp) {
        uint64_t before = master.stats.splits;
        auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            bool joined = pool.trySplit(master, sp);
            if (master.stats.splits != before || std::chrono::steady_clock::now() > deadline) return joined;
            std::this_thread::yield();
        }
    }

    // Runs waitForWork for thread w at sp on a helper thread, and returns
    // once w is counted idle.
    std::thread waitingMaster(int w, SplitPoint& sp) {
        int before = pool.idleThreads();
        std::thread helper([this, w, &sp] { pool.waitForWork(pool.thread(w), sp); });
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (pool.idleThreads() == before && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        return helper;
    }

    TransTable tt;
    SearchLimits limits;
    SearchShared shared;
    SearchThread mainThread;
    ParallelSearch pool;
};

TEST_F(SplitFixture, ThreadCountsAreClampedAndParkedWorkersStayStopped) {
    EXPECT_EQ(pool.startWorkers(12), 8);
    EXPECT_EQ(pool.threadCount(), 8);
    for (int i = 1; i < 8; ++i) {
        EXPECT_FALSE(pool.thread(i).stopped()) << i;
        EXPECT_EQ(pool.thread(i).evaluator.pawnHash.entries, 65536u) << i;
    }
    EXPECT_EQ(pool.startWorkers(0), 1);
    for (int i = 1; i < 8; ++i) {
        EXPECT_TRUE(pool.thread(i).stopped()) << i;
        EXPECT_EQ(pool.thread(i).evaluator.pawnHash.entries, 1u) << i;
    }
    EXPECT_EQ(pool.startWorkers(-5), 1);
    EXPECT_EQ(pool.startWorkers(3), 3);
    EXPECT_FALSE(pool.thread(2).stopped());
    EXPECT_TRUE(pool.thread(3).stopped());
}

TEST_F(SplitFixture, WithTwoThreadsAWaitingMasterJoinsAnySplitOfTheOther) {
    pool.startWorkers(2);
    SplitPoint& own = record(1, 0);  // thread 1 waits at its own split point
    own.workers.store(2);
    pool.thread(1).split.store(&own);
    std::thread helper = waitingMaster(1, own);
    ASSERT_EQ(pool.idleThreads(), 1);

    SplitPoint& other = record(0, 0);  // thread 0 is not below it
    EXPECT_TRUE(trySplitWithLock(mainThread, other));
    EXPECT_EQ(pool.thread(1).split.load(), &other);
    EXPECT_EQ(other.workers.load(), 2);
    EXPECT_EQ(mainThread.split.load(), &other);
    EXPECT_EQ(pool.idleThreads(), 0);
    own.workers.store(1);  // ends the wait in any case
    helper.join();
}

TEST_F(SplitFixture, WithThreeThreadsAWaitingMasterJoinsOnlyBelowItsOwnSplit) {
    pool.startWorkers(3);
    SplitPoint& own = record(1, 0);
    own.workers.store(2);
    own.parent.store(nullptr);
    pool.thread(1).split.store(&own);
    std::thread helper = waitingMaster(1, own);

    // Thread 2 works at a split point of thread 0 that is not below thread 1's.
    SplitPoint& unrelated = record(0, 0);
    unrelated.parent.store(nullptr);
    unrelated.workers.store(2);
    pool.thread(2).split.store(&unrelated);
    EXPECT_FALSE(trySplitWithLock(pool.thread(2), record(2, 0)));
    EXPECT_EQ(pool.thread(1).split.load(), &own);

    // Below it: thread 2 works at a split point whose parent is thread 1's.
    SplitPoint& below = record(0, 1);
    below.parent.store(&own);
    below.workers.store(2);
    pool.thread(2).split.store(&below);
    EXPECT_TRUE(trySplitWithLock(pool.thread(2), record(2, 0)));
    EXPECT_EQ(pool.thread(1).split.load(), &record(2, 0));
    EXPECT_EQ(record(2, 0).parent.load(), &below);
    own.workers.store(1);
    helper.join();
}

TEST_F(SplitFixture, NoSplitWithoutIdleThreadsOrWhileStopped) {
    pool.startWorkers(4);
    EXPECT_FALSE(pool.trySplit(mainThread, record(0, 0)));
    EXPECT_EQ(mainThread.stats.splits, 0u);

    SplitPoint& own = record(1, 0);
    own.workers.store(2);
    pool.thread(1).split.store(&own);
    std::thread helper = waitingMaster(1, own);
    mainThread.stop.store(1);
    EXPECT_FALSE(pool.trySplit(mainThread, record(0, 0)));
    mainThread.stop.store(0);
    // A waiting master whose own split point has no other worker left is not taken.
    own.workers.store(1);
    helper.join();
    EXPECT_EQ(pool.idleThreads(), 0);
}

TEST_F(SplitFixture, AFailHighKillsTheThreadsBeneathAndEndsTheHandOut) {
    pool.startWorkers(4);
    // Thread 0 owns sp (ply 3); thread 1 works there and has split again
    // below it (ply 5) with thread 2; thread 3 is elsewhere.
    SplitPoint& sp = record(0, 0);
    sp.ply = 3;
    sp.beta = 100;
    sp.alpha.store(-20);
    sp.best.store(-50);
    sp.end.store(10);
    sp.next.store(2);
    SplitPoint& child = record(1, 0);
    child.ply = 5;
    child.parent.store(&sp);
    SplitPoint& elsewhere = record(3, 0);
    elsewhere.ply = 2;
    elsewhere.parent.store(nullptr);
    mainThread.split.store(&sp);
    pool.thread(1).split.store(&child);
    pool.thread(2).split.store(&child);
    pool.thread(3).split.store(&elsewhere);

    Move cut = makeMove(0x14, 0x34);
    pool.splitFailHigh(mainThread, cut, 150);
    EXPECT_EQ(sp.end.load(), 0);
    EXPECT_EQ(sp.best.load(), 150);
    EXPECT_EQ(sp.alpha.load(), 150);
    EXPECT_EQ(sp.bestMove.load(), cut);
    EXPECT_EQ(mainThread.stats.splitFailHighs, 1u);
    EXPECT_FALSE(mainThread.stopped());
    for (int i : {1, 2}) {
        EXPECT_TRUE(pool.thread(i).stopped()) << i;
        EXPECT_EQ(pool.thread(i).killedAt.load(), 3) << i;
        EXPECT_EQ(pool.thread(i).stats.kills, 1u) << i;
    }
    EXPECT_FALSE(pool.thread(3).stopped());
    EXPECT_EQ(pool.thread(3).stats.kills, 0u);

    // A later kill at a deeper ply leaves the earlier one standing; a
    // shallower one replaces it.
    pool.kill(pool.thread(1), child);
    EXPECT_EQ(pool.thread(1).killedAt.load(), 3);
    pool.kill(pool.thread(1), elsewhere);
    EXPECT_EQ(pool.thread(1).killedAt.load(), 2);

    // No more moves are handed out: a thread arriving at sp searches none.
    SearchThread& late = pool.thread(3);
    ASSERT_EQ(setFen(late.board, "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1"), 1);
    sp.canReduce = false;
    sp.futilityBound = 30000;
    sp.list[2] = makeMove(0x14, 0x24);
    late.stop.store(0);
    pool.splitSearch(late, sp);
    EXPECT_EQ(late.stats.splitMoves, 0u);
    EXPECT_EQ(late.stats.searched(), 0u);
}

TEST_F(SplitFixture, AThreadHoldingEightSplitPointsDoesNotSplit) {
    pool.startWorkers(2);
    SplitPoint& own = record(1, 0);
    own.workers.store(2);
    pool.thread(1).split.store(&own);
    std::thread helper = waitingMaster(1, own);
    ASSERT_TRUE(pool.hasIdleThreads());

    ASSERT_EQ(setFen(mainThread.board, "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3"), 1);
    MovePicker picker(mainThread.board, mainThread.killers, 0);
    picker.startMain(0);
    Move* batch = picker.next();
    ASSERT_NE(batch, nullptr);
    SplitNode node{CutNode, 0, -10, 10, 6, -5, 0, 5, 30000, -1, true, 0, 0, 0};
    mainThread.splitCount = SplitsPerThread;
    EXPECT_FALSE(pool.split(mainThread, node, picker, batch));
    EXPECT_EQ(mainThread.stats.splits, 0u);
    EXPECT_EQ(pool.thread(1).split.load(), &own);
    mainThread.splitCount = 0;
    own.workers.store(1);
    helper.join();
}

// A real search on several threads splits, shares the moves and reports it.
// Clear Hash empties what every thread has cached, parked threads too: the
// next probe of a position seen before misses.
TEST_F(SplitFixture, ClearCachesEmptiesEveryThreadsPawnTableAndEvaluationCache) {
    pool.startWorkers(3);
    const char* fen = "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP1B1PPP/R2QKB1R w KQ - 0 8";
    for (int i = 0; i < 3; ++i) {
        Evaluator& e = pool.thread(i).evaluator;
        ASSERT_EQ(setFen(pool.thread(i).board, fen), 1);
        evaluate(e);
        uint32_t hits = e.pawnHash.hits;
        probePawns(e);
        EXPECT_EQ(e.pawnHash.hits, hits + 1) << "thread " << i;
    }
    pool.startWorkers(2);  // thread 2 parked, its pawn table shrunk but kept
    Evaluator& parked = pool.thread(2).evaluator;
    evaluate(parked);
    pool.clearCaches();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(testing::Message() << "thread " << i);
        Evaluator& e = pool.thread(i).evaluator;
        const EvalCacheEntry& slot = e.cache[Evaluator::slotOf(pool.thread(i).board)];
        EXPECT_EQ(slot.keyLow | slot.keyHigh | uint32_t(slot.score), 0u);
        uint32_t misses = e.pawnHash.misses, entries = e.pawnHash.entries;
        probePawns(e);
        EXPECT_EQ(e.pawnHash.misses, misses + 1);
        EXPECT_EQ(e.pawnHash.entries, entries);
    }
}

TEST(ParallelSearch, SplitsShowInTheStatistics) {
    Logger::setSink(nullptr);
    TransTable tt(4096);
    SearchDriver driver(tt);
    driver.boot();
    ASSERT_EQ(driver.setThreadCount(4), 4);
    Board board;
    ASSERT_EQ(setFen(board, "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP1B1PPP/R2QKB1R w KQ - 0 8"), 1);
    SearchRequest r;
    r.maxDepth = 9;
    r.setFixedTime(600000);
    driver.start(board, r, false);
    const SearchStats& s = driver.searchTotals();
    EXPECT_EQ(driver.iterationDepth(), 9);
    EXPECT_GT(s.splits, 0u);
    EXPECT_GT(s.splitNodes, 0u);
    EXPECT_GT(s.splitMoves, 0u);
    EXPECT_GE(s.splits, s.splitFailHighs);
    EXPECT_EQ(driver.searchedNodes(), s.searched());  // every worker's count is in
}

// The split point's loop is the node's own loop with named differences: with
// those set to the node's values, a split at every node that may split (on one
// thread, no worker joining) searches the very same tree.
TEST(ParallelSearch, SplitPathSearchesTheSameTreeAsTheNodeLoop) {
    REQUIRE_SHARED_FILE("epd/bratko-kopec.epd");
    Logger::setSink(nullptr);
    TransTable tt(4096);
    SearchDriver driver(tt);
    driver.boot();
    const std::vector<std::string> fens = splitpath::epdPositions("epd/bratko-kopec.epd", 12);
    ASSERT_EQ(fens.size(), 12u);
    EXPECT_GT(splitpath::expectSameSearch(driver, tt, fens, 7), 1000u);
    driver.stopAll();
}

}  // namespace
