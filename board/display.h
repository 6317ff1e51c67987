#pragma once
// The board picture, FEN output and the move-path counters perft and divide.
#include <cstdint>
#include <cstdio>

#include "board/board.h"

void printBoard(const Board& b, FILE* stream);
void writeFen(const Board& b, FILE* stream);
// FEN text into a buffer (at least 100 bytes); the same text writeFen prints.
// A Chess960 board writes X-FEN castling (K or Q for a side's outermost rook,
// else the rook's file), or with shredder every right by its rook's file (HAha).
void fenText(const Board& b, char* out, bool shredder = false);

// Number of legal move sequences of length depth (depth <= 1 counts the legal
// moves); `last` is the position's check state. The board is unchanged.
uint64_t perft(Board& b, int depth, Move last);
uint64_t perftReport(Board& b, int depth);
// The deepest count the move history can hold from b: every ply of a count
// makes one move into the history.
int perftDepthLimit(const Board& b);
// Whether a count of this depth may run on b; a negative depth, or one deeper
// than perftDepthLimit, is refused with a message on standard output.
bool perftDepthAccepted(const Board& b, long long depth);
// divide and perftBenchmark print nothing but the refusal for a depth that
// perftDepthAccepted refuses.
void divide(Board& b, int depth);
void perftBenchmark(Board& b, int maxDepth, int machineMhz);
