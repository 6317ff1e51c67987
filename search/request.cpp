/*
 * Copies a request's settings into the search limits, merges its depth and mate limits into one
 * depth, and filters the root moves.
 */
#include "search/request.h"

#include <algorithm>

#include "search/limits.h"

void SearchRequest::applyTo(SearchLimits& limits) const {
    limits.infinite.store(infinite);
    limits.startClock();
    limits.nodeLimit.store(nodes);
    limits.ponderEnabled = ponderEnabled;
    limits.movesOutOfBook = movesOutOfBook;
    limits.setClock(clock);
}

int SearchRequest::depthLimit() const {
    int depth = maxDepth;
    if (mateMoves > 0) {
        int mate = mateDepth(std::min(mateMoves, MaxMateMoves));
        // With mateMoves 3 the mate depth is 7: it replaces a maxDepth of 0 or 10, while 5 stays.
        if (depth <= 0 || mate < depth) depth = mate;
    }
    return depth;
}

void SearchRequest::restrictRoot(const Move* moves, int count) {
    // A negative count becomes 0, which admits no move, not the unrestricted -1.
    searchMoveCount = std::clamp(count, 0, MaxMoves);
    std::copy(moves, moves + searchMoveCount, searchMoves);
}

bool SearchRequest::allowsAtRoot(Move m) const {
    if (searchMoveCount < 0) return true;
    for (int i = 0; i < searchMoveCount; ++i)
        if ((searchMoves[i] & MoveNormalMask) == (m & MoveNormalMask)) return true;
    return false;
}
