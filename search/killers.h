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

struct KillerTables {
    static constexpr int Plies = 120;

    Move killers[Plies][2] = {};
    Move mateKillers[Plies] = {};
    Move quiesceKillers[Plies] = {};

    void clear() {
        memset(killers, 0, sizeof killers);
        memset(mateKillers, 0, sizeof mateKillers);
        memset(quiesceKillers, 0, sizeof quiesceKillers);
    }
};
