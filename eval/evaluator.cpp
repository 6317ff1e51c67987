/*
 * Turns the Board's position into a score for the side to move. evaluate answers from its cache
 * when the key matches; otherwise termSum adds the terms from White's view, and the sum is scaled,
 * given the tempo and stored. termSum has to run before the drawish-material tests, because it
 * points pawnEntry and materialNow at the entries those tests read.
 */
#include "eval/evaluator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "eval/material.h"
#include "eval/pieces.h"
#include "eval/race.h"

Evaluator::Evaluator(Board& b)
    : board(b), pawnEntry(nullptr), cache(static_cast<EvalCacheEntry*>(calloc(EvalCacheSize, sizeof(EvalCacheEntry)))),
      evalCount(0) {
    if (!cache) {
        fprintf(stderr, "failed to allocate %zu bytes for the evaluation cache\n", EvalCacheSize * sizeof(EvalCacheEntry));
        fflush(stderr);
        abort();
    }
    // A sleeping thread's size; the search gives a running thread its full table.
    pawnHash.resize(1);
    pawnEntry = pawnHash.table;
}

Evaluator::~Evaluator() { free(cache); }

void Evaluator::resetCounters() {
    evalCount = 0;
    pawnHash.hits = pawnHash.misses = 0;
}

void Evaluator::clearCache() { memset(static_cast<void*>(cache), 0, EvalCacheSize * sizeof(EvalCacheEntry)); }

void Evaluator::clearCaches() {
    clearCache();
    // resize frees the old block, so pawnEntry must be taken again or it would dangle. The
    // material cache needs no clearing: its entries follow from the two material words alone.
    pawnHash.resize(pawnHash.entries);
    pawnEntry = pawnHash.table;
}

const MaterialEntry& Evaluator::materialEntry() {
    const uint32_t W = board.material[White], B = board.material[Black];
    MaterialEntry& slot = materialCache[materialSlotOf(W, B)];
    if (slot.white != W || slot.black != B) [[unlikely]]
        slot = {W, B, int16_t(imbalance(board)), plainMaterial(board)};
    materialNow = &slot;
    return slot;
}

int termSum(Evaluator& e) {
    const Board& b = e.board;
    // The pawn term first: it makes the pawn entry current for the others.
    const int pawn = probePawns(e);
    const int ending = pawnevaluator(e);
    const int imb = e.materialEntry().imbalance;
    const int sidesW = sideTerms(e, White), sidesB = sideTerms(e, Black);
    const uint32_t W = b.material[White], B = b.material[Black];
    return PawnValue * (pawnCount(W) + materialPoints(W)) - PawnValue * (pawnCount(B) + materialPoints(B)) + imb +
           pawn + ending + sidesW - sidesB;
}

int evaluate(Evaluator& e) {
    const Board& b = e.board;
    ++e.evalCount;

    // Cache probe: the side to move enters the slot, so the key alone decides.
    EvalCacheEntry& slot = e.cache[Evaluator::slotOf(b)];
    if (e.useCache && slot.keyLow == uint32_t(b.key) && slot.keyHigh == uint32_t(b.key >> 32)) {
        // A hit leaves materialNow alone, so it may still belong to another position.
        makePawnEntryCurrent(e);
        return slot.score;
    }

    const int s = termSum(e);

    // Drawn and drawish material; exact draws are returned as they are.
    int scale = ScaleUnit;
    if (!e.materialNow->plain) {
        scale = materialScale(b, s);
        // Leaves before the store below: an exact draw gets no tempo and is worked out again at
        // each visit.
        if (scale < 0) return 0;
        if (rookPawnDraw(b, *e.pawnEntry, s)) return 0;
        // The special scale replaces the first one: rook against rook without pawns gets 64 from
        // materialScale, then 100 here.
        if (int special = specialEndingScale(b); special >= 0) scale = special;
    }

    const int t = b.sideToMove == White ? s : -s;
    // With s = 200, Black to move and scale 64, (-200 + 6) * 64 / 1024 gives -12; the division
    // drops the fraction.
    const int result = (t + Tempo) * scale / ScaleUnit;
    if (e.useCache) {
        slot.keyLow = uint32_t(b.key);
        slot.keyHigh = uint32_t(b.key >> 32);
        slot.score = result;
    }
    return result;
}
