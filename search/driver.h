#pragma once
// The search driver: iterative deepening over the root moves, the main search
// thread that runs it, and the report interface through which the front-ends
// learn of progress and of the final move.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "search/search.h"
#include "search/thread.h"

class TransTable;
class SearchLimits;

class SearchListener {
public:
    virtual ~SearchListener() = default;
    // Once, when a search ends for any reason; called on the search thread.
    virtual void finished(int depth, int score, Move best) = 0;
    // A new best line at the root; read it with principalVariation().
    virtual void pvInfo(int depth, int score, Move first) = 0;
    // Before each root move is searched; moveNumber counts from 0.
    virtual void currentMove(int depth, int moveNumber, Move move) = 0;
};

struct RootMove {
    Move move;
    uint64_t sortKey;
    int score;
};

class SearchDriver {
public:
    SearchDriver(TransTable& tt, SearchLimits& limits);
    ~SearchDriver();

    void boot();
    int setThreadCount(int n);
    int threadCount() const { return threads.load(std::memory_order_relaxed); }

    // Starts a search of rootBoard(). With async the main search thread runs
    // it and start returns at once (after the previous search has ended).
    // Called on the search thread itself (from a listener's finished), the
    // new search is queued and begins as soon as the ending one has returned.
    void start(bool async);
    // Stops the running search, cancels a queued one, and waits until the
    // search that was running has ended. A listener's finished may still
    // queue a new search meanwhile (WinBoard's pondering after "?"); callers
    // that must leave nothing running clear the listener first.
    void stopAndWait();
    // Stops everything: no listener, no queued search, nothing running.
    void stopAll();
    // The opponent played the expected move while pondering.
    void ponderHit();
    bool isSearching() const;

    Board& rootBoard() { return mainThread->board; }
    SearchThread& rootThread() { return *mainThread; }
    Move bestMove() const { return bestMoveValue.load(std::memory_order_acquire); }
    int bestScore() const { return bestScoreValue.load(std::memory_order_acquire); }
    int iterationDepth() const { return iterationDepthValue.load(std::memory_order_acquire); }
    Move ponderMove() const;
    const Move* principalVariation() const { return pv; }
    uint64_t searchedNodes() const { return mainThread->stats.searched(); }
    int selDepth() const { return mainThread->selDepth; }
    const SearchStats& stats() const { return mainThread->stats; }
    int rootMoveCount() const { return rootCount.load(std::memory_order_acquire); }
    const RootMove* rootMoves() const { return roots; }

    std::atomic<int> maxDepth{0};
    std::atomic<SearchListener*> listener{nullptr};
    TransTable& tt;
    SearchLimits& limits;

private:
    void threadLoop();
    void think();
    int rootSearch(int alpha, int beta, int depth);
    void buildRootMoves();
    void setPrincipalVariation(Move first);
    void newBestLine(Move r, int v, int d);
    void writePvToTable();
    bool rootLimitReached();
    void raiseStops();
    void iterationLine(int score, const char* text);
    void logPvMoves();

    SearchShared shared;
    std::unique_ptr<SearchThread> mainThread;
    std::atomic<int> threads{1};
    bool booted = false;

    RootMove roots[MaxMoves];
    std::atomic<int> rootCount{0};
    Move pv[MaxPly];
    std::atomic<Move> bestMoveValue{0};
    std::atomic<int> bestScoreValue{0};
    std::atomic<int> iterationDepthValue{0};
    std::atomic<bool> searchStop{false};

    // Hand-over between the input thread and the main search thread.
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool goRequested = false;
    bool restartRequested = false;
    bool idle = false;
    bool shutdown = false;
    uint64_t startedSearches = 0, completedSearches = 0;
    std::thread::id searchThreadId;
    std::thread worker;
};
