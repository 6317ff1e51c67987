/*
 * Shares one alpha-beta search among threads through split points, records that hold a node's
 * arguments, the moves leading to it and its remaining moves. A thread with a node to share claims
 * a record and assigns waiting threads to it; each of these replays the path on its own board and
 * then takes moves from the common list until it is empty, a cutoff comes or a stop arrives. The
 * master merges the results and leaves last, so a record is never reused under a helper.
 * Assignments, parent links and the idle count change under splitLock, while a thread's stop and
 * kill ply are guarded by its own lock. For a search, prepareWorkers must come before wakeWorkers,
 * and raiseStops before waitIdle.
 */
#include "search/smp.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "board/movegen.h"
#include "board/see.h"
#include "eval/pawns.h"
#include "foundation/logger.h"
#include "platform/clock.h"
#include "search/picker.h"
#include "search/tt.h"
#include "search/search.h"

namespace {

// Ancestor walks stop here, whatever the links say.
constexpr int MaxChain = 63;

// A waiting loop's turn: the pause instruction, and after a while also giving
// the processor away, so that more threads than processors (a loaded or small
// machine) still let the searching ones run.
class Backoff {
public:
    // The first 4095 calls only pause the processor; from the 4096th on each call yields. Every
    // waiting loop builds its own Backoff, so the count starts again with each wait.
    void pause() {
        if (++spins < 4096)
            cpuPause();
        else
            std::this_thread::yield();
    }

private:
    int spins = 0;
};

// Adds the ticks since start to a counter and returns the new start.
inline uint32_t account(uint64_t& counter, uint32_t start) {
    // The difference is taken in 32-bit unsigned arithmetic, so a tick counter that wraps once
    // between the two readings still gives the right span: start 0xFFFFFFF0 and now 0x10 add 32.
    uint32_t now = tickCount();
    counter += now - start;
    return now;
}

}  // namespace

// The records lie in one array, SplitsPerThread in a row for each thread, so thread i owns those
// from i * SplitsPerThread on. The main thread takes the first block; it is borrowed from the
// caller and has no entry in owned.
ParallelSearch::ParallelSearch(SearchShared& shared, SearchThread& mainThread)
    : shared(shared), splitPoints(std::make_unique<SplitPoint[]>(MaxThreads * SplitsPerThread)) {
    threads[0] = &mainThread;
    mainThread.splitBase = &splitPoints[0];
    for (int i = 0; i < SplitsPerThread; ++i) splitPoints[i].master = &mainThread;
}

ParallelSearch::~ParallelSearch() {
    // Searching workers must be stopped first, or they would not get back to the sleep where
    // shutdown is tested. The joins come last because a worker uses the thread and split point
    // arrays until it returns.
    raiseStops();
    {
        auto lk = monitor.hold();
        shutdown = true;
    }
    monitor.notifyAll();
    for (auto& h : handles)
        if (h.joinable()) h.join();
}

// Brings the workers 1 to n - 1 into being and parks those above. Thread objects and handles are
// kept when the count shrinks, so going from 4 to 2 and back starts no new threads. The pawn
// tables are resized without a lock, hence the workers must be asleep.
int ParallelSearch::startWorkers(int n) {
    n = boundedThreadCount(n);
    int created = 0, parked = 0;
    for (int i = 1; i < n; ++i) {
        if (!owned[i]) {
            owned[i] = std::make_unique<SearchThread>(shared);
            SearchThread& t = *owned[i];
            t.index = i;
            for (auto& line : t.pvTable) line[0] = 0;
            t.splitBase = &splitPoints[i * SplitsPerThread];
            for (int k = 0; k < SplitsPerThread; ++k) t.splitBase[k].master = &t;
            threads[i] = &t;
        }
        // Done for existing workers too, since a parked one had its table cut down to one entry.
        owned[i]->evaluator.pawnHash.resize(65536);
        owned[i]->stop.store(0, std::memory_order_relaxed);
        if (!handles[i].joinable()) {
            Logger::info("starting worker%i...\n", i);
            {
                auto lk = monitor.hold();
                // Cleared before the start, so that the wait below can only be ended by the new
                // worker reporting itself asleep.
                idle[i] = false;
            }
            handles[i].start([this, i] { workerLoop(i); });
            auto lk = monitor.hold();
            monitor.wait(lk, [&] { return idle[i]; });
            ++created;
        }
    }
    Logger::info("started %i new worker threads\n", created);
    // Parked threads stay asleep in workerLoop, because wakeWorkers goes no further than the
    // thread count stored below.
    for (int i = n; i < MaxThreads; ++i) {
        if (!owned[i]) continue;
        owned[i]->evaluator.pawnHash.resize(1);
        owned[i]->stop.store(1, std::memory_order_relaxed);
        ++parked;
    }
    if (parked) Logger::info("put %i threads to sleep\n", parked);
    count.store(n, std::memory_order_relaxed);
    return n;
}

void ParallelSearch::clearCaches() {
    threads[0]->evaluator.clearCaches();
    for (auto& t : owned)
        if (t) t->evaluator.clearCaches();
}

// Resets the state that splitting relies on. It takes no lock and must finish before wakeWorkers,
// since a woken worker copies rootCopy at once and returns to sleep if it finds workersStop still
// set.
void ParallelSearch::prepareWorkers() {
    rootCopy.copyFrom(threads[0]->board);
    idleCount.store(0, std::memory_order_relaxed);
    for (int i = 0; i < threadCount(); ++i) {
        SearchThread& t = *threads[i];
        t.split.store(nullptr, std::memory_order_relaxed);
        t.splitCount = 0;
        t.killedAt.store(0, std::memory_order_relaxed);
        t.available.store(false, std::memory_order_relaxed);
        t.publishedNodes.store(0, std::memory_order_relaxed);
    }
    workersStop.store(false, std::memory_order_seq_cst);
}

void ParallelSearch::wakeWorkers() {
    auto lk = monitor.hold();
    for (int i = 1; i < threadCount(); ++i) {
        monitor.wait(lk, [&] { return idle[i]; });
        // Cleared here and not by the worker, so that a waitIdle called right after this cannot
        // take a worker that has yet to wake for one that has finished.
        idle[i] = false;
        go[i] = true;
    }
    monitor.notifyAll();
}

void ParallelSearch::setStop(SearchThread& t, bool on) {
    SpinGuard g(t.lock);
    t.stop.store(on ? 1 : 0, std::memory_order_relaxed);
}

void ParallelSearch::raiseStops() {
    // The flag first: a thread that consumes a kill copies it into its stop.
    workersStop.store(true, std::memory_order_seq_cst);
    for (int i = 0; i < MaxThreads; ++i)
        if (threads[i]) setStop(*threads[i], true);
}

// Covers parked workers as well as active ones, and leaves out index 0, the main thread, which has
// no worker loop.
void ParallelSearch::waitIdle() {
    auto lk = monitor.hold();
    monitor.wait(lk, [&] {
        for (int i = 1; i < MaxThreads; ++i)
            if (handles[i].joinable() && !idle[i]) return false;
        return true;
    });
}

// The caller's own counters are read directly; the other threads give the totals they published at
// the end of their last splitSearch, so the sum lags behind while they work.
uint64_t ParallelSearch::searchedNodes(const SearchThread& self) const {
    uint64_t sum = self.stats.searched();
    for (int i = 0; i < threadCount(); ++i)
        if (threads[i] != &self) sum += threads[i]->publishedNodes.load(std::memory_order_relaxed);
    return sum;
}

// Copies the counters as plain memory, so the sum is exact only while the workers are not
// counting. The stamp and whatever follows it stay zero in the result.
SearchStats ParallelSearch::totals() const {
    // Every counter before the stamp is a 64-bit word.
    constexpr size_t words = offsetof(SearchStats, stamp) / sizeof(uint64_t);
    uint64_t sum[words] = {};
    for (int i = 0; i < threadCount(); ++i) {
        uint64_t part[words];
        memcpy(part, &threads[i]->stats, sizeof part);
        for (size_t k = 0; k < words; ++k) sum[k] += part[k];
    }
    SearchStats result{};
    memcpy(&result, sum, sizeof sum);
    return result;
}

// ---- the worker threads ----------------------------------------------------

void ParallelSearch::workerLoop(int index) {
    SearchThread& t = *threads[index];
    for (;;) {
        // 1. Sleep until a search wakes us
        {
            // Reporting idle and testing go happen under one hold of the monitor, so a wake-up
            // cannot fall between them. go stays set until the worker consumes it, and shutdown
            // wins over it.
            auto lk = monitor.hold();
            Logger::debug("thread %i: sleep()\n", index);
            idle[index] = true;
            monitor.notifyAll();
            monitor.wait(lk, [&] { return go[index] || shutdown; });
            if (shutdown) return;
            go[index] = false;
        }
        Logger::debug("thread %i: awoke()\n", index);
        // 2. The root position
        t.board.copyFrom(rootCopy);
        t.resetForSearch();
        workUntilStopped(t);
    }
}

// A worker's life during one search: offer itself, wait, help at a split point, return to the root
// position, repeat. It ends only through workersStop; a kill merely sends it round the loop again.
void ParallelSearch::workUntilStopped(SearchThread& t) {
    UndoInfo undo[MaxPly];
    for (;;) {
        // 3. Offer ourselves for work
        {
            // The own stop is cleared before workersStop is tested, and raiseStops sets them in
            // the opposite order. So either the test below sees the flag or the stop is raised
            // after this clearing; no stop is lost.
            SpinGuard g(t.lock);
            t.stop.store(0, std::memory_order_relaxed);
            t.killedAt.store(0, std::memory_order_relaxed);
        }
        if (workersStop.load(std::memory_order_seq_cst)) break;
        uint32_t start = tickCount();
        {
            // Availability and idleCount change together under splitLock, because trySplit
            // subtracts exactly the threads it finds available.
            SpinGuard g(splitLock);
            t.split.store(nullptr, std::memory_order_relaxed);
            t.available.store(true, std::memory_order_relaxed);
            idleCount.fetch_add(1, std::memory_order_relaxed);
        }
        for (Backoff wait; !t.stopped() && !t.split.load(std::memory_order_acquire);) wait.pause();
        start = account(t.stats.waitTime, start);

        // 4. Stopped while waiting: give back an assignment made meanwhile
        if (t.stopped()) {
            // trySplit may have assigned us just before the stop. It has then already counted us
            // in the record's workers and out of idleCount, so we must leave the record or its
            // master would wait for ever; only without an assignment is idleCount ours to lower.
            SplitPoint* s = nullptr;
            {
                SpinGuard g(splitLock);
                s = t.split.load(std::memory_order_acquire);
                t.split.store(nullptr, std::memory_order_relaxed);
                if (!s && t.available.load(std::memory_order_relaxed)) idleCount.fetch_sub(1, std::memory_order_relaxed);
                t.available.store(false, std::memory_order_relaxed);
            }
            if (s) {
                [[maybe_unused]] int before = s->workers.fetch_sub(1, std::memory_order_acq_rel);
                assert(before >= 2 && "a helper leaves a split point its master is still in");
            }
            continue;
        }

        // 5. Work at the split point we were given
        SplitPoint& sp = *t.split.load(std::memory_order_acquire);
        // The state tells how far the master has come: 1 is claimed, 2 means arguments and path
        // are ready, 3 the move list too. Waiting for 2 first lets the replay overlap with the
        // listing of moves.
        for (Backoff wait; sp.state.load(std::memory_order_acquire) < 2;) wait.pause();
        int made = replayPath(t, sp, 0, undo);
        for (Backoff wait; sp.state.load(std::memory_order_acquire) < 3;) wait.pause();
        start = account(t.stats.adminTime, start);
        if (made == sp.ply) splitSearch(t, sp);
        start = account(t.stats.workTime, start);
        // The path is read before we leave: the master reuses the record
        // as soon as its last helper has gone.
        takeBackPath(t, sp, made, 0, undo);
        {
            // Cleared before the worker count drops, since after that the record may serve another
            // node and our pointer would tie us to it.
            SpinGuard g(splitLock);
            t.split.store(nullptr, std::memory_order_relaxed);
        }
        [[maybe_unused]] int before = sp.workers.fetch_sub(1, std::memory_order_acq_rel);
        assert(before >= 2 && "a helper leaves a split point its master is still in");
        account(t.stats.adminTime, start);
    }
}

// Plays sp's path from fromPly on; returns the ply reached (sp.ply unless a
// move was refused, which a sound path never is).
int ParallelSearch::replayPath(SearchThread& t, const SplitPoint& sp, int fromPly, UndoInfo* undo) {
    Board& b = t.board;
    int k = fromPly;
    for (; k < sp.ply; ++k) {
        Move m = sp.path[k];
        // Saved before the move and stored by ply, so that takeBackPath finds it under the same
        // index.
        undo[k] = b.undoInfo();
        // A zero word in the path stands for a null move.
        if (!m) {
            makeNullMove(b);
            continue;
        }
        // A refused move is not counted in the result, so takeBackPath does not try to undo it.
        if (!doMove(b, normalised(m))) break;
    }
    return k;
}

// Takes back the moves of sp's path that replayPath made from fromPly on
// (made: the ply it reached).
void ParallelSearch::takeBackPath(SearchThread& t, const SplitPoint& sp, int made, int fromPly, const UndoInfo* undo) {
    Board& b = t.board;
    // Last move first: with fromPly 2 and made 5 it undoes plies 4, 3 and 2.
    for (int k = made - 1; k >= fromPly; --k) {
        Move m = sp.path[k];
        if (!m)
            takeBackNullMove(b, undo[k]);
        else
            takeBack(b, normalised(m), undo[k]);
    }
}

// ---- making a split point --------------------------------------------------

bool ParallelSearch::isBelow(const SplitPoint* s, const SplitPoint* ancestor) const {
    // A split point counts as below itself, and a null s gives false. Both callers hold splitLock,
    // under which the parent links are written.
    for (int steps = 0; s && steps <= MaxChain; ++steps, s = s->parent.load(std::memory_order_relaxed))
        if (s == ancestor) return true;
    return false;
}

bool ParallelSearch::trySplit(SearchThread& master, SplitPoint& sp) {
    // 1. Never wait for the lock
    if (idleCount.load(std::memory_order_relaxed) == 0) return false;
    if (!splitLock.tryAcquire()) return false;
    // Tested again because another master may have taken the idle threads between the first look
    // and the lock.
    if (idleCount.load(std::memory_order_relaxed) <= 0 || master.stopped()) {
        splitLock.release();
        return false;
    }
    // 2.
    SplitPoint* above = master.split.load(std::memory_order_relaxed);
    sp.parent.store(above, std::memory_order_relaxed);
    // Must be set before a helper is given the record; otherwise it could see the 3 left from an
    // earlier use and read the old path and list.
    sp.state.store(1, std::memory_order_relaxed);
    sp.workers.store(1, std::memory_order_relaxed);
    ++master.stats.splits;
    // 3. Who joins: idle workers, and waiting masters at a split point above ours
    int joined = 0;
    const int n = threadCount();
    for (int i = 0; i < n; ++i) {
        SearchThread& w = *threads[i];
        if (&w == &master || w.stopped() || !w.available.load(std::memory_order_relaxed)) continue;
        SplitPoint* ws = w.split.load(std::memory_order_relaxed);
        // A master waiting at a split point whose helpers have all gone is about to carry on with
        // its own node, so it is left alone.
        if (ws && ws->workers.load(std::memory_order_acquire) <= 1) continue;
        // A waiting master replays only from its own split point's ply, so it can join only in the
        // subtree below it. With two threads this holds without the test: the splitting thread
        // must be the helper it is waiting for.
        if (ws && n >= 3 && !isBelow(above, ws)) continue;
        w.available.store(false, std::memory_order_relaxed);
        w.split.store(&sp, std::memory_order_release);
        ++joined;
    }
    // 4.
    if (joined) {
        // The master counts too, so 3 helpers give 4. A plain store is enough: a helper leaves
        // only after taking splitLock, held here, or after seeing state 2, which is set later.
        sp.workers.store(joined + 1, std::memory_order_release);
        idleCount.fetch_sub(joined, std::memory_order_relaxed);
        master.split.store(&sp, std::memory_order_release);
    }
    splitLock.release();
    return joined > 0;
}

// Prepares a record as trySplit does but with no helpers, so that a single thread runs the same
// split code. The worker count stays 1 and the waits in split end at once.
void ParallelSearch::claimAlone(SearchThread& master, SplitPoint& sp) {
    SpinGuard g(splitLock);
    sp.parent.store(master.split.load(std::memory_order_relaxed), std::memory_order_relaxed);
    sp.state.store(1, std::memory_order_relaxed);
    sp.workers.store(1, std::memory_order_relaxed);
    ++master.stats.splits;
    master.split.store(&sp, std::memory_order_release);
}

// Returns false, with picker and node untouched, if no split was made, and the caller goes on
// alone. On true the picker's remaining moves have been dealt with here and best, bestMove and
// perhaps nodeType in node hold the merged result. A thread's records are used as a stack, with
// splitCount as its top.
bool ParallelSearch::split(SearchThread& t, SplitNode& node, MovePicker& picker, Move* current) {
    if (t.splitCount >= SplitsPerThread || node.ply >= MaxPly) return false;
    Board& b = t.board;
    if (int(b.historyCount) < node.ply) return false;
    SplitPoint& sp = t.splitBase[t.splitCount];
    const bool alone = splitsAlone_ && threadCount() == 1;
    if (alone)
        claimAlone(t, sp);
    else if (!trySplit(t, sp))
        return false;
    t.splitCount += 1;

    // 1. The node's arguments and the path to it
    sp.nodeType = node.nodeType;
    sp.ply = node.ply;
    sp.alpha.store(node.alpha, std::memory_order_relaxed);
    sp.beta = node.beta;
    sp.depth = node.depth;
    // The last node.ply entries of the history lead from the root to this node: with 50 entries
    // and ply 3, entries 47, 48 and 49 become path[0] to path[2].
    for (int k = 0; k < node.ply; ++k) sp.path[k] = b.moveHistory[b.historyCount - node.ply + k];
    sp.best.store(node.best, std::memory_order_relaxed);
    sp.bestMove.store(node.bestMove, std::memory_order_relaxed);
    sp.newDepth = node.newDepth;
    sp.futilityBound = node.futilityBound;
    sp.canReduce = node.canReduce;
    sp.threatSquare = node.threatSquare;
    sp.lastMove = node.lastMove;
    sp.known = node.known;
    sp.rules = node.rules = alone ? NodeLoopRules : SplitPointRules;
    sp.state.store(2, std::memory_order_release);

    // 2. Every move not yet searched, in the picker's order. The picker hands
    // out each pseudo-legal move once (and the killers), far fewer than the
    // list holds; the bound only keeps a broken picker inside the list.
    int n = 0;
    bool capturesDone = false, killersDone = false;
    // Each boundary is the list length when the first batch of a later stage arrives. If 4
    // captures, 2 killers and then late moves come, captureEnd is 4 and killerEnd 6; a stage that
    // never comes leaves its boundary at the end of the list.
    sp.captureEnd = sp.killerEnd = 0;
    for (Move* batch = current; batch; batch = picker.next()) {
        const PickerStage stage = picker.stage();
        if (isPastCaptures(stage) && !capturesDone) sp.captureEnd = n, capturesDone = true;
        if (isLateStage(stage) && !killersDone) sp.killerEnd = n, killersDone = true;
        for (Move* it = batch; it != picker.end() && n < MaxMoves; ++it)
            if (*it && !(node.skipMove && normalised(*it) == node.skipMove)) sp.list[n++] = *it;
    }
    if (!capturesDone) sp.captureEnd = n;
    if (!killersDone) sp.killerEnd = n;
    sp.list[n] = 0;
    sp.next.store(0, std::memory_order_relaxed);
    sp.end.store(n, std::memory_order_relaxed);
    // Publishes the list together with next and end; from here on helpers may take moves.
    sp.state.store(3, std::memory_order_release);

    // 3. Our share of the moves
    uint64_t before = t.stats.searched();
    splitSearch(t, sp);
    t.stats.splitNodes += t.stats.searched() - before;
    // 4. Help the helpers while they finish
    if (!t.stopped() && sp.workers.load(std::memory_order_acquire) > 1 &&
        sp.best.load(std::memory_order_relaxed) < sp.beta)
        helpWhileWaiting(t, sp);
    // 5.
    uint32_t start = tickCount();
    // Waited for even when we are stopped, because helpers still read the record and its path. The
    // acquire load also makes their last writes visible for the merge.
    for (Backoff wait; sp.workers.load(std::memory_order_acquire) > 1;) wait.pause();
    account(t.stats.waitTime, start);
    // 6. The merged result
    {
        SpinGuard g(sp.lock);
        node.best = sp.best.load(std::memory_order_relaxed);
        node.bestMove = sp.bestMove.load(std::memory_order_relaxed);
        if (sp.rules.returnsNodeType) node.nodeType = sp.masterNodeType;
    }
    leaveSplit(t, sp, sp.parent.load(std::memory_order_relaxed));
    assert(&sp == &t.splitBase[t.splitCount - 1] && sp.master == &t && "a split point is released by its master");
    assert(sp.workers.load(std::memory_order_acquire) == 0 && "no worker is left in a released split point");
    t.splitCount -= 1;
    // 7. A kill at this split point or below it ends here
    {
        SpinGuard g(t.lock);
        int killed = t.killedAt.load(std::memory_order_relaxed);
        // A kill is kept while the nodes below its ply unwind. With killedAt 6, a split at ply 9
        // stays stopped and the one at ply 6 clears it. The stop then follows workersStop, so a
        // general stop survives.
        if (killed && node.ply <= killed) {
            t.killedAt.store(0, std::memory_order_relaxed);
            t.stop.store(workersStop.load(std::memory_order_seq_cst) ? 1 : 0, std::memory_order_relaxed);
        }
    }
    return true;
}

// ---- searching at a split point --------------------------------------------

void ParallelSearch::splitSearch(SearchThread& t, SplitPoint& sp) {
    // Run by the master and each helper alike, with the board at sp's node. Each keeps its own
    // best and node type and brings improvements into the record under its lock.
    Board& b = t.board;
    SearchStats& st = t.stats;
    const int us = b.sideToMove;
    const int ply = sp.ply, beta = sp.beta;
    int nodeType = sp.nodeType;
    int best = sp.best.load(std::memory_order_relaxed);
    Move bestMove = sp.bestMove.load(std::memory_order_relaxed);
    // 1.
    const NodeMoves loop{t,
                         b.undoInfo(),
                         ply,
                         beta,
                         sp.depth,
                         ChildDepth(b, sp.depth, sp.newDepth, sp.lastMove),
                         sp.lastMove,
                         sp.futilityBound,
                         sp.threatSquare,
                         sp.canReduce,
                         sp.canReduce ? nodePassedFiles(t, us) : 0,
                         b.kingSquare(us),
                         b.kingSquare(us ^ 1),
                         BitbaseHold{sp.known},
                         sp.rules};
    auto noSplit = [] { return false; };

    for (;;) {
        // 2. The next move, or the end of the list
        if (t.stopped()) break;
        // Each index goes to one thread only. The counter may run past the end, and a fail high
        // sets end to 0, so that the next index taken by anyone ends its loop.
        int i = sp.next.fetch_add(1, std::memory_order_acq_rel);
        if (i >= sp.end.load(std::memory_order_acquire)) {
            // A best score that never raised alpha has so far been kept only locally; it is merged
            // here, since a fail-soft result needs it. The comparison is repeated under the lock
            // because another thread may have stored a better one meanwhile.
            if (best > sp.best.load(std::memory_order_relaxed)) {
                SpinGuard g(sp.lock);
                if (best > sp.best.load(std::memory_order_relaxed)) {
                    sp.best.store(best, std::memory_order_relaxed);
                    sp.bestMove.store(bestMove, std::memory_order_relaxed);
                }
            }
            break;
        }
        // 3.
        int a = sp.alpha.load(std::memory_order_relaxed);
        if (a >= beta) break;
        // 4-7. The captures come first in the list, the late moves last.
        const MoveOutcome o = loop.take(sp.list[i], a, nodeType, i < sp.captureEnd, i >= sp.killerEnd, false, noSplit);
        if (o.made) ++st.splitMoves;
        const int v = o.score;
        if (o.kind == MoveOutcome::Stopped) break;
        if (o.kind == MoveOutcome::Skipped) continue;
        if (o.kind == MoveOutcome::Pruned) {
            // The bound counts towards the score but names no best move.
            best = std::max(best, v);
            continue;
        }
        if (o.kind == MoveOutcome::Searched && v >= beta) {
            // 8. Fail high
            splitFailHigh(t, o.made, v);
            ++st.cutNodes;
            break;
        }
        // 9.
        if (v > best) {
            best = v;
            bestMove = o.made;
            if (v > a && o.kind == MoveOutcome::Searched) {
                SpinGuard g(sp.lock);
                // a may be out of date by now: if it was 20 and we found 35 while another thread
                // raised alpha to 40, nothing is stored. The lock also keeps two threads from
                // writing the master's line at once.
                if (sp.alpha.load(std::memory_order_relaxed) < v) {
                    sp.alpha.store(v, std::memory_order_relaxed);
                    sp.best.store(v, std::memory_order_relaxed);
                    sp.bestMove.store(o.made, std::memory_order_relaxed);
                    prependToLine(sp.master->pvTable[ply], o.made, t.pvTable[ply + 1]);
                }
            }
        }
    }
    if (&t == sp.master) sp.masterNodeType = nodeType;
    t.publishedNodes.store(st.searched(), std::memory_order_relaxed);
}

// Ends the work at t's current split point after a cutoff: no more moves are handed out, the score
// is recorded, and the threads there or further below are killed. splitLock is held throughout, so
// nobody can join or leave that subtree during the walk. Locks nest in one order, splitLock before
// a record's or a thread's lock.
void ParallelSearch::splitFailHigh(SearchThread& t, Move m, int score) {
    uint32_t start = tickCount();
    ++t.stats.splitFailHighs;
    {
        SpinGuard g(splitLock);
        SplitPoint* sp = t.split.load(std::memory_order_relaxed);
        sp->end.store(0, std::memory_order_release);
        {
            SpinGuard g2(sp->lock);
            if (sp->best.load(std::memory_order_relaxed) < score) {
                sp->alpha.store(score, std::memory_order_relaxed);
                sp->best.store(score, std::memory_order_relaxed);
                sp->bestMove.store(m, std::memory_order_relaxed);
            }
        }
        // If we were killed ourselves, the same walk from that split point has already reached the
        // threads below us.
        if (!t.stopped())
            for (int i = 0; i < threadCount(); ++i) {
                SearchThread& w = *threads[i];
                if (&w != &t && isBelow(w.split.load(std::memory_order_relaxed), sp)) kill(w, *sp);
            }
    }
    account(t.stats.adminTime, start);
}

void ParallelSearch::kill(SearchThread& w, SplitPoint& sp) {
    SpinGuard g(w.lock);
    int killed = w.killedAt.load(std::memory_order_relaxed);
    // With killedAt 4, a kill at ply 7 changes nothing and one at ply 2 replaces it, so the thread
    // unwinds to the shallowest node that was cut off.
    if (killed && sp.ply >= killed) return;  // an earlier kill at a shallower or equal ply stands
    w.killedAt.store(sp.ply, std::memory_order_relaxed);
    w.available.store(false, std::memory_order_relaxed);
    w.stop.store(1, std::memory_order_relaxed);
    ++w.stats.kills;
}

void ParallelSearch::leaveSplit(SearchThread& t, SplitPoint& sp, SplitPoint* back) {
    uint32_t start = tickCount();
    {
        // The pointer moves before the count drops, as the record may be reused once its master
        // sees the helpers gone. back is the parent for a master and the own split point for a
        // helping master.
        SpinGuard g(splitLock);
        t.split.store(back, std::memory_order_release);
    }
    // The master leaves last; a helper leaves while the master is still in.
    [[maybe_unused]] int before = sp.workers.fetch_sub(1, std::memory_order_acq_rel);
    assert((&t == sp.master ? before == 1 : before >= 2) && "the master leaves its split point last");
    account(t.stats.adminTime, start);
}

// Offers a master for work while its helpers finish. Its split pointer stays at sp meanwhile, and
// trySplit changes it to assign work elsewhere.
void ParallelSearch::waitForWork(SearchThread& master, SplitPoint& sp) {
    uint32_t start = tickCount();
    {
        SpinGuard g(splitLock);
        master.available.store(true, std::memory_order_relaxed);
        idleCount.fetch_add(1, std::memory_order_relaxed);
    }
    for (Backoff wait; !master.stopped() && master.split.load(std::memory_order_acquire) == &sp &&
                       sp.workers.load(std::memory_order_acquire) > 1;)
        wait.pause();
    {
        SpinGuard g(splitLock);
        master.available.store(false, std::memory_order_relaxed);
        // If the pointer has changed, trySplit has already taken us out of idleCount. Since
        // available is now false, no assignment can follow, and the caller may rely on the pointer
        // it reads.
        if (master.split.load(std::memory_order_relaxed) == &sp) idleCount.fetch_sub(1, std::memory_order_relaxed);
    }
    account(master.stats.waitTime, start);
}

void ParallelSearch::helpWhileWaiting(SearchThread& master, SplitPoint& sp) {
    UndoInfo undo[MaxPly];
    for (;;) {
        // 1.
        if (master.stopped() || sp.workers.load(std::memory_order_acquire) < 2) return;
        waitForWork(master, sp);
        SplitPoint* s = master.split.load(std::memory_order_acquire);
        if (s == &sp) return;
        uint32_t start = tickCount();
        // trySplit has counted us among the workers of s, so we must leave it properly even
        // without searching there.
        if (master.stopped() || sp.workers.load(std::memory_order_acquire) <= 1) {
            // 2. Assigned, but no longer wanted here
            leaveSplit(master, *s, &sp);
        } else {
            // 3. Help at a split point below our own
            for (Backoff wait; s->state.load(std::memory_order_acquire) < 2;) wait.pause();
            // The board already stands at sp's node, so only the moves from sp.ply on are played,
            // and the same ones are taken back afterwards.
            int made = replayPath(master, *s, sp.ply, undo);
            for (Backoff wait; s->state.load(std::memory_order_acquire) < 3;) wait.pause();
            start = account(master.stats.adminTime, start);
            if (made == s->ply) splitSearch(master, *s);
            start = tickCount();
            takeBackPath(master, *s, made, sp.ply, undo);
            leaveSplit(master, *s, &sp);
        }
        // 5.
        rederiveStop(master, sp);
        account(master.stats.adminTime, start);
    }
}

// After helping elsewhere: a fail high at our split point or above it keeps
// us stopped; any other stop concerned only the split point we helped at.
void ParallelSearch::rederiveStop(SearchThread& master, SplitPoint& sp) {
    SpinGuard g(master.lock);
    int killPly = 0;
    int steps = 0;
    // The walk goes upwards and later finds overwrite earlier ones, so the shallowest fail high
    // remains: with cutoffs at plies 8 and 3, killPly is 3, and split clears the kill on reaching
    // ply 3.
    for (SplitPoint* p = &sp; p && steps <= MaxChain; p = p->parent.load(std::memory_order_relaxed), ++steps)
        if (p->best.load(std::memory_order_relaxed) >= p->beta) killPly = p->ply;
    if (killPly) {
        master.killedAt.store(killPly, std::memory_order_relaxed);
        master.available.store(false, std::memory_order_relaxed);
        master.stop.store(1, std::memory_order_relaxed);
    } else {
        master.killedAt.store(0, std::memory_order_relaxed);
        master.stop.store(workersStop.load(std::memory_order_seq_cst) ? 1 : 0, std::memory_order_relaxed);
    }
}
