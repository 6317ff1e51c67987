#pragma once
// Attack tests, the two legal move generators and make/take back.
//
// Check information travels in the move word: doMove returns the move with
// MoveCheck and/or MoveDiscovered set, and the next generator reads the
// checking situation from that word. Pinned pieces are handled at generation
// time; only castling and en passant are left to doMove, which refuses them
// (returns 0) when illegal.
//
// The generators write into the caller's array of MaxMoves words: they may
// write one word past the last move they keep (a branch-free write).
#include "board/board.h"

bool isAttacked(const Board& b, int colour, int square);
// Whether moving the piece on `from` to `to` opens a line from an enemy
// slider onto the own king on `king`.
bool opensLineToKing(const Board& b, int king, int from, int to);
inline bool leavesKingExposed(const Board& b, int king, int from, int to) {
    // Called before every move the search makes: the piece rarely stands on a
    // line with its own king, and that test is inlined in the move loops;
    // the walk along the line is not.
    if (!(attackFlags(from - king) & KindLines)) [[likely]]
        return false;
    return opensLineToKing(b, king, from, to);
}
Move* capturesOf(const Board& b, Move* out, int square);
Move* generateMoves(Board& b, Move* out);
Move* generateEvasions(Board& b, Move* out, Move last);
// All legal-candidate moves of the position whose check state is `last`.
inline Move* generateAll(Board& b, Move* out, Move last) {
    return (last & MoveCheckMask) ? generateEvasions(b, out, last) : generateMoves(b, out);
}

// The number of legal moves in the position whose check state is `last`,
// counted by the same generators without making the moves (castling and en
// passant after the tests doMove makes): the last ply of perft.
uint64_t countMoves(Board& b, Move last);

Move doMove(Board& b, Move m);
// The two tests doMove makes before it plays a generated castling or en
// passant move (the king's path not attacked; no line opened onto the own
// king). enPassantLegal lifts the pawns for the test and puts them back.
bool castlingLegal(const Board& b, Move m);
// The pieces standing on the squares castling right `index` needs empty: all
// that its king and rook cross or land on, but for the two themselves (the
// right itself is not tested). Castling needs none.
int castleSpanPieces(const Board& b, int index);
inline bool castlePathEmpty(const Board& b, int index) { return castleSpanPieces(b, index) == 0; }
bool enPassantLegal(Board& b, Move m);

// The position key after the move as doMove would leave it for a plain move
// (castling rights and promotions not counted): the search fetches the
// child's table entry with it while it still decides about the move, since a
// table probe is a cache miss. Exact for most moves, a harmless hint otherwise.
inline uint64_t keyAfter(const Board& b, Move m) {
    int from = moveFrom(m), to = moveTo(m), p = b.at(from);
    uint64_t k = b.key ^ pieceKey(p, from) ^ pieceKey(p, to);
    if (int captured = moveCaptured(m)) k ^= pieceKey(captured, to);
    if (b.epSquare) k ^= zobristAt(b.epSquare);
    return k;
}
void takeBack(Board& b, Move m, const UndoInfo& saved);
void undoMove(Board& b, Move m);

// Plays a game move (a word carrying its check bits), keeping room in the
// history (the number of entries dropped by a re-base goes to *dropped);
// returns the word doMove returned (0 when refused or the history is full).
Move playGameMove(Board& b, Move m, uint32_t* dropped = nullptr);

// Whether m (its from, to and promotion) is a legal move in the position:
// one of the legal list that doMove accepts. The board is left as it was.
bool isLegalMove(Board& b, Move m);
// The number of legal moves in the position.
int countLegalMoves(Board& b);
