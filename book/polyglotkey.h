#pragma once
// The Polyglot book key of a position: the XOR of one number per piece (by
// kind and square), per castling right, for the en-passant file when a pawn
// of the side to move stands beside the pawn that has just made its double
// step, and one more when White is to move.
//
// Index layout of PolyglotRandom:
//   0-767    64 * kind + 8 * row + file, rows and files from 0 at a1; kinds
//            0 black pawn, 1 white pawn, 2 black knight, 3 white knight,
//            4/5 bishops, 6/7 rooks, 8/9 queens, 10/11 kings
//   768-771  castling: White short, White long, Black short, Black long
//   772-779  en-passant file a-h
//   780      White to move
#include <cstdint>

class Board;

constexpr int PolyglotRandomCount = 781;
constexpr int PolyglotCastleBase = 768;
constexpr int PolyglotEnPassantBase = 772;
constexpr int PolyglotTurnIndex = 780;

extern const uint64_t PolyglotRandom[PolyglotRandomCount];

uint64_t polyglotKey(const Board& board);
