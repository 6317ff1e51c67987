#pragma once
// The static evaluation: one integer score in centipawns for the side to move.
// Each search thread owns one Evaluator bound to its Board; evaluators share
// nothing, so nothing here is locked.
//
// evaluate sums material, imbalance, the phase-blended pawn term, the pawn
// race, king safety and piece terms (all White's point of view), recognises
// drawn and drawish material, scales, adds the tempo and turns the score to
// the side to move. A small cache keyed by the position key catches repeated
// positions; the pawn entry is made current even on a cache hit, so callers
// can read pawn facts after any evaluate.
#include <cstdint>

#include "board/board.h"
#include "eval/pawns.h"

// 16 bytes: the position key as low and high word, and the score returned for it.
struct EvalCacheEntry {
    uint32_t keyLow;
    uint32_t keyHigh;
    int32_t score;
    uint32_t unused;
};

// What one pair of material words (White's, Black's) decides: the imbalance,
// and whether the material rules out every drawish scale (plainMaterial).
struct MaterialEntry {
    uint32_t white;
    uint32_t black;
    int16_t imbalance;
    bool plain;
};

constexpr int PawnValue = 100, KnightValue = 300, BishopValue = 300, RookValue = 500, QueenValue = 1000;
constexpr int Tempo = 6;
constexpr int ScaleUnit = 1024;  // 1024 = unscaled
// 256 KB per thread: in bench's searches it answers about 12% of the
// evaluations, against 6% for 1024 entries, and still fits the core's cache.
constexpr int EvalCacheSize = 16384;
// The imbalance and the drawish-material tests depend on the two material
// words alone, and a search meets few pairs of them: 512 entries (6 KB)
// answer nearly every evaluation without the material counts and tables.
constexpr int MaterialBits = 9;
constexpr int MaterialCacheSize = 1 << MaterialBits;

class Evaluator {
public:
    explicit Evaluator(Board& board);
    ~Evaluator();
    Evaluator(const Evaluator&) = delete;
    Evaluator& operator=(const Evaluator&) = delete;

    Board& board;
    PawnEntry* pawnEntry;  // the current pawn structure's entry
    PawnHash pawnHash;
    // EvalCacheSize entries in a block of zeroed pages of their own: the
    // threads that never evaluate (workers parked at start-up) keep none of
    // it resident.
    EvalCacheEntry* cache;
    uint32_t evalCount;
    // Zeroed, every entry is the bare kings' pair: imbalance 0, not plain.
    MaterialEntry materialCache[MaterialCacheSize] = {};
    const MaterialEntry* materialNow = materialCache;  // the current material pair's entry

    // Off: the evaluation cache is neither read nor written, so that every
    // evaluate computes its terms (benchmarks); the pawn and material tables
    // stay in use.
    bool useCache = true;
    // The passed-pawn promotion rule that lets a king two files beside the
    // pawn count only with Black to move. Tests switch it off to measure the
    // share of a score that depends on it.
    bool blackToMoveKingRule = true;

    // Zeroes evalCount and the pawn-hash hit and miss counters (each search start).
    void resetCounters();
    // Empties the evaluation cache.
    void clearCache();
    // Empties the evaluation cache and the pawn table (keeping its size).
    void clearCaches();
    // The search fetches a child's cache slot and pawn entry as soon as the
    // move is made, so that the evaluation finds them in the cache.
    void prefetch(const Board& b) const {
        __builtin_prefetch(&cache[slotOf(b)]);
        pawnHash.prefetch(b.pawnKey);
    }
    static uint32_t slotOf(const Board& b) { return (uint32_t(b.key) + b.sideToMove) & (EvalCacheSize - 1); }
    static uint32_t materialSlotOf(uint32_t white, uint32_t black) {
        return ((white * 0x9E3779B1u) ^ (black * 0x85EBCA77u)) >> (32 - MaterialBits);
    }
    // The entry of the Board's material pair, filled on a miss; makes it
    // current (materialNow) for the drawish-material tests after the terms.
    const MaterialEntry& materialEntry();
};

int evaluate(Evaluator& e);
// The White-view sum of all terms, before drawish material is scaled and the
// tempo and the side to move enter; makes the pawn and material entries current.
int termSum(Evaluator& e);
