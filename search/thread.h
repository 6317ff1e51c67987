#pragma once
// The state one search thread owns: its board, its evaluator with pawn hash
// and cache, its killer tables, principal-variation table and counters.
// Nothing here is shared with other threads; the stop word may be raised by
// any thread.
#include <atomic>
#include <cstdint>

#include "board/board.h"
#include "eval/evaluator.h"
#include "search/killers.h"
#include "search/stats.h"

class TransTable;
class SearchLimits;

constexpr int MaxPly = 128;

// Settings and shared structures read by every node.
struct SearchShared {
    TransTable& tt;
    SearchLimits& limits;
    int splitDepth = 128;
    int probeMen = 0, anywhereMen = 0, egbbPlyLimit = 2;  // no bitbases: never probed
};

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

    void resetForSearch();
    bool stopped() const { return stop.load(std::memory_order_relaxed) != 0; }
};
