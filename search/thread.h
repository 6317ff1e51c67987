#pragma once
// The state one search thread owns: its board, its evaluator with pawn hash
// and cache, its killer tables, principal-variation table and counters.
// Nothing here is shared with other threads except the fields of the
// parallel search at the end (see search/smp.h): the stop word may be raised
// by any thread, the split fields change under the split lock or the
// thread's own lock.
#include <atomic>
#include <cstdint>

#include "board/board.h"
#include "platform/lock.h"
#include "eval/evaluator.h"
#include "search/killers.h"
#include "search/stats.h"

class TransTable;
class SearchLimits;
class ParallelSearch;
struct SplitPoint;

constexpr int MaxPly = 128;
static_assert(SearchPlyLimit < MaxPly, "the principal-variation table holds every ply of a search");

// Settings and shared structures read by every node.
struct SearchShared {
    TransTable& tt;
    SearchLimits& limits;
    int splitDepth = 128;
    int probeMen = 0, anywhereMen = 0, egbbPlyLimit = 2;  // no bitbases: never probed
    ParallelSearch* smp = nullptr;  // null: this thread searches alone
};

// A principal-variation line: move m followed by the child's line, 0-ended.
inline void prependToLine(Move* line, Move m, const Move* child) {
    line[0] = m;
    int i = 0;
    while (i < MaxPly - 2 && child[i]) {
        line[i + 1] = child[i];
        ++i;
    }
    line[i + 1] = 0;
}

struct SearchThread {
    explicit SearchThread(SearchShared& shared) : shared(shared), evaluator(board) {}

    SearchShared& shared;
    Board board;
    Evaluator evaluator;
    KillerTables killers;
    Move pvTable[MaxPly][MaxPly];
    SearchStats stats{};
    std::atomic<uint32_t> stop{0};
    int selDepth = 0;
    int index = 0;

    // The parallel search's part (search/smp.h).
    SpinLock lock;                             // guards killedAt and the stop of a kill
    std::atomic<SplitPoint*> split{nullptr};   // the split point worked at, or null
    std::atomic<int> killedAt{0};              // ply of the split point whose fail high stopped us
    std::atomic<bool> available{false};        // waiting for work, may be assigned
    SplitPoint* splitBase = nullptr;           // the thread's own split-point records
    int splitCount = 0;                        // of them in use on this thread's stack
    std::atomic<uint64_t> publishedNodes{0};   // searched nodes as last told the others

    void resetForSearch();
    bool stopped() const { return stop.load(std::memory_order_relaxed) != 0; }
};
