/*
 * Turns move words into display or coordinate text, and text back into a legal move. Writing needs
 * only the move word, except that Chess960 castling also needs the rook squares packed by
 * castlingTextOf. Reading gathers constraints from the text, filters the generated moves by them,
 * and plays and takes back each match on the caller's board, so no other thread may use that board
 * meanwhile. parseProtocolMove wraps this reader with stricter rules for text that starts with two
 * squares.
 */
#include "board/notation.h"

#include <cstdio>
#include <cstring>

#include "board/movegen.h"

namespace {
constexpr const char* PromotionLetters = "  N  BRQ";  // by PieceType
char upperLetterOf(int type) { return "?PNK?BRQ"[type & 7]; }
}  // namespace

// The longest result is a capturing promotion with both check marks, such as e7xd8=Q++: nine
// characters and the terminator, ten bytes.
void moveToText(const Board&, char* out, Move m) {
    if (!m) {
        strcpy(out, "%");
        return;
    }
    if (m & MoveCastle) {
        strcpy(out, fileOf(moveTo(m)) == 6 ? "O-O" : "O-O-O");
        return;
    }
    int from = moveFrom(m), to = moveTo(m);
    char* p = out;
    *p++ = char('a' + fileOf(from));
    *p++ = char('1' + rankOf(from));
    if (moveCaptured(m)) *p++ = 'x';
    *p++ = char('a' + fileOf(to));
    *p++ = char('1' + rankOf(to));
    if (int promo = movePromotion(m)) {
        *p++ = '=';
        *p++ = PromotionLetters[promo];
    }
    if (m & MoveCheck) *p++ = '+';
    if (m & MoveDiscovered) *p++ = '+';
    *p = 0;
}

void moveToCoordinates(Move m, char* out) {
    if (!m) {
        strcpy(out, "0000");
        return;
    }
    int from = moveFrom(m), to = moveTo(m);
    char* p = out;
    *p++ = char('a' + fileOf(from));
    *p++ = char('1' + rankOf(from));
    *p++ = char('a' + fileOf(to));
    *p++ = char('1' + rankOf(to));
    // Setting bit 0x20 turns an ASCII capital into its small letter, Q into q.
    if (int promo = movePromotion(m)) *p++ = char(PromotionLetters[promo] | 0x20);
    *p = 0;
}

uint32_t castlingTextOf(const Board& b) {
    if (!b.chess960) return 0;
    // Bit 31 keeps the word nonzero on a Chess960 board whatever the squares are; the four squares
    // take seven bits each, in bits 0 to 27.
    uint32_t text = 1u << 31;
    for (int i = 0; i < 4; ++i) text |= uint32_t(b.castleRookSquare[i]) << (7 * i);
    return text;
}

void moveToCoordinates(uint32_t castlingText, Move m, char* out) {
    // The rebuilt word has the rook's square as its target and no castle flag; with castlingText 0
    // the king's own target is written, as in e1g1.
    if (castlingText && (m & MoveCastle)) m = makeMove(moveFrom(m), int(castlingText >> (7 * castleIndexOf(m))) & 0x77);
    moveToCoordinates(m, out);
}

void moveToCoordinates(const Board& b, Move m, char* out) { moveToCoordinates(castlingTextOf(b), m, out); }

Move parseMove(Board& b, const char* text) {
    if (!text || text[0] == '%') return 0;
    int toFile = -1, toRank = -1, fromFile = -1, fromRank = -1;
    char piece = 0, promotion = 0;
    int castles = 0;
    int len = int(strlen(text));
    // A final b would otherwise be read as a file: in e7e8b it must be the bishop, not the
    // destination file.
    bool bishopPromotionSuffix = len >= 5 && text[0] >= 'a' && text[0] <= 'h' && text[len - 1] == 'b';

    // Reading from the right meets the destination before the origin, so in Nbd2 the d is the
    // target file and the b narrows the from-square.
    for (int i = len - 1; i >= 0; --i) {
        char ch = text[i];
        if (ch >= 'a' && ch <= 'h' && !(i == len - 1 && bishopPromotionSuffix)) {
            if (toFile < 0)
                toFile = ch - 'a';
            else if (fromFile < 0)
                fromFile = ch - 'a';
            else
                return 0;  // a third file letter
        } else if (ch >= '1' && ch <= '8') {
            if (toRank < 0)
                toRank = ch - '1';
            else if (fromRank < 0)
                fromRank = ch - '1';
            else
                return 0;  // a third rank digit
        } else if (strchr("\t\n\r !#+-=?x", ch)) {
            // ignored
        } else if (ch == 'b' || strchr("BNQRnqr", ch)) {
            char upper = char(ch & ~0x20);
            // With no file read yet, the letter stands right of the destination, so it is a
            // promotion and the mover a pawn.
            if (toFile < 0) {
                promotion = upper;
                piece = 'P';
            } else {
                piece = upper;
            }
        } else if (ch == 'K' || ch == 'P') {
            piece = ch;
        } else if (ch == 'O' || ch == 'o') {
            ++castles;
        } else {
            printf("illegal char in move %s: %i\n", text, int(ch));
            return 0;
        }
    }

    int castleFile = -1;
    if (piece) {
        if (toFile < 0 || toRank < 0) return 0;
    } else if (castles) {
        if (castles == 2)
            castleFile = 6;
        else if (castles == 3)
            castleFile = 2;
        else
            return 0;
        piece = 'K';
    } else if (!(toFile >= 0 && toRank >= 0 && fromFile >= 0 && fromRank >= 0)) {
        // Without a piece letter or both full squares the mover is a pawn, as in e4 or ed; with
        // both squares given, piece stays 0 and any type matches.
        piece = 'P';
        bool wholeDestination = toFile >= 0 && toRank >= 0;
        bool files = fromFile >= 0 && toFile >= 0;
        if (!wholeDestination && !files) return 0;
    }

    Move list[MaxMoves];
    Move* end = generateAll(b, list, b.gameLastMove());
    // One snapshot serves every trial, since each take-back returns to this same position.
    UndoInfo saved = b.undoInfo();
    Move found = 0;
    char first[16], second[16];
    for (Move* it = list; it != end; ++it) {
        Move m = *it;
        int from = moveFrom(m), to = moveTo(m);
        if (piece && upperLetterOf(pieceTypeOf(b.at(from))) != piece) continue;
        if (int promo = movePromotion(m)) {
            // A promotion without a letter means a queen; this also keeps the four promotion words
            // of one pawn move from counting as ambiguous.
            char want = promotion ? promotion : 'Q';
            if (PromotionLetters[promo] != want) continue;
        }
        auto reaches = [&](int sq) {
            return (toFile < 0 || fileOf(sq) == toFile) && (toRank < 0 || rankOf(sq) == toRank);
        };
        // Chess960 text names a castling by the king taking its own rook; a
        // king's move of two or more files is read as castling too.
        bool target = reaches(to);
        if (b.chess960 && (m & MoveCastle) && !castles) {
            // A castling king that moves one file, f1 to g1, shares its squares with a plain king
            // step, so that text is left to the step.
            int files = fileOf(to) - fileOf(from);
            target = reaches(b.castleRookFrom(m)) || ((files >= 2 || files <= -2) && target);
        }
        if (!target) continue;
        if (fromFile >= 0 && fileOf(from) != fromFile) continue;
        if (fromRank >= 0 && rankOf(from) != fromRank) continue;
        if (castles && (!(m & MoveCastle) || fileOf(to) != castleFile)) continue;
        // Only moves that doMove accepts count towards ambiguity, and its returned word is kept
        // because it carries the check bits.
        Move r = doMove(b, m);
        if (!r) continue;
        takeBack(b, m, saved);
        if (found) {
            moveToText(b, first, found);
            moveToText(b, second, r);
            fprintf(stderr, "ambiguous move: %s _and_ %s\n", first, second);
            return 0;
        }
        found = r;
    }
    return found;
}

namespace {
bool isFileChar(char c) { return c >= 'a' && c <= 'h'; }
bool isRankChar(char c) { return c >= '1' && c <= '8'; }
// The tests stop at the first mismatch, so a shorter text ends at its terminator and is not read
// beyond it.
bool startsWithSquares(const char* t) {
    return isFileChar(t[0]) && isRankChar(t[1]) && isFileChar(t[2]) && isRankChar(t[3]);
}
}  // namespace

bool isMalformedCoordinateMove(const char* text) {
    if (!text || !startsWithSquares(text) || !text[4]) return false;
    return text[5] || !strchr("qrbnQRBN", text[4]);
}

Move parseProtocolMove(Board& b, const char* text) {
    if (!text || isMalformedCoordinateMove(text)) return 0;
    Move m = parseMove(b, text);
    // A promotion letter on a move that does not promote (e2e4q).
    if (m && startsWithSquares(text) && text[4] && !movePromotion(m)) return 0;
    return m;
}
