#pragma once
// One search as a front-end asks for it: how deep, how many nodes, whether it
// waits to be told to stop (pondering, analysis, "go infinite"), how its time
// is counted, and who hears its reports. The driver copies the request when
// the search is started and turns it into the search limits itself, so the
// front-ends never write the limits a running search reads.
#include <cstdint>

#include "board/types.h"
#include "search/limits.h"

class SearchListener;

// The deepest iteration a search makes; a request without a depth limit goes
// this deep, and the protocols' depth commands ask for no more.
constexpr int MaxIterationDepth = 120;

struct SearchRequest {
    int maxDepth = 0;          // deepest iteration; 0 means no limit
    // "go mate N": the search ends once a mate in at most mateMoves moves is
    // found for the side to move, or after an iteration of mateDepth(N)
    // plies; 0 means no such limit.
    int mateMoves = 0;
    uint64_t nodes = 0;        // searched nodes of all threads together; 0 means no limit
    bool infinite = false;     // runs until stopped (pondering, analysis, "go infinite")
    bool ponderEnabled = false;
    int movesOutOfBook = 0;    // own moves since the game left the book
    int multiPv = 1;           // best lines wanted at the root (1 to 64)

    SearchClock clock = SearchClock::fixed(5000);

    SearchListener* listener = nullptr;

    // The root searches only these moves ("go searchmoves"); a count below 0
    // means every legal move, 0 none (the search answers as in a position
    // without moves).
    int searchMoveCount = -1;
    Move searchMoves[MaxMoves];

    // The iteration that must find a mate in n moves: the mate itself takes
    // 2n - 1 plies, and two more leave room for the quiet moves that the
    // reductions and pruning of the last plies could otherwise hide.
    static constexpr int mateDepth(int n) { return 2 * n + 1; }
    // The most moves whose mate depth lies within the deepest iteration.
    static constexpr int MaxMateMoves = (MaxIterationDepth - 1) / 2;
    // The deepest iteration: maxDepth, and no deeper than the mate limit asks.
    int depthLimit() const;
    // Only these moves at the root (each a legal move of the root position).
    void restrictRoot(const Move* moves, int count);
    bool allowsAtRoot(Move m) const;

    // A fixed time per move (at least 1 ms).
    void setFixedTime(int ms) { clock = SearchClock::fixed(ms); }

    // Fills the limits for this search: the infinite mode, the node limit and
    // the five time levels.
    void applyTo(SearchLimits& limits) const;
};

static_assert(SearchRequest::mateDepth(SearchRequest::MaxMateMoves) <= MaxIterationDepth &&
              SearchRequest::mateDepth(SearchRequest::MaxMateMoves + 1) > MaxIterationDepth);
