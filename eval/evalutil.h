#pragma once
// Small square and cell helpers shared by the evaluation terms.
#include "board/board.h"
#include "board/tables.h"

namespace evalutil {

// One rank toward the side's promotion rank.
constexpr int forward(int side) { return side == White ? 16 : -16; }
// Row of a square seen from the side (0 = its back rank).
constexpr int relativeRow(int side, int sq) { return side == White ? rankOf(sq) : 7 - rankOf(sq); }
// Relative rank 1..8 as the pawn tables count it.
constexpr int relativeRank(int side, int sq) { return relativeRow(side, sq) + 1; }

// The pawn tests on a pointer to a cell: the hot walks read the cells around a
// piece through a pointer to its own cell, so that each read is one
// instruction with a constant offset and no index arithmetic.
inline bool isPawnAt(const uint8_t* cell, int side) { return (kindFlags(*cell) & (KindWhitePawn << side)) != 0; }
inline bool anyPawnAt(const uint8_t* cell) { return (kindFlags(*cell) & (KindWhitePawn | KindBlackPawn)) != 0; }
inline bool isPawnOf(const Board& b, int sq, int side) { return isPawnAt(b.cells() + sq, side); }
inline bool isAnyPawn(const Board& b, int sq) { return anyPawnAt(b.cells() + sq); }
// Pawns of the side on the cells before and after a cell (the two diagonal
// neighbours of a rank step when cell is that step's square).
inline int pawnsBeside(const uint8_t* cell, int side) { return isPawnAt(cell - 1, side) + isPawnAt(cell + 1, side); }
// A real piece of the side (OffBoard carries both colour bits and is nobody's).
constexpr bool isPieceOf(int cell, int side) { return (cell & ColourMask) == colourBit(side); }
// A rook of the side: the cell's index lies among the side's rook slots.
inline bool isRookOf(int cell, int side) {
    return unsigned(cell - (colourBit(side) | slotBase[Rook])) < unsigned(slotCapacity[Rook]);
}
inline int typeOfCell(int cell) { return cell && cell != OffBoard ? pieceTypeOf(cell) : NoPiece; }

inline bool hasPieces(uint32_t materialWord) { return (materialWord & 0x0FFFF000u) != 0; }

// Bits set in a byte of files or ranks, from a table: the portable x86-64
// build has no population-count instruction, and the library call it would
// make instead showed in the evaluation's profile.
struct BitCounts {
    uint8_t n[256];
    constexpr BitCounts() : n() {
        for (int v = 0; v < 256; ++v) n[v] = uint8_t((v & 1) + n[v >> 1]);
    }
};
inline constexpr BitCounts bitCounts{};
constexpr int bitCount8(uint8_t v) { return bitCounts.n[v]; }

// The king distance of two squares from their 0x88 difference: one table
// read instead of comparing the file and rank differences.
struct Distances {
    uint8_t d[239];
    constexpr Distances() : d() {
        for (int dr = -7; dr <= 7; ++dr)
            for (int df = -7; df <= 7; ++df) {
                const int ar = dr < 0 ? -dr : dr, af = df < 0 ? -df : df;
                d[dr * 16 + df + 119] = uint8_t(ar > af ? ar : af);
            }
    }
};
inline constexpr Distances distances{};
inline int distance(int a, int b) { return distances.d[a - b + 119]; }

}  // namespace evalutil
