#pragma once
// Reading the moves of a game being replayed: the move parseMove would give
// for the text, found without generating every legal move for the common
// forms of standard notation (piece moves and pawn moves with a whole
// destination square). Everything else (castling, coordinates, ambiguous or
// unusual texts) goes to parseMove itself, which also prints its messages.
#include "board/board.h"

// The legal move the text describes, with its check bits, or 0.
Move parseGameMove(Board& b, const char* text);
