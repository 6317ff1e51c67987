#pragma once
// Move text: the display form written by moveToText (e2e4, e4xd5, e7e8=Q,
// g1f3+, O-O) and the tolerant reader parseMove, which accepts coordinate,
// SAN and display notation by matching the text against the legal moves.
#include "board/board.h"

// Writes the display form of m into out (at least 10 bytes).
void moveToText(const Board& b, char* out, Move m);
// Coordinate form with a lower-case promotion letter (e7e8q); "0000" for no move.
void moveToCoordinates(Move m, char* out);
// The same for a move of b's game: on a Chess960 board castling is written as
// the king taking its own rook (e1h1, b8a8).
void moveToCoordinates(const Board& b, Move m, char* out);
// What the coordinates of a game's castling need to know, in one word that a
// thread without the board may read: 0 in standard chess, else a Chess960
// mark and the squares of the four rights' rooks.
uint32_t castlingTextOf(const Board& b);
void moveToCoordinates(uint32_t castlingText, Move m, char* out);
// The legal move the text describes, with its check bits, or 0.
Move parseMove(Board& b, const char* text);
// Move text from a protocol (UCI move lists, xboard usermove and bare
// moves). Text that starts with two squares (e2e4) is coordinate text: after
// the squares it may hold only a promotion letter (q, r, b or n in either
// case), and only for a move that promotes. Other text is read as parseMove
// reads it (SAN with its suffixes, the display form).
Move parseProtocolMove(Board& b, const char* text);
// Whether text is coordinate text with anything but a lone promotion letter
// after its squares (e7e8qq, f7g8x, e2e4+).
bool isMalformedCoordinateMove(const char* text);
