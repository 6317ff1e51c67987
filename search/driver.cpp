#include "search/driver.h"

#include <algorithm>
#include <cstring>

#include "board/movegen.h"
#include "board/notation.h"
#include "board/see.h"
#include "board/staged.h"
#include "egbb/egbb.h"
#include "eval/evaluator.h"
#include "foundation/logger.h"
#include "platform/thread.h"
#include "search/limits.h"
#include "search/log.h"
#include "search/tt.h"

SearchDriver::SearchDriver(TransTable& tt)
    : tt(tt),
      shared{tt, limits},
      mainThread(std::make_unique<SearchThread>(shared)),
      smp(std::make_unique<ParallelSearch>(shared, *mainThread)) {
    shared.smp = smp.get();
    memset(pv, 0, sizeof pv);
    memset(roots, 0, sizeof roots);
    for (auto& line : mainThread->pvTable) line[0] = 0;
}

SearchDriver::~SearchDriver() {
    if (!worker.joinable()) return;
    listener.store(nullptr);
    {
        // Set first: a search queued by a listener meanwhile is never started.
        auto lk = monitor.hold();
        shutdown = true;
    }
    stopAndWait();
    monitor.notifyAll();
    worker.join();
}

void SearchDriver::boot() {
    if (booted) {
        Logger::warning("already booted!\n");
        return;
    }
    booted = true;
    mainThread->evaluator.pawnHash.resize(65536);
    Logger::info("starting main search thread...\n");
    worker.start([this] { threadLoop(); });
    auto lk = monitor.hold();
    monitor.wait(lk, [this] { return idle; });
    lk.unlock();
    setThreadCount(threadCount());
}

// The workers change only while every one of them sleeps.
int SearchDriver::setThreadCount(int n) {
    n = boundedThreadCount(n);
    if (booted) {
        stopAndWait();
        smp->waitIdle();
        n = smp->startWorkers(n);
    }
    threads.store(n, std::memory_order_relaxed);
    return n;
}

// On the main search thread, which Thread started at a lower priority.
void SearchDriver::threadLoop() {
    auto lk = monitor.hold();
    searchThreadId = std::this_thread::get_id();
    for (;;) {
        Logger::debug("searchthread: sleep()\n");
        idle = true;
        monitor.notifyAll();
        monitor.wait(lk, [this] { return goRequested || shutdown; });
        if (shutdown) return;
        goRequested = false;
        idle = false;
        for (;;) {
            lk.unlock();
            Logger::debug("searchthread: awoke()\n");
            think();
            lk.lock();
            ++completedSearches;
            monitor.notifyAll();
            // A search queued by a listener (a ponder search started from finished)
            if (!restartRequested || shutdown) break;
            restartRequested = false;
            ++startedSearches;
            rootBoard().copyFrom(queuedRoot);
            prepare(queuedRequest);
            // Stopped while it waited: it ends at once and reports as usual.
            searchStop.store(queuedStopped, std::memory_order_relaxed);
            mainThread->stop.store(queuedStopped ? 1 : 0, std::memory_order_relaxed);
            queuedStopped = false;
        }
    }
}

// The request becomes the search's limits; only called while no search runs.
void SearchDriver::prepare(const SearchRequest& request) {
    current = request;
    maxDepth.store(request.depthLimit());
    multiPv = std::clamp(request.multiPv, 1, MaxLines);
    listener.store(request.listener, std::memory_order_release);
    request.applyTo(limits);
}

void SearchDriver::start(const Board& root, const SearchRequest& request, bool async) {
    auto lk = monitor.hold();
    if (worker.joinable() && std::this_thread::get_id() == searchThreadId) {
        if (shutdown) return;
        // Begins once the ending search has returned; its board and limits
        // are still in use until then.
        queuedRoot.copyFrom(root);
        queuedRequest = request;
        restartRequested = true;
        queuedStopped = false;
        return;
    }
    if (!async || !worker.joinable()) {
        monitor.wait(lk, [this] { return idle || !worker.joinable(); });
        ++startedSearches;
        rootBoard().copyFrom(root);
        prepare(request);
        searchStop.store(false, std::memory_order_relaxed);
        mainThread->stop.store(0, std::memory_order_relaxed);
        lk.unlock();
        think();
        lk.lock();
        ++completedSearches;
        monitor.notifyAll();
        return;
    }
    monitor.wait(lk, [this] { return idle; });
    rootBoard().copyFrom(root);
    prepare(request);
    idle = false;
    goRequested = true;
    ++startedSearches;
    // Cleared here and never by the search itself, so a stop that arrives
    // before the search thread has picked the search up is not lost.
    searchStop.store(false, std::memory_order_relaxed);
    mainThread->stop.store(0, std::memory_order_relaxed);
    monitor.notifyAll();
}

void SearchDriver::raiseStops() {
    searchStop.store(true, std::memory_order_seq_cst);
    mainThread->stop.store(1, std::memory_order_relaxed);
    smp->raiseStops();
}

void SearchDriver::stopAndWait() {
    if (worker.joinable() && std::this_thread::get_id() == searchThreadId) {
        // From a listener on the search thread: the ending search cannot be waited for here.
        auto lk = monitor.hold();
        restartRequested = false;
        raiseStops();
        return;
    }
    auto lk = monitor.hold();
    uint64_t target = startedSearches;
    if (restartRequested) {
        // The listener that queued the search counts it as started (WinBoard
        // is already pondering): it is not dropped but runs stopped, so its
        // finished still comes. Only at shutdown is it dropped.
        if (shutdown) {
            restartRequested = false;
        } else {
            queuedStopped = true;
            ++target;
        }
    }
    raiseStops();
    monitor.wait(lk, [&] { return completedSearches >= target; });
}

uint64_t SearchDriver::stopSearch() {
    auto lk = monitor.hold();
    raiseStops();
    return startedSearches;
}

void SearchDriver::waitForSearch(uint64_t number) {
    auto lk = monitor.hold();
    monitor.wait(lk, [&] { return completedSearches >= number; });
}

void SearchDriver::stopAll() {
    listener.store(nullptr);
    do stopAndWait();
    while (isSearching());
}

bool SearchDriver::isSearching() const {
    auto lk = monitor.hold();
    return completedSearches < startedSearches;
}

void SearchDriver::detach(SearchListener* gone) {
    SearchListener* expected = gone;
    listener.compare_exchange_strong(expected, nullptr);
}

void SearchDriver::resizeTable(size_t kilobytes) {
    stopAndWait();
    tt.resize(kilobytes);
}

void SearchDriver::clearTable() {
    stopAndWait();
    tt.clear();
    smp->clearCaches();
}

size_t SearchDriver::tableKilobytes() const { return tt.kilobytes(); }

size_t SearchDriver::tableEntries() const { return tt.entryCount(); }

void SearchDriver::ponderHit(int clockMs) {
    {
        // A ponder search that is queued but has not begun yet takes the hit
        // in its request, which becomes its limits when it begins.
        auto lk = monitor.hold();
        if (restartRequested) {
            queuedRequest.infinite = false;
            if (clockMs >= 0 && queuedRequest.clock.divided()) queuedRequest.clock.remainingMs = clockMs;
            return;
        }
        // Under the lock: no search queued meanwhile is filling the limits.
        if (clockMs >= 0) limits.reallocateTime(clockMs);
    }
    if (rootMoveCount() == 1 && iterationDepth() > 2) {
        Logger::info("ponderhit & single move!\n");
        stopAndWait();
        return;
    }
    limits.clearInfinite();
    if (limits.iterationTimeout()) raiseStops();
}

Move SearchDriver::ponderMove() const {
    if (bestScore() <= -MatedInTwoPlies) return 0;  // mated at once: no reply to ponder on
    if (!pv[0] || pv[0] != bestMove()) return 0;
    return pv[1];
}

bool SearchDriver::rootLimitReached() {
    if (limits.limitReached([this] { return searchedNodes(); }) || mainThread->stopped())
        searchStop.store(true, std::memory_order_relaxed);
    return searchStop.load(std::memory_order_relaxed);
}

void SearchDriver::buildRootMoves() {
    Board& b = rootBoard();
    Move last = b.gameLastMove();
    Move list[MaxMoves];
    Move* end;
    roots[0].move = 0;
    roots[0].score = (last & MoveCheckMask) ? -MateScore : 0;
    if (last & MoveCheckMask) {
        end = generateEvasions(b, list, last);
    } else {
        end = generateCaptures(b, list);
        end = generateQuietMoves(b, end);
        end = generateKingQuietMoves(b, end);
    }
    UndoInfo saved = b.undoInfo();
    int us = b.sideToMove;
    int king = b.kingSquare(us);
    int n = 0;
    for (Move* it = list; it != end; ++it) {
        Move m = *it;
        if (pieceTypeOf(b.at(moveFrom(m))) != King && leavesKingExposed(b, king, moveFrom(m), moveTo(m))) continue;
        Move r = doMove(b, m);
        if (!r) continue;
        takeBack(b, m, saved);
        if (!current.allowsAtRoot(r)) continue;
        int s = staticExchange(b, us, r);
        roots[n++] = {r, uint64_t(int64_t(s) + 1000), s};
    }
    // Bubble sort, descending by key; equal keys keep their order.
    for (int pass = 0; pass < n; ++pass)
        for (int j = 1; j < n; ++j)
            if (roots[j].sortKey > roots[j - 1].sortKey) std::swap(roots[j], roots[j - 1]);
    rootCount.store(n, std::memory_order_release);
    if (n) {
        bestMoveValue.store(roots[0].move, std::memory_order_release);
        bestScoreValue.store(roots[0].score, std::memory_order_release);
    } else {
        bestMoveValue.store(0, std::memory_order_release);
        bestScoreValue.store(roots[0].score, std::memory_order_release);
    }
}

// The line found below the root, kept only as far as each move is legal in
// its position, so no move of another position reaches the PV.
void SearchDriver::setPrincipalVariation(Move first) { buildLine(first, pv); }

// The line of root move `first`, from the table the search of it left in
// the main thread's PV table.
void SearchDriver::buildLine(Move first, Move* pv) {
    Board& b = rootBoard();
    Move made[MaxPly];
    UndoInfo undo[MaxPly];
    int k = 0;
    pv[0] = first;
    undo[0] = b.undoInfo();
    Move r = doMove(b, first);
    made[k++] = first;
    const Move* line = mainThread->pvTable[1];
    int i = 0;
    while (r && line[i] && k < MaxPly - 2) {
        Move m = line[i] & ~MoveCheckMask;
        if (!isLegalMove(b, m)) break;
        undo[k] = b.undoInfo();
        Move next = doMove(b, m & MoveNormalMask);
        if (!next) break;
        made[k++] = m & MoveNormalMask;
        pv[i + 1] = next;
        r = next;
        ++i;
    }
    pv[i + 1] = 0;
    while (k > 0) {
        --k;
        takeBack(b, made[k], undo[k]);
    }
}

void SearchDriver::writePvToTable() {
    Board& b = rootBoard();
    Move made[MaxPly];
    UndoInfo undo[MaxPly];
    int n = 0;
    int s = bestScore();
    int e = iterationDepth();
    for (int k = 0;; ++k) {
        Move m = pv[k];
        TtEntry entry;
        if (tt.probe(b, entry) && entry.bound == BoundExact && entry.depth > e) ++e;
        tt.remove(b);
        int stored = s > WinThreshold ? s + k : s < -WinThreshold ? s - k : s;
        tt.store(mainThread->stats, b, m, stored, e, BoundExact);
        if (!m || k >= MaxPly - 2) break;
        undo[n] = b.undoInfo();
        Move r = doMove(b, m & MoveNormalMask);
        if (!r) break;
        made[n++] = m & MoveNormalMask;
        --e;
        s = -s;
    }
    while (n > 0) {
        --n;
        takeBack(b, made[n], undo[n]);
    }
}

void SearchDriver::iterationLine(int score, const char* text) {
    IterationInfo info{iterationDepth(), mainThread->selDepth, limits.elapsed(), searchedNodes()};
    logIterationLine(info, score, text);
}

void SearchDriver::logPvMoves() {
    if (!Logger::enabled(Logger::Info)) return;
    char text[16];
    for (int i = 0; pv[i]; ++i) {
        moveToCoordinates(pv[i], text);
        Logger::info("%s ", text);
    }
    Logger::info("\n");
}

// Entry 0 holds a new best move r with score v: publish the line.
void SearchDriver::newBestLine(Move r, int v, int d) {
    bestMoveValue.store(roots[0].move, std::memory_order_release);
    bestScoreValue.store(v, std::memory_order_release);
    setPrincipalVariation(r);
    if (SearchListener* out = listener.load(std::memory_order_acquire)) out->pvInfo(iterationDepth(), v, r);
    iterationLine(v, "");
    logPvMoves();
    tt.store(mainThread->stats, rootBoard(), r, v, d, BoundLower);
}

int SearchDriver::rootSearch(int alpha, int beta, int d) {
    SearchThread& t = *mainThread;
    Board& b = t.board;
    const UndoInfo saved = b.undoInfo();
    SearchListener* out = listener.load(std::memory_order_acquire);
    char text[32];

    // The first move, full window
    Move m = roots[0].move;
    Move r = doMove(b, m);
    if (out) out->currentMove(iterationDepth(), 0, r);
    uint64_t before = searchedNodes();
    int v = -alphaBeta(t, 1, -beta, -alpha, d - 1, r, PvNode);
    takeBack(b, m, saved);
    if (rootLimitReached()) return 0;
    roots[0].score = v;
    roots[0].sortKey = searchedNodes() - before;
    newBestLine(r, v, d);
    limits.rootScore(v);
    int best = v;

    for (int i = 1; i < rootCount.load(std::memory_order_relaxed); ++i) {
        if (rootLimitReached()) return 0;
        m = roots[i].move;
        r = doMove(b, m);
        if (out) out->currentMove(iterationDepth(), i, r);
        before = searchedNodes();
        v = -alphaBeta(t, 1, -best - 1, -best, d - 1, r, CutNode);
        if (rootLimitReached()) {
            takeBack(b, m, saved);
            return 0;
        }
        if (v > best) {
            limits.rootFailHigh();
            snprintf(text, sizeof text, "++%i/%i ", i + 1, rootMoveCount());
            iterationLine(best, text);
            moveToCoordinates(r, text);
            Logger::info("%s\n", text);
            v = -alphaBeta(t, 1, -beta, -best, d - 1, r, PvNode);
            if (rootLimitReached()) {
                takeBack(b, m, saved);
                return 0;
            }
            if (v <= best) {
                iterationLine(best, "--");
                moveToCoordinates(r, text);
                Logger::info("%s\n", text);
            }
            limits.rootResolved();
        }
        takeBack(b, m, saved);
        roots[i].score = v;
        roots[i].sortKey = searchedNodes() - before;
        if (v > best) {
            std::swap(roots[0], roots[i]);
            newBestLine(r, v, d);
            best = v;
        }
    }
    tt.store(t.stats, b, roots[0].move, best, d, BoundExact);
    return best;
}

// The root search for several best lines. The first `want` moves are
// searched with the full window; each later move is tested against the
// score of the worst line kept, and one that beats it is searched again for
// its exact score and takes its place among the lines, which stay sorted.
int SearchDriver::rootSearchLines(int alpha, int beta, int d) {
    SearchThread& t = *mainThread;
    Board& b = t.board;
    const UndoInfo saved = b.undoInfo();
    SearchListener* out = listener.load(std::memory_order_acquire);
    const int n = rootCount.load(std::memory_order_relaxed);
    const int want = std::min(multiPv, n);
    for (int i = 0; i < n; ++i) {
        if (i > 0 && rootLimitReached()) return 0;
        Move m = roots[i].move;
        Move r = doMove(b, m);
        if (out) out->currentMove(iterationDepth(), i, r);
        uint64_t before = searchedNodes();
        int kept = std::min(i, want);  // lines found so far
        int bound = kept < want ? -MateScore : lines[want - 1].score;
        int v;
        if (kept < want) {
            v = -alphaBeta(t, 1, -beta, -alpha, d - 1, r, PvNode);
        } else {
            v = -alphaBeta(t, 1, -bound - 1, -bound, d - 1, r, CutNode);
            if (v > bound && !rootLimitReached()) v = -alphaBeta(t, 1, -beta, -bound, d - 1, r, PvNode);
        }
        if (rootLimitReached()) {
            takeBack(b, m, saved);
            return 0;
        }
        takeBack(b, m, saved);
        roots[i].score = v;
        roots[i].sortKey = searchedNodes() - before;
        if (kept == want && v <= bound) continue;
        // Its place among the lines: after every line that scores at least as much.
        int k = 0;
        while (k < kept && lines[k].score >= v) ++k;
        RootMove moved = roots[i];
        for (int j = i; j > k; --j) roots[j] = roots[j - 1];
        roots[k] = moved;
        int last = std::min(kept, want - 1);
        for (int j = last; j > k; --j) lines[j] = lines[j - 1];
        lines[k].score = v;
        buildLine(r, lines[k].moves);
        if (k == 0) {
            newBestLine(r, v, d);
            if (i == 0) limits.rootScore(v);
        }
    }
    tt.store(t.stats, b, roots[0].move, lines[0].score, d, BoundExact);
    completedLineCount = want;
    for (int k = 0; k < want; ++k) completedLines[k] = lines[k];
    return lines[0].score;
}

void SearchDriver::think() {
    SearchThread& t = *mainThread;
    // 1. Preparation
    if (maxDepth.load() < 1) maxDepth.store(MaxIterationDepth);
    iterationDepthValue.store(0, std::memory_order_release);
    limits.startClock();
    t.resetForSearch();
    // Bitbase limits: men besides the kings (none without bitbases).
    shared.probeMen = processEgbb().available() ? processEgbb().maxMen() - 2 : -1;
    shared.anywhereMen = processEgbb().available() ? processEgbb().ramMen() - 2 : -1;
    memset(pv, 0, sizeof pv);
    completedLineCount = 0;
    tt.newSearch();
    const int threadsRunning = smp->threadCount();
    shared.splitDepth = threadsRunning > 1 || smp->splitsAlone() ? minimumSplitDepth.load() : 128;
    if (threadsRunning > 1) {
        smp->waitIdle();
        smp->prepareWorkers();
        // A stop that came before the workers stop flag was cleared still holds.
        if (searchStop.load(std::memory_order_seq_cst)) smp->raiseStops();
        smp->wakeWorkers();
    }

    // 2-3. Root moves in exchange order
    buildRootMoves();
    // 4.
    Logger::info("eval=%i\n", evaluate(t.evaluator));

    // 5. Iterative deepening
    uint64_t previousNodes = 0;
    if (rootCount.load() > 0 && !searchStop.load(std::memory_order_relaxed)) {
        for (int d = 1;; ) {
            iterationDepthValue.store(d, std::memory_order_release);
            limits.setIteration(d);
            shared.egbbPlyLimit = std::max(2, 2 * d / 3);
            bool severalLines = multiPv > 1 && rootCount.load() > 1;
            if (severalLines)
                rootSearchLines(-MateScore, MateScore, d);
            else
                rootSearch(-MateScore, MateScore, d);
            if (!searchStop.load(std::memory_order_relaxed) || pv[0]) writePvToTable();
            if (severalLines && !searchStop.load(std::memory_order_relaxed))
                if (SearchListener* out = listener.load(std::memory_order_acquire)) out->linesInfo(d);
            int best = bestScore();
            limits.iterationDone(best);
            if (rootLimitReached()) {
                iterationLine(best, "stopped\n");
                break;
            }
            // "go mate N": a mate in at most N moves for the side to move
            int mateIn = std::min(current.mateMoves, SearchRequest::MaxMateMoves);
            if (mateIn > 0 && best >= MateScore - (2 * mateIn - 1)) {
                iterationLine(best, "mate found\n");
                break;
            }
            if (!limits.infinite.load(std::memory_order_relaxed)) {
                if (d + 1 >= MateScore - std::abs(best)) {
                    iterationLine(best, "(optimal)\n");
                    break;
                }
                // (A root the request chose itself is searched as deep as asked.)
                if (rootCount.load() == 1 && d > 1 && current.searchMoveCount < 0) {
                    iterationLine(best, "single move\n");
                    break;
                }
                if (limits.iterationTimeout()) {
                    iterationLine(best, "iteration timeout\n");
                    break;
                }
            }
            ++d;
            uint64_t nodes = searchedNodes();
            iterationLine(best, "ok");
            Logger::info("/%2.1f\n", previousNodes ? double(nodes) / double(previousNodes) : 1.0);
            previousNodes = nodes;
            if (d > maxDepth.load()) break;
            // Largest subtrees first after the best move (after the best
            // lines, which keep their order, when several are wanted)
            int n = rootCount.load();
            int first = severalLines ? std::min(multiPv, n) : 1;
            for (int pass = 1; pass < n; ++pass)
                for (int j = first + 1; j < n; ++j)
                    if (roots[j].sortKey > roots[j - 1].sortKey) std::swap(roots[j], roots[j - 1]);
        }
    }

    // 7. End
    raiseStops();
    // No worker touches the tables once the search has reported its move.
    smp->waitIdle();
    totals = smp->totals();
    if (SearchListener* out = listener.load(std::memory_order_acquire))
        out->finished(iterationDepth(), bestScore(), bestMove());
    if (Logger::level() <= 1) {
        SearchStats perThread[MaxThreads];
        for (int i = 0; i < threadsRunning; ++i) perThread[i] = smp->thread(i).stats;
        logStatistics(totals, perThread, threadsRunning, limits.elapsed(), tt.entryCount());
    }
}
