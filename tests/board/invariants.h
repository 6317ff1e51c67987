#pragma once
// Board consistency checks shared by the board tests and the fuzz targets
// (no test framework here). Each returns "" when all is well, else a
// description of the first fault found.
#include <cstdio>
#include <cstring>
#include <string>

#include "board/board.h"
#include "board/tables.h"
#include "board/types.h"

namespace boardcheck {

inline std::string hex(unsigned v) {
    char t[16];
    snprintf(t, sizeof t, "0x%02x", v);
    return t;
}

inline std::string squareName(int sq) {
    if (!onBoard(sq)) return hex(unsigned(sq));
    return {char('a' + fileOf(sq)), char('1' + rankOf(sq))};
}

// The invariants of a position: cells and lists agree, lists are contiguous up
// to their terminator, material words and keys match a count from scratch,
// one king per side, the margins hold OffBoard, rights and the en-passant
// square are consistent with the pieces.
inline std::string invariantFault(const Board& b) {
    // Cells: off-board cells hold OffBoard; occupied squares name a piece whose
    // list entry is that square.
    for (int cell = 0; cell < 256; ++cell) {
        int sq = cell - 64;
        bool real = sq >= 0 && sq < 128 && onBoard(sq);
        uint8_t v = b.squares[cell];
        if (!real) {
            if (v != OffBoard) return "off-board cell " + std::to_string(cell) + " holds " + hex(v);
            continue;
        }
        if (v == 0) continue;
        if (!(v & ColourMask) || (v & ColourMask) == ColourMask || !pieceTypeOf(v))
            return "square " + squareName(sq) + " holds no valid piece index: " + hex(v);
        if (b.pieceSquares[v] != sq)
            return "square " + squareName(sq) + " holds " + hex(v) + " whose list entry is " + hex(b.pieceSquares[v]);
    }
    if (b.pieceSquares[0] != 0) return "pieceSquares[0] is " + hex(b.pieceSquares[0]);
    for (int i = 1; i < 64; ++i)
        if (b.pieceSquares[i] != EndOfList) return "colourless list entry " + hex(i) + " in use";

    // Lists: entries from the base up to the terminator, nothing after it
    // within the type's block; every on-board entry is mirrored by its cell.
    uint32_t material[2] = {0, 0};
    uint64_t key = 0, pawnKey = 0;
    for (int c = 0; c < 2; ++c) {
        for (int type : {Pawn, Knight, King, Bishop, Rook, Queen}) {
            int base = colourBit(c) | slotBase[type];
            int end = base + slotCapacity[type];  // the terminator's last possible slot
            int i = base;
            for (; i <= end && b.pieceSquares[i] != EndOfList; ++i) {
                int sq = b.pieceSquares[i];
                if (sq & 0x88) continue;  // captured (or marked) entry
                if (b.at(sq) != i)
                    return "list entry " + hex(i) + " names " + squareName(sq) + " which holds " + hex(b.at(sq));
                material[c] += materialWordOf(i);
                key ^= pieceKey(i, sq);
                if (type == Pawn) pawnKey ^= pieceKey(i, sq);
            }
            if (i > end) return "list " + hex(base) + " has no terminator";
            for (; i <= end; ++i)
                if (b.pieceSquares[i] != EndOfList)
                    return "list " + hex(base) + " not contiguous: entry " + hex(i) + " after the terminator";
        }
        // Slots between the lists are never used.
        for (int slot : {0, 1, 2, 3, 5, 6, 7, 16, 17, 18, 19, 30, 31, 42, 53, 63})
            if (b.pieceSquares[colourBit(c) | slot] != EndOfList)
                return "unused slot " + hex(colourBit(c) | slot) + " in use";
        int king = b.pieceSquares[colourBit(c) | 4];
        if (king == EndOfList || (king & 0x88)) return std::string(c ? "black" : "white") + " king missing";
    }
    for (int c = 0; c < 2; ++c)
        if (material[c] != b.material[c])
            return std::string(c ? "black" : "white") + " material " + hex(b.material[c]) + ", pieces sum to " +
                   hex(material[c]);

    if (b.castleRights & ~15u) return "castle rights " + hex(b.castleRights);
    key ^= castleKey(b.castleRights);
    if (b.epSquare) key ^= zobristAt(b.epSquare);
    if (b.key != key) return "key differs from the key computed from the pieces";
    if (b.key != b.computeKey()) return "key differs from computeKey()";
    if (b.pawnKey != pawnKey || b.pawnKey != b.computePawnKey()) return "pawn key differs from a fresh count";
    if (b.sideToMove > 1) return "side to move " + std::to_string(b.sideToMove);

    // Castling rights need the king and the rook at home.
    struct Right {
        int bit, colour, king, rook;
    } rights[4] = {{1, White, 0x04, 0x07}, {4, White, 0x04, 0x00}, {2, Black, 0x74, 0x77}, {8, Black, 0x74, 0x70}};
    for (Right r : rights) {
        if (!(b.castleRights & r.bit)) continue;
        int index = __builtin_ctz(unsigned(r.bit));
        if (b.castleAnywhere) {
            // Chess960: the named rook at home, the king on its back rank on the rook's side.
            r.rook = b.castleRookSquare[index];
            r.king = b.kingSquare(r.colour);
            if (rankOf(r.king) != rankOf(r.rook) || rankOf(r.rook) != (r.colour == White ? 0 : 7) ||
                (r.rook < r.king) != ((index & 2) != 0))
                return "castle right " + std::to_string(r.bit) + " with its rook on the wrong side of the king";
        } else if (b.castleRookSquare[index] != r.rook) {
            return "castle right " + std::to_string(r.bit) + " names rook square " + squareName(b.castleRookSquare[index]);
        }
        int k = b.at(r.king), rook = b.at(r.rook);
        if (!k || colourOf(k) != r.colour || (k & ColourMask) == ColourMask || pieceTypeOf(k) != King ||
            !rook || colourOf(rook) != r.colour || pieceTypeOf(rook) != Rook)
            return "castle right " + std::to_string(r.bit) + " without king and rook at home";
    }

    // The en-passant square: passed over by an enemy pawn just now, empty
    // (with the square it came from), and a pawn of the mover can capture.
    if (int ep = b.epSquare) {
        int us = int(b.sideToMove), them = us ^ 1;
        if (!onBoard(ep) || rankOf(ep) != (us == White ? 5 : 2)) return "ep square " + squareName(ep) + " on a wrong rank";
        int pawnSq = ep - pawnStep[us];
        if (b.at(ep) || b.at(ep + pawnStep[us])) return "ep square or its origin occupied";
        if (kindFlags(b.at(pawnSq)) != (0x41 << them)) return "no enemy pawn in front of the ep square";
        if (kindFlags(b.at(pawnSq - 1)) != (0x41 << us) && kindFlags(b.at(pawnSq + 1)) != (0x41 << us))
            return "ep square without a capturing pawn";
    }
    if (b.historyCount >= uint32_t(HistorySize)) return "history count " + std::to_string(b.historyCount);
    if (b.lastIrreversible > b.historyCount) return "lastIrreversible beyond historyCount";
    return "";
}

// Compares two boards field by field (cells, lists, keys, material, rights,
// square fields, counters, the used part of the histories and the promotion
// stack, the last and set-up moves). "" when equal.
inline std::string boardDifference(const Board& a, const Board& b) {
    for (int i = 0; i < 256; ++i)
        if (a.squares[i] != b.squares[i])
            return "cell " + std::to_string(i) + " (" + squareName(i - 64) + "): " + hex(a.squares[i]) + " vs " +
                   hex(b.squares[i]);
    for (int i = 0; i < 192; ++i)
        if (a.pieceSquares[i] != b.pieceSquares[i])
            return "list entry " + hex(i) + ": " + hex(a.pieceSquares[i]) + " vs " + hex(b.pieceSquares[i]);
    if (a.key != b.key) return "key";
    if (a.pawnKey != b.pawnKey) return "pawn key";
    if (a.sideToMove != b.sideToMove) return "side to move";
    if (a.material[0] != b.material[0] || a.material[1] != b.material[1]) return "material";
    if (a.castleRights != b.castleRights) return "castle rights";
    if (a.epSquare != b.epSquare) return "ep square";
    if (a.historyCount != b.historyCount) return "history count";
    if (a.lastIrreversible != b.lastIrreversible) return "lastIrreversible";
    for (uint32_t i = 0; i < a.historyCount && i < uint32_t(HistorySize); ++i) {
        if (a.keyHistory[i] != b.keyHistory[i]) return "keyHistory[" + std::to_string(i) + "]";
        if (a.moveHistory[i] != b.moveHistory[i]) return "moveHistory[" + std::to_string(i) + "]";
    }
    if (a.promotedCount != b.promotedCount) return "promoted count";
    for (uint32_t i = 0; i < a.promotedCount && i < 16; ++i)
        if (a.promotedPawns[i] != b.promotedPawns[i]) return "promotedPawns[" + std::to_string(i) + "]";
    if (a.lastMove != b.lastMove) return "lastMove";
    if (a.setupMove != b.setupMove) return "setupMove";
    return "";
}

}  // namespace boardcheck
