#pragma once
// The position: a 0x88 cell array with off-board margins, piece lists indexed
// by PieceIndex, material words, position and pawn keys, castling rights, the
// en-passant square and the history of moves and keys.
//
// Cell 64 + sq holds square sq; every other cell holds OffBoard. A real square
// holds 0 when empty, else the PieceIndex of its occupant. A captured piece
// keeps its list entry with bit 7 set, so list walks skip it.
#include <cstdint>

#include "board/tables.h"
#include "board/types.h"

// Fields of the position before a move that the take-back restores.
struct UndoInfo {
    uint8_t epSquare;
    uint8_t castleRights;
    uint16_t lastIrreversible;
    uint64_t pawnKey;
};

class Board {
public:
    uint8_t squares[256];
    uint8_t pieceSquares[192];
    uint64_t key;  // without the side to move
    uint32_t sideToMove;
    uint32_t historyCount;
    uint32_t material[2];
    uint64_t pawnKey;
    uint16_t lastIrreversible;
    // The FEN's half-move clock: reversible plies played before the set-up
    // position. It counts toward the fifty-move rule until the first
    // irreversible move, and never toward repetitions (those plies are not in
    // the history).
    uint16_t setupClock;
    uint8_t castleRights;  // 1 K, 2 k, 4 Q, 8 q
    uint8_t epSquare;      // 0 = none
    // Castling as the set-up granted it. castleRookSquare holds each right's
    // rook by castleIndex (the king of a right stands on its own start square
    // while the right lasts). castleMasks keeps, by square, the rights that
    // survive a move leaving or entering it. castleAnywhere: some right's
    // king or rook stands off the standard squares, so the generators take
    // the general castling path. chess960: the position was read in Chess960
    // mode, whose FEN and move texts name castling by its rook.
    uint8_t castleRookSquare[4];
    bool castleAnywhere;
    bool chess960;
    uint8_t castleMasks[128];
    uint64_t keyHistory[HistorySize];
    Move moveHistory[HistorySize];
    uint8_t promotedPawns[16];
    uint32_t promotedCount;
    Move lastMove;   // the move that led here, or the pseudo move made up by setFen
    Move setupMove;  // the pseudo move of the set-up position (survives take-backs)

    Board() { clear(); }

    uint8_t* cells() { return squares + 64; }
    const uint8_t* cells() const { return squares + 64; }
    uint8_t& at(int sq) { return squares[64 + sq]; }
    uint8_t at(int sq) const { return squares[64 + sq]; }
    int kingSquare(int colour) const { return pieceSquares[colourBit(colour) | 4]; }

    void clear();
    void copyFrom(const Board& from);
    void compactPieceLists();

    // The check state of a game position: the last game move, or the set-up
    // position's pseudo move when no move has been played since.
    Move gameLastMove() const { return historyCount ? moveHistory[historyCount - 1] : setupMove; }

    // Keeps room for a search below a long game: when fewer than HistoryReserve
    // entries are left, drops the oldest entries that can no longer matter for
    // repetitions (those before the last irreversible move). Returns the number
    // of entries dropped; the caller shifts any array indexed by historyCount.
    static constexpr uint32_t HistoryReserve = 130;
    uint32_t rebaseHistory();
    bool historyFull() const { return historyCount + HistoryReserve >= HistorySize; }

    // No en-passant capture is possible any more (a null move, a pass).
    void clearEnPassant() {
        if (epSquare) {
            key ^= zobristAt(epSquare);
            epSquare = 0;
        }
    }

    // Reversible plies since the last irreversible move, for the fifty-move
    // rule: those in the history and, before the first irreversible move
    // since the set-up, the FEN's clock.
    int fiftyCount() const {
        return int(historyCount) - int(lastIrreversible) + (lastIrreversible ? 0 : int(setupClock));
    }

    // The rook a castling move word moves.
    int castleRookFrom(Move m) const { return castleRookSquare[castleIndexOf(m)]; }

    UndoInfo undoInfo() const { return {epSquare, castleRights, lastIrreversible, pawnKey}; }
    uint64_t computeKey() const;
    uint64_t computePawnKey() const;
};

// Reads a FEN; 1 on success, 0 on failure with a message printed. A refused
// FEN leaves the board exactly as it was. In Chess960 mode the castling field
// may name rooks by file (HAha) besides KQkq (the outermost rook of a side),
// and the king and rooks may stand anywhere on their back rank.
int setFen(Board& board, const char* fen, bool chess960 = false);

// The start position in the form the front-ends and the console set it up.
const char* startFen();

// Piece counts from a material word.
inline int pawnCount(uint32_t w) { return (w >> 8) & 15; }
inline int knightCount(uint32_t w) { return (w >> 12) & 15; }
inline int bishopCount(uint32_t w) { return (w >> 16) & 15; }
inline int rookCount(uint32_t w) { return (w >> 20) & 15; }
inline int queenCount(uint32_t w) { return (w >> 24) & 15; }
inline int pieceCount(uint32_t w) { return (w >> 28) & 15; }
inline int materialPoints(uint32_t w) { return w & 0xFF; }
