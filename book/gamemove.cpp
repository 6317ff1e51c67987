/*
 * Decodes a move text into piece, origin hints and destination, then finds the move that fits.
 * readSan() splits the text, candidates() lists moves of that kind onto the destination without
 * testing whether they leave the king attacked, and parseGameMove() plays the fitting ones on the
 * board and takes them back to find out. A single legal match is the answer; otherwise parseMove()
 * decides, on the position as it was.
 */
#include "book/gamemove.h"

#include <cstring>

#include "board/movegen.h"
#include "board/notation.h"

namespace {

int pieceOfLetter(char c) {
    switch (c) {
    case 'N': return Knight;
    case 'B': return Bishop;
    case 'R': return Rook;
    case 'Q': return Queen;
    case 'K': return King;
    default: return NoPiece;
    }
}

bool isFile(char c) { return c >= 'a' && c <= 'h'; }
bool isRank(char c) { return c >= '1' && c <= '8'; }

// The standard-notation fields of a text; false for any other form.
struct San {
    int piece = Pawn;
    int fromFile = -1, fromRank = -1;
    int to = -1;
    int promotion = NoPiece;
};

bool readSan(const char* text, San& s) {
    size_t n = strlen(text);
    while (n > 0 && strchr("+#!?", text[n - 1])) --n;
    if (n < 2 || n > 7) return false;
    const char* p = text;
    const char* end = text + n;
    // Relies on NoPiece being 0 to fall through to the pawn forms. Piece letters are capitals, so
    // a leading "b" is a file.
    if (int piece = pieceOfLetter(*p)) {
        s.piece = piece;
        ++p;
        // [file][rank][x] file rank
        if (end - p == 2) {
        } else if (end - p >= 3) {
            // The destination is taken from the end, so what stands before it must be the hints:
            // "Nbd2" gives file b, "R1xa3" rank 1. "N1bd2" leaves the b unread and is refused.
            const char* dest = end - 2;
            const char* q = p;
            if (q < dest && isFile(*q)) s.fromFile = *q++ - 'a';
            if (q < dest && isRank(*q)) s.fromRank = *q++ - '1';
            if (q < dest && *q == 'x') ++q;
            if (q != dest) return false;
            p = dest;
        } else {
            return false;
        }
        if (!isFile(p[0]) || !isRank(p[1])) return false;
        s.to = (p[1] - '1') * 16 + (p[0] - 'a');
        return true;
    }
    // Pawn: file [x file] rank [[=] piece]
    if (!isFile(*p)) return false;
    int file = *p++ - 'a';
    if (p < end && *p == 'x') {
        if (end - p < 3 || !isFile(p[1])) return false;
        s.fromFile = file;
        file = p[1] - 'a';
        p += 2;
    }
    if (p >= end || !isRank(*p)) return false;
    s.to = (*p++ - '1') * 16 + file;
    if (p < end && *p == '=') ++p;
    if (p < end) {
        // In "e2e4" the second e is no piece letter, so coordinate moves are refused here and go
        // to parseMove().
        int promo = pieceOfLetter(*p++);
        if (promo == NoPiece || promo == King) return false;
        s.promotion = promo;
    }
    return p == end;
}

bool adjacent(int a, int b) {
    int df = fileOf(a) - fileOf(b), dr = rankOf(a) - rankOf(b);
    return a != b && df >= -1 && df <= 1 && dr >= -1 && dr <= 1;
}

// The candidate move words for the fields; the number written.
int candidates(const Board& b, const San& s, Move* out) {
    int us = int(b.sideToMove & 1);
    int own = colourBit(us);
    int target = b.at(s.to);
    if (target & own) return 0;
    int n = 0;
    if (s.piece == King) {
        int king = b.kingSquare(us);
        if (adjacent(king, s.to)) out[n++] = makeMove(king, s.to, target);
        return n;
    }
    if (s.piece != Pawn) {
        Move list[MaxMoves];
        Move* end = capturesOf(b, list, s.to);
        for (Move* it = list; it != end; ++it)
            if (pieceTypeOf(b.at(moveFrom(*it))) == s.piece) out[n++] = *it;
        return n;
    }
    int forward = pawnStep[us];
    bool lastRank = rankOf(s.to) == (us ? 0 : 7);
    if (s.promotion != NoPiece && !lastRank) return 0;
    Move promotion = lastRank ? promotionFlag(s.promotion != NoPiece ? s.promotion : Queen) : 0;
    auto isOwnPawn = [&](int sq) {
        // Off-board squares must be turned away before b.at() reads them.
        if (sq & 0x88) return false;
        int p = b.at(sq);
        return p && (p & own) && pieceTypeOf(p) == Pawn;
    };
    if (s.fromFile >= 0) {
        // For White's "exd5" the square behind d5 is d4, and one file towards e gives e4.
        int from = s.to - forward + (s.fromFile - fileOf(s.to));
        if (s.fromFile - fileOf(s.to) != 1 && s.fromFile - fileOf(s.to) != -1) return 0;
        if (!isOwnPawn(from)) return 0;
        if (target) {
            out[n++] = makeMove(from, s.to, target) | promotion;
        } else if (b.epSquare && s.to == b.epSquare) {
            // The captured pawn stands behind the empty destination, so it is read from there: d5
            // for White's "exd6".
            out[n++] = makeMove(from, s.to, b.at(s.to - forward), MoveEnPassant);
        }
        return n;
    }
    if (target) return 0;
    int one = s.to - forward;
    // A pawn directly behind the destination is the mover: for White's "e4" that is e3, and e2 is
    // tried when e3 is empty.
    if (isOwnPawn(one)) {
        out[n++] = makeMove(one, s.to) | promotion;
    } else if (!(one & 0x88) && b.at(one) == 0 && rankOf(s.to) == (us ? 4 : 3) && isOwnPawn(one - forward)) {
        out[n++] = makeMove(one - forward, s.to, 0, MoveDoublePush);
    }
    return n;
}

}  // namespace

Move parseGameMove(Board& b, const char* text) {
    San s;
    if (!text || !readSan(text, s)) return parseMove(b, text);
    // Large enough for king and pawn texts, which yield at most one candidate.
    Move list[16];
    Move many[MaxMoves];
    Move* words = list;
    int n;
    if (s.piece != Pawn && s.piece != King) {
        n = candidates(b, s, many);
        words = many;
    } else {
        n = candidates(b, s, list);
    }
    int us = int(b.sideToMove & 1);
    UndoInfo saved = b.undoInfo();
    Move found = 0;
    for (int i = 0; i < n; ++i) {
        Move m = words[i];
        if (s.fromFile >= 0 && s.piece != Pawn && fileOf(moveFrom(m)) != s.fromFile) continue;
        if (s.fromRank >= 0 && rankOf(moveFrom(m)) != s.fromRank) continue;
        Move r = doMove(b, m);
        if (!r) continue;
        // doMove() has passed the turn, so sideToMove is now the opponent, while us still names
        // the mover.
        bool legal = !isAttacked(b, b.sideToMove & 1, b.kingSquare(us));
        takeBack(b, m, saved);
        if (!legal) continue;
        if (found) return parseMove(b, text);  // ambiguous: parseMove reports it
        // Keeps r rather than m, as the word from doMove() carries the check bits the caller is
        // promised.
        found = r;
    }
    return found ? found : parseMove(b, text);
}
