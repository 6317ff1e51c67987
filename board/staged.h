#pragma once
// Stage generators for the search's move picker, the move test for stored
// moves (hash moves, killers) and a ray test used when ordering captures.
//
// All generators are pseudo-legal and meant for a side that is not in check:
// pinned pieces are not removed, so the caller rejects a non-king move for
// which leavesKingExposed is true before calling doMove. King moves are always
// tested for attack here, and castling through an attacked square is left to
// doMove, as with the legal generators. Each writes into the caller's array
// and returns the end of what it wrote; the board is left unchanged. The
// quiet generator may write one word past the end it returns (a branch-free
// write), so the array needs room for MaxMoves words.
#include "board/board.h"

// En-passant captures, captures, and every promotion (capturing or not).
Move* generateCaptures(const Board& b, Move* out);
// Castling, non-capturing knight, bishop, rook and queen moves, and the pawn
// pushes that do not promote. No king steps.
Move* generateQuietMoves(const Board& b, Move* out);
// King steps to empty squares the opponent does not attack.
Move* generateKingQuietMoves(const Board& b, Move* out);
// Quiet moves of a piece standing between an own slider and the enemy king
// that leave the line. doMove flags them with MoveDiscovered.
Move* generateDiscoveredChecks(const Board& b, Move* out);
// Quiet moves after which the moved piece attacks the enemy king (MoveCheck),
// or would attack it through exactly one rook or queen (bishop) or one queen
// (rook), flagged MoveXray instead.
Move* generateDirectChecks(const Board& b, Move* out);

// Whether a stored move word can be played here: the piece is there, the
// target holds what the word says it captures, the geometry fits and no pin
// along the own king's lines is broken. Castling through attacked squares and
// en passant exposing the king are left to doMove; whether the move answers a
// check is not tested.
bool isMove(const Board& b, Move m);

// isMove, and for en passant also the pin of the capturing pawn along the line
// through its from-square: what a stored move must pass before it is played,
// isMove(b, m) followed by leavesKingExposed for a non-king move, with the pin
// tested once. (isMove tests the pin of every other move already; en passant
// exposing the king along the pawns' rank is still left to doMove.)
bool isPlayableMove(const Board& b, Move m);

// For the side to move: would an own slider behind `via` attack `target` once
// the piece on `via` goes to `to`? False unless target and via share a line and
// `to` leaves the ray from target through via.
bool discoveredAttack(const Board& b, int target, int via, int to);
