#pragma once
// The search driver: iterative deepening over the root moves, the main search
// thread that runs it, and the report interface through which the front-ends
// learn of progress and of the final move.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/monitor.h"
#include "platform/thread.h"
#include "search/limits.h"
#include "search/request.h"
#include "search/search.h"
#include "search/smp.h"
#include "search/thread.h"

class TransTable;

class SearchListener {
public:
    virtual ~SearchListener() = default;
    // Once, when a search ends for any reason; called on the search thread.
    virtual void finished(int depth, int score, Move best) = 0;
    // A new best line at the root; read it with principalVariation().
    virtual void pvInfo(int depth, int score, Move first) = 0;
    // Before each root move is searched; moveNumber counts from 0.
    virtual void currentMove(int depth, int moveNumber, Move move) = 0;
    // With several lines wanted (SearchRequest::multiPv), after each
    // completed iteration; read them with lineCount() and line().
    virtual void linesInfo(int /*depth*/) {}
};

// One of the best lines at the root: its exact score and its moves, 0-ended.
struct RootLine {
    int score;
    Move moves[MaxPly];
};

struct RootMove {
    Move move;
    uint64_t sortKey;
    int score;
};

// Who owns which board: the game board belongs to the front-ends (see
// protocol/game.h); each search thread owns a board of its own. start()
// copies the game position and the request into the main search thread's
// board and limits at the call, so nothing outside the search ever writes a
// board or a limit that a search thread reads.
class SearchDriver {
public:
    explicit SearchDriver(TransTable& tt);
    ~SearchDriver();

    void boot();
    int setThreadCount(int n);
    int threadCount() const { return threads.load(std::memory_order_relaxed); }
    // With several threads a node of at least this depth may split (1 unless
    // a measurement asks otherwise).
    void setMinimumSplitDepth(int depth) { minimumSplitDepth.store(std::clamp(depth, 1, 128)); }
    // For tests: on one thread every node that may split goes through a split
    // point of its own (see ParallelSearch::setSplitsAlone).
    void setSplitsAlone(bool on) { smp->setSplitsAlone(on); }

    // Starts a search of root under request. With async the main search
    // thread runs it and start returns at once (after the previous search has
    // ended); otherwise it runs on the caller's thread and start returns when
    // it is over. Called on the search thread itself (from a listener's
    // finished), the new search is queued, with copies of root and request
    // taken now, and begins as soon as the ending one has returned.
    void start(const Board& root, const SearchRequest& request, bool async = true);
    // Stops the running search and a queued one (which then starts stopped
    // and ends at once, so every search started gets its finished), and waits
    // until both have ended. A listener's finished may still queue a new
    // search meanwhile; callers that must leave nothing running clear the
    // listener first.
    void stopAndWait();
    // Raises the stop flags of the running search and returns at once with
    // its number for waitForSearch; a search queued after it is not touched.
    uint64_t stopSearch();
    // Waits until the search of that number has ended.
    void waitForSearch(uint64_t number);
    // Stops everything: no listener, no queued search, nothing running.
    void stopAll();
    // The listener goes away: no report reaches it any more.
    void detach(SearchListener* gone);
    // The opponent played the expected move while pondering. A clock of
    // clockMs or more (>= 0) re-divides the time first.
    void ponderHit(int clockMs = -1);
    bool isSearching() const;

    // The transposition table; resizing or clearing it first stops the search.
    // Clearing also empties every thread's pawn table and evaluation cache.
    void resizeTable(size_t kilobytes);
    void clearTable();
    size_t tableKilobytes() const;
    size_t tableEntries() const;

    // Results and progress of the last (or running) search.
    Move bestMove() const { return bestMoveValue.load(std::memory_order_acquire); }
    int bestScore() const { return bestScoreValue.load(std::memory_order_acquire); }
    int iterationDepth() const { return iterationDepthValue.load(std::memory_order_acquire); }
    Move ponderMove() const;
    const Move* principalVariation() const { return pv; }
    // Summed over all search threads (the workers' as they last published them).
    uint64_t searchedNodes() const { return smp->searchedNodes(*mainThread); }
    int selDepth() const { return mainThread->selDepth; }
    const SearchStats& stats() const { return mainThread->stats; }
    // The counters of all threads summed, as the last search ended.
    const SearchStats& searchTotals() const { return totals; }
    int rootMoveCount() const { return rootCount.load(std::memory_order_acquire); }
    const RootMove* rootMoves() const { return roots; }
    // The best lines of the last completed iteration, best first, when more
    // than one was asked for (0 otherwise).
    static constexpr int MaxLines = 64;
    int lineCount() const { return completedLineCount; }
    const RootLine& line(int k) const { return completedLines[k]; }
    // Milliseconds since the search started, and its time levels.
    uint32_t elapsed() const { return limits.elapsed(); }
    const SearchLimits& searchLimits() const { return limits; }

private:
    void threadLoop();
    void think();
    int rootSearch(int alpha, int beta, int depth);
    int rootSearchLines(int alpha, int beta, int depth);
    void buildLine(Move first, Move* out);
    void buildRootMoves();
    void setPrincipalVariation(Move first);
    void newBestLine(Move r, int v, int d);
    void writePvToTable();
    // A node or time limit reached, or the search stopped: raises the search
    // stop flag and says whether it is raised.
    bool rootLimitReached();
    void raiseStops();
    void iterationLine(int score, const char* text);
    void logPvMoves();

    Board& rootBoard() { return mainThread->board; }
    void prepare(const SearchRequest& request);

    TransTable& tt;
    SearchLimits limits;
    std::atomic<int> maxDepth{0};
    // The request of the search that runs (or ran last): its root moves and
    // its mate limit. Written only while no search runs.
    SearchRequest current;
    std::atomic<SearchListener*> listener{nullptr};
    int multiPv = 1;
    // The best lines of the iteration being searched (the first `lines` root
    // moves, in this order) and of the last completed one.
    RootLine lines[MaxLines];
    RootLine completedLines[MaxLines];
    int completedLineCount = 0;
    SearchShared shared;
    std::unique_ptr<SearchThread> mainThread;
    std::unique_ptr<ParallelSearch> smp;  // the workers; destroyed before thread 0
    std::atomic<int> threads{1};
    std::atomic<int> minimumSplitDepth{1};
    bool booted = false;

    RootMove roots[MaxMoves];
    std::atomic<int> rootCount{0};
    Move pv[MaxPly];
    std::atomic<Move> bestMoveValue{0};
    std::atomic<int> bestScoreValue{0};
    std::atomic<int> iterationDepthValue{0};
    std::atomic<bool> searchStop{false};
    SearchStats totals{};

    // Hand-over between the input thread and the main search thread.
    mutable Monitor monitor;
    bool goRequested = false;
    bool restartRequested = false;
    bool queuedStopped = false;  // the queued search was stopped before it began
    // The queued search, copied when it was asked for.
    Board queuedRoot;
    SearchRequest queuedRequest;
    bool idle = false;
    bool shutdown = false;
    uint64_t startedSearches = 0, completedSearches = 0;
    std::thread::id searchThreadId;
    Thread worker;  // the main search thread
};
