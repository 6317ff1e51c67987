#pragma once
// Pawn structure: the static score of a pawn structure (a middlegame/endgame
// pair) and the facts other terms need (files without pawns, passed pawns,
// king shelter and pawn storm per king zone), computed once per structure and
// kept in a per-thread PawnHash. On top of the cached entry, passedPawnTerm
// scores what depends on pieces and kings as well, and probePawns blends both
// by game phase.
//
// Values are centipawns from White's point of view unless a side is named.
#include <cstddef>
#include <cstdint>

#include "board/board.h"

class Evaluator;

// King zones by king file: a-c 0, d-e 1, f-h 2.
constexpr int kingZoneOfFile(int file) { return file < 3 ? 0 : file < 5 ? 1 : 2; }

struct PawnSideInfo {
    uint8_t noPawnFiles;       // bit f set: no pawn of this side on file f (0xff: no pawns)
    uint8_t passedCount;       // 0..8
    uint8_t passedSquares[8];  // in the Board's pawn-list order; the first passedCount are valid
    uint8_t passedFiles;       // bit f set: a passed pawn stands on file f
    int8_t shelter[3];         // shelter of this side's own pawns, per king zone
    int8_t storm[3];           // storm of the opponent's pawns against this side, per king zone
};

// One pawn structure; 64 bytes so that an entry never straddles a cache line.
struct alignas(64) PawnEntry {
    uint32_t check;  // high 32 bits of the pawn key stored here
    int16_t mg;      // middlegame score, White minus Black
    int16_t eg;      // endgame score, White minus Black
    PawnSideInfo side[2];
};
static_assert(sizeof(PawnEntry) == 64, "a pawn entry fills one cache line");

// The per-thread table of pawn structures, indexed by the low word of the pawn
// key. Owns its block; not copyable.
class PawnHash {
public:
    PawnHash() = default;
    ~PawnHash() { release(); }
    PawnHash(const PawnHash&) = delete;
    PawnHash& operator=(const PawnHash&) = delete;

    // Sizes the table to the largest power of two not above `entries` (at
    // least 1) and empties it; a failed allocation is fatal.
    void resize(size_t entries);
    void release();

    PawnEntry* slot(uint64_t pawnKey) const { return table + (uint32_t(pawnKey) & mask); }
    // After a pawn move or capture the entry is often a cache miss.
    void prefetch(uint64_t pawnKey) const { __builtin_prefetch(slot(pawnKey)); }

    PawnEntry* table = nullptr;
    uint32_t entries = 0;
    uint32_t mask = 0;
    uint32_t hits = 0;
    uint32_t misses = 0;
    void* raw = nullptr;
};

// Makes the entry of the Board's pawn structure current (computing it on a
// miss) and returns the phase-blended pawn term.
int probePawns(Evaluator& e);
// Makes the entry current without scoring anything (the evaluation cache's hit path).
void makePawnEntryCurrent(Evaluator& e);
void computePawnEntry(Evaluator& e, PawnEntry& entry);
// The structure of one side: fills info and sets (not adds) mg and eg.
void pawnStructure(const Board& b, int side, PawnSideInfo& info, int& mg, int& eg);
// Dynamic value of the side's passed pawns (positive = good for it).
int passedPawnTerm(Evaluator& e, int side);
