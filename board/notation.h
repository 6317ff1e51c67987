#pragma once
// Move text: the display form written by moveToText (e2e4, e4xd5, e7e8=Q,
// g1f3+, O-O) and the tolerant reader parseMove, which accepts coordinate,
// SAN and display notation by matching the text against the legal moves.
#include "board/board.h"

// Writes the display form of m into out (at least 10 bytes).
void moveToText(const Board& b, char* out, Move m);
// Coordinate form with a lower-case promotion letter (e7e8q); "0000" for no move.
void moveToCoordinates(Move m, char* out);
// The legal move the text describes, with its check bits, or 0.
Move parseMove(Board& b, const char* text);
