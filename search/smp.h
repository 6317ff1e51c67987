#pragma once
// The parallel search: worker threads 1 to 7 beside the driver's main search
// thread 0, and split points through which they share nodes of the tree.
//
// A thread that has searched the first move of a node and finds idle threads
// turns the node into a split point: the remaining moves go into the record's
// list and are handed out one at a time (an atomic add on `next`) to the
// master and the threads that joined. A fail high ends the hand-out (`end`
// becomes 0) and kills every thread still working beneath the split point. A
// master that runs out of moves helps at split points below its own (with two
// threads at any split point of the other thread) until its helpers are done.
//
// Who writes what: a record's search arguments, path and list are written by
// its master before it publishes `state` 2 and 3 (release; the helpers read
// them after an acquire of `state`). alpha, best and bestMove change under the
// record's lock; `workers` and `next` by atomic adds. Which thread works where
// (`split`, `available`, `idleCount`) changes under the split lock; a thread's
// `killedAt` and the stop of a kill under the thread's own lock. Lock order:
// the split lock, then a record's lock, then a thread's lock.
//
// Workers sleep on a condition between searches and spin (with the pause
// instruction) while they wait for work during one. The object owns the
// workers' SearchThreads and all split points; the driver owns the object.
#include <atomic>
#include <cstdint>
#include <memory>

#include "board/board.h"
#include "platform/lock.h"
#include "platform/monitor.h"
#include "platform/thread.h"
#include "search/nodemove.h"
#include "search/thread.h"
#include "search/threadcount.h"

class MovePicker;

constexpr int SplitsPerThread = 8;

struct SplitPoint {
    Move list[MaxMoves + 1];  // moves left to search, ended by 0
    Move path[MaxPly];        // moves from the root to the split node (0 = null move)
    SpinLock lock;
    std::atomic<int> state{0};  // 1 claimed, 2 path written, 3 move list complete
    std::atomic<int> next{0};   // index of the next move to hand out
    std::atomic<int> end{0};    // end of the list; 0 after a fail high
    std::atomic<int> workers{0};
    SearchThread* master = nullptr;
    std::atomic<SplitPoint*> parent{nullptr};
    int captureEnd = 0;  // the moves of the captures stage end here
    int killerEnd = 0;   // the moves of the captures and killer stages end here
    int nodeType = 0, ply = 0, depth = 0, beta = 0;
    std::atomic<int> alpha{0}, best{0};
    std::atomic<Move> bestMove{0};
    int newDepth = 0, futilityBound = 0, threatSquare = -1;
    bool canReduce = false;
    Move lastMove = 0;
    int known = 0;  // the node's decisive bitbase score, or 0 (see BitbaseHold)
    MoveRules rules = SplitPointRules;
    int masterNodeType = 0;  // the node type the master's loop ended with
};

// A node of alphaBeta offering itself as a split point: its arguments and
// its state after the moves searched so far. After a split, best and
// bestMove hold the merged result, and nodeType, when the rules return it,
// the type the master's loop ended with.
struct SplitNode {
    int nodeType, ply, alpha, beta, depth;
    int best;
    Move bestMove;
    int newDepth, futilityBound, threatSquare;
    bool canReduce;
    Move lastMove;
    Move skipMove;  // the hash move already searched, or 0
    int known;      // the node's decisive bitbase score, or 0
    // Set by the split: how its loop took the moves (a split point's rules,
    // or the node's own when splits go alone).
    MoveRules rules = SplitPointRules;
};

class ParallelSearch {
public:
    ParallelSearch(SearchShared& shared, SearchThread& mainThread);
    ~ParallelSearch();
    ParallelSearch(const ParallelSearch&) = delete;
    ParallelSearch& operator=(const ParallelSearch&) = delete;

    // Runs n threads (clamped to 1 ... 8): creates the workers up to n - 1,
    // parks those above. Only while no search runs. Returns the count.
    int startWorkers(int n);
    int threadCount() const { return count.load(std::memory_order_relaxed); }
    SearchThread& thread(int i) { return *threads[i]; }

    // At search start, after thread 0 has its root position: the workers'
    // root copy, the split fields, the workers stop flag cleared. Then wake
    // the workers 1 ... threadCount - 1.
    void prepareWorkers();
    void wakeWorkers();
    // The workers stop flag and every thread's stop word.
    void raiseStops();
    // Returns when every worker sleeps between searches.
    void waitIdle();
    // Empties the pawn tables and evaluation caches of every thread, parked
    // ones too; only while no search runs.
    void clearCaches();

    // Searched nodes of all running threads: self's exact count plus the
    // others' as they last published them.
    uint64_t searchedNodes(const SearchThread& self) const;
    // The counters of every running thread summed; only while the workers sleep.
    SearchStats totals() const;

    // The split hook of alphaBeta: true when workers joined (or the split
    // went alone, below) and the node's remaining moves (current onwards,
    // then the picker's) have been searched.
    bool hasIdleThreads() const { return idleCount.load(std::memory_order_relaxed) > 0; }
    // Whether a node that may split should offer itself.
    bool wantsSplits() const { return hasIdleThreads() || splitsAlone_; }
    bool split(SearchThread& master, SplitNode& node, MovePicker& picker, Move* current);

    // The steps of the split machinery, public for the tests.
    bool trySplit(SearchThread& master, SplitPoint& sp);
    void splitSearch(SearchThread& t, SplitPoint& sp);
    void splitFailHigh(SearchThread& t, Move m, int score);
    void kill(SearchThread& w, SplitPoint& sp);
    void leaveSplit(SearchThread& t, SplitPoint& sp, SplitPoint* back);
    void waitForWork(SearchThread& master, SplitPoint& sp);
    void helpWhileWaiting(SearchThread& master, SplitPoint& sp);
    int idleThreads() const { return idleCount.load(std::memory_order_relaxed); }

    // For the tests that hold the split path against alphaBeta's own loop:
    // on one thread every node that may split does, through a split point no
    // worker joins, whose loop takes the moves by the node's own rules
    // (NodeLoopRules), so that the search is the one of a plain loop. The
    // driver then lets every node split. Only while no search runs.
    void setSplitsAlone(bool on) { splitsAlone_ = on; }
    bool splitsAlone() const { return splitsAlone_; }
    bool workersStopped() const { return workersStop.load(std::memory_order_relaxed); }

private:
    void workerLoop(int index);
    void workUntilStopped(SearchThread& t);
    void rederiveStop(SearchThread& master, SplitPoint& sp);
    void claimAlone(SearchThread& master, SplitPoint& sp);
    bool isBelow(const SplitPoint* s, const SplitPoint* ancestor) const;
    int replayPath(SearchThread& t, const SplitPoint& sp, int fromPly, UndoInfo* undo);
    void takeBackPath(SearchThread& t, const SplitPoint& sp, int made, int fromPly, const UndoInfo* undo);
    void setStop(SearchThread& t, bool on);

    SearchShared& shared;
    std::unique_ptr<SearchThread> owned[MaxThreads];  // the workers; slot 0 stays empty
    SearchThread* threads[MaxThreads] = {};
    std::unique_ptr<SplitPoint[]> splitPoints;
    SpinLock splitLock;
    std::atomic<int> idleCount{0};
    std::atomic<int> count{1};
    std::atomic<bool> workersStop{true};
    bool splitsAlone_ = false;
    Board rootCopy;

    // Sleeping between searches.
    Monitor monitor;
    bool go[MaxThreads] = {};
    bool idle[MaxThreads] = {};
    bool shutdown = false;
    Thread handles[MaxThreads];
};
