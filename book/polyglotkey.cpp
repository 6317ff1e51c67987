#include "book/polyglotkey.h"

#include <initializer_list>

#include "board/board.h"
#include "board/tables.h"

namespace {

// Polyglot's kind number (before the colour is added) of each PieceType.
int kindBase(int type) {
    switch (type) {
    case Pawn: return 0;
    case Knight: return 2;
    case Bishop: return 4;
    case Rook: return 6;
    case Queen: return 8;
    case King: return 10;
    default: return -1;
    }
}

// The board's castling bits (1 K, 2 k, 4 Q, 8 q) in the key's order.
constexpr int CastleBits[4] = {1, 4, 2, 8};

// True when a pawn of the side to move stands beside the pawn that made the
// double step onto the square behind epSquare.
bool captureReady(const Board& b) {
    int ep = b.epSquare;
    if (!ep || !onBoard(ep)) return false;
    int us = int(b.sideToMove & 1);
    int pushed = us == White ? ep - 16 : ep + 16;
    for (int side : {-1, 1}) {
        int sq = pushed + side;
        if (!onBoard(sq) || rankOf(sq) != rankOf(pushed)) continue;
        int p = b.at(sq);
        if (p && colourOf(p) == us && pieceTypeOf(p) == Pawn) return true;
    }
    return false;
}

}  // namespace

uint64_t polyglotKey(const Board& b) {
    uint64_t key = 0;
    for (int rank = 0; rank < 8; ++rank)
        for (int file = 0; file < 8; ++file) {
            int p = b.at(makeSquare(file, rank));
            if (!p || p == OffBoard) continue;
            int kind = kindBase(pieceTypeOf(p));
            if (kind < 0) continue;
            kind += colourOf(p) == White ? 1 : 0;
            key ^= PolyglotRandom[64 * kind + 8 * rank + file];
        }
    for (int i = 0; i < 4; ++i)
        if (b.castleRights & CastleBits[i]) key ^= PolyglotRandom[PolyglotCastleBase + i];
    if (captureReady(b)) key ^= PolyglotRandom[PolyglotEnPassantBase + fileOf(b.epSquare)];
    if ((b.sideToMove & 1) == White) key ^= PolyglotRandom[PolyglotTurnIndex];
    return key;
}
