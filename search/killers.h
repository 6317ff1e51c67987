#pragma once
// The killer tables of one search thread: per ply two quiet moves that caused
// a cutoff, the move that last produced a mate score and the move that last
// failed high in the quiescence search. The search writes them (normalised
// with MoveNormalMask, so check, reduction and x-ray bits never matter in a
// comparison) and clears them at every search start; the move picker only
// reads them.
#include <cstring>

#include "board/types.h"

// A move word as the killers hold it, and as every move compared with them
// (or with a hash move) is taken.
constexpr Move normalised(Move m) { return m & MoveNormalMask; }

// No search goes deeper than this many plies from the root: from here on the
// quiescence search returns the static evaluation, and the killer tables hold
// the plies below it.
constexpr int SearchPlyLimit = 120;

struct KillerTables {
    Move killers[SearchPlyLimit][2] = {};
    Move mateKillers[SearchPlyLimit] = {};
    Move quiesceKillers[SearchPlyLimit] = {};

    void clear() {
        memset(killers, 0, sizeof killers);
        memset(mateKillers, 0, sizeof mateKillers);
        memset(quiesceKillers, 0, sizeof quiesceKillers);
    }
};
