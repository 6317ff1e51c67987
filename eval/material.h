#pragma once
// Material terms: the imbalance correction and the recognition of drawn and
// drawish material (scale factors out of 1024, exact draws, wrong rook pawns).
#include <cstdint>

#include "board/board.h"

struct PawnEntry;

// Material-imbalance correction, White's point of view.
int imbalance(const Board& b);

// The scale of the White-view sum s from the material alone (1024 = unscaled),
// or -1 when the material is an exact draw (the caller returns 0 at once).
int materialScale(const Board& b, int s);

// True when the stronger side's only winning try is a rook pawn whose corner
// the defending king holds (no bishop, or a bishop of the wrong colour).
bool rookPawnDraw(const Board& b, const PawnEntry& entry, int s);

// The scale of the special endings (rook against rook, opposite bishops), or
// -1 when the material is none of them.
int specialEndingScale(const Board& b);

// True when the material words alone rule out every drawish scale: whatever
// the sum s, materialScale is 1024, rookPawnDraw is false and
// specialEndingScale is -1.
bool plainMaterial(const Board& b);

// Colour of a square: (file + rank) mod 2.
constexpr int squareColour(int sq) { return (fileOf(sq) + rankOf(sq)) & 1; }
