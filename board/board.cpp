/*
 * Sets up, copies and re-indexes a chess position, and builds one from FEN text. setFen works in
 * stages on a scratch board: placement, side to move, castling, en passant, clocks and last the
 * check state, because later stages read what earlier ones stored. Cells and piece lists refer to
 * each other, so addPiece and compactPieceLists write both sides of that link together. The FEN
 * reader grows the two keys by XOR piece by piece, and computeKey and computePawnKey derive the
 * same values from finished lists.
 */
#include "board/board.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "board/movegen.h"
#include "board/notation.h"
#include "foundation/logger.h"

void Board::clear() {
    // The whole array becomes margin first and only the 64 real squares are then opened as empty.
    // Rays and neighbour lookups may therefore step off the edge and still read a defined cell.
    memset(squares, OffBoard, sizeof squares);
    for (int sq = 0; sq < 128; ++sq)
        if (onBoard(sq)) squares[64 + sq] = 0;
    memset(pieceSquares, EndOfList, sizeof pieceSquares);
    pieceSquares[0] = 0;
    key = pawnKey = 0;
    sideToMove = historyCount = 0;
    material[0] = material[1] = 0;
    lastIrreversible = 0;
    setupClock = 0;
    castleRights = epSquare = 0;
    // Bit 0 of the index is the colour and bit 1 the wing, so 0 to 3 give h1, h8, a1 and a8.
    // Standard castling relies on these defaults, since only the Chess960 reader overwrites them.
    for (int i = 0; i < 4; ++i) castleRookSquare[i] = uint8_t(makeSquare(i & 2 ? 0 : 7, i & 1 ? 7 : 0));
    castleAnywhere = chess960 = false;
    // 0x0F lets all four rights survive on every square; setFen later clears bits only on the
    // squares of kings and rooks that hold a right.
    memset(castleMasks, 0x0F, sizeof castleMasks);
    promotedCount = 0;
    lastMove = setupMove = 0;
    keyHistory[0] = 0;
    moveHistory[0] = 0;
}

void Board::copyFrom(const Board& from) {
    memcpy(squares, from.squares, sizeof squares);
    memcpy(pieceSquares, from.pieceSquares, sizeof pieceSquares);
    key = from.key;
    sideToMove = from.sideToMove;
    historyCount = from.historyCount;
    material[0] = from.material[0];
    material[1] = from.material[1];
    pawnKey = from.pawnKey;
    lastIrreversible = from.lastIrreversible;
    setupClock = from.setupClock;
    castleRights = from.castleRights;
    epSquare = from.epSquare;
    memcpy(castleRookSquare, from.castleRookSquare, sizeof castleRookSquare);
    castleAnywhere = from.castleAnywhere;
    chess960 = from.chess960;
    memcpy(castleMasks, from.castleMasks, sizeof castleMasks);
    // Only the used part of the histories is copied. The extra entry is the key slot at
    // historyCount itself, and the cap keeps the copy inside the arrays when the history is full.
    uint32_t n = historyCount + 1 < HistorySize ? historyCount + 1 : HistorySize;
    memcpy(keyHistory, from.keyHistory, n * sizeof keyHistory[0]);
    memcpy(moveHistory, from.moveHistory, n * sizeof moveHistory[0]);
    memcpy(promotedPawns, from.promotedPawns, sizeof promotedPawns);
    promotedCount = from.promotedCount;
    lastMove = from.lastMove;
    setupMove = from.setupMove;
}

// Closes the gaps that captures leave in the piece lists. Survivors slide down in their old order,
// and each moved piece gets its new index written into its cell, so any PieceIndex remembered from
// before the call may now name another piece.
void Board::compactPieceLists() {
    for (int c = 0; c < 2; ++c) {
        for (int type : {Pawn, Knight, King, Bishop, Rook, Queen}) {
            int base = colourBit(c) | slotBase[type];
            int write = base;
            for (int read = base; pieceSquares[read] != EndOfList; ++read) {
                int sq = pieceSquares[read];
                // Bit 7 marks a captured piece. Its cell must not be touched, because another
                // piece may stand there by now.
                if (sq & 0x88) continue;
                pieceSquares[write] = uint8_t(sq);
                at(sq) = uint8_t(write);
                ++write;
            }
            // The slots behind the last survivor still hold old squares. They are wiped up to the
            // old terminator, otherwise list walks would meet the moved pieces twice.
            for (int i = write; pieceSquares[i] != EndOfList; ++i) pieceSquares[i] = EndOfList;
        }
    }
}

uint32_t Board::rebaseHistory() {
    if (!historyFull()) return 0;
    // Keep as much as possible for take-backs. Nothing before the last
    // irreversible move can repeat; and when that move lies further back than
    // the kept half, more than 100 reversible plies have been played, so the
    // fifty-move rule has fired already and the kept plies still show it.
    uint32_t keep = HistorySize / 2;
    // With 10 moves and a keep of 6, drop is 4: moves 4 to 9 become 0 to 5, and keys 4 to 10
    // become 0 to 6. One more key than moves is shifted because the slot at historyCount belongs
    // to the position after the last move.
    uint32_t drop = historyCount > keep ? historyCount - keep : 0;
    if (drop == 0) return 0;
    // The last dropped move led to what is now the oldest position. gameLastMove needs it for the
    // check state once all kept moves are taken back, and it must be read before the memmove
    // overwrites it.
    setupMove = moveHistory[drop - 1];
    memmove(keyHistory, keyHistory + drop, (historyCount - drop + 1) * sizeof keyHistory[0]);
    memmove(moveHistory, moveHistory + drop, (historyCount - drop) * sizeof moveHistory[0]);
    historyCount -= drop;
    // After an irreversible move the set-up clock no longer counts, also once
    // the re-base has renumbered that move to 0.
    if (lastIrreversible) setupClock = 0;
    lastIrreversible = uint16_t(lastIrreversible > drop ? lastIrreversible - drop : 0);
    return drop;
}

// Rebuilds the position key from the piece lists alone, so it can be compared with the key kept
// incrementally. The side to move takes no part.
uint64_t Board::computeKey() const {
    uint64_t k = 0;
    for (int index = 1; index < 192; ++index) {
        int sq = pieceSquares[index];
        // Unused slots, captured pieces and index values that belong to no kind of piece add
        // nothing.
        if (sq == EndOfList || (sq & 0x88) || !kindFlags(index)) continue;
        k ^= pieceKey(index, sq);
    }
    // The castling term is mixed in even with no rights left, just as setFen does; leaving it out
    // on one side only could make the two keys differ.
    k ^= castleKey(castleRights);
    if (epSquare) k ^= zobristAt(epSquare);
    return k;
}

// Each colour's pawn list starts at slot 8, so pawns of both colours enter the key and nothing
// else does, neither castling nor en passant.
uint64_t Board::computePawnKey() const {
    uint64_t k = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = colourBit(c) | 8; pieceSquares[i] != EndOfList; ++i)
            if (!(pieceSquares[i] & 0x88)) k ^= pieceKey(i, pieceSquares[i]);
    return k;
}

// ---------------------------------------------------------------------------
// FEN reader

namespace {

// Empty ranks are left without a digit. The reader only steps down a rank at each slash and never
// asks for eight files, so the five slashes lead from rank 7 to rank 2.
constexpr const char* StartFenText = "rnbqkbnr/pppppppp/////PPPPPPPP/RNBQKBNR w KQkq - -";

int typeOfLetter(char ch) {
    // Setting bit 5 folds upper case onto lower case; the caller takes the colour from the
    // original letter.
    switch (ch | 0x20) {
        case 'p': return Pawn;
        case 'n': return Knight;
        case 'b': return Bishop;
        case 'r': return Rook;
        case 'q': return Queen;
        case 'k': return King;
        default: return NoPiece;
    }
}

// Puts a piece into the first free slot of its list and updates cell, material and keys with it.
// When the list is full it returns false before anything has changed.
bool addPiece(Board& b, int colour, int type, int sq) {
    int base = colourBit(colour) | slotBase[type];
    for (int i = base; i < base + slotCapacity[type]; ++i) {
        if (b.pieceSquares[i] != EndOfList) continue;
        b.pieceSquares[i] = uint8_t(sq);
        b.at(sq) = uint8_t(i);
        b.material[colour] += materialWordOf(i);
        b.key ^= pieceKey(i, sq);
        if (type == Pawn) b.pawnKey ^= pieceKey(i, sq);
        return true;
    }
    return false;
}

const char* skipSpaces(const char* p) {
    while (*p == ' ') ++p;
    return p;
}

// The first occupied cell walking from `from` by `step` (never 0).
int firstOccupied(const Board& b, int from, int step) {
    // No bounds test is needed: the margin cells are not 0, so the walk ends at the edge of the
    // board at the latest.
    int sq = from + step;
    while (b.at(sq) == 0) sq += step;
    return sq;
}

bool placementIsLegal(const Board& b) {
    for (int c = 0; c < 2; ++c) {
        int king = colourBit(c) | 4;
        // Both kings must be known to exist before kingSquare is used, here for the distance test
        // and later in setFen for attacks and castling.
        if (b.pieceSquares[king] == EndOfList) {
            printf("Illegal FEN: %s king missing\n", c == White ? "white" : "black");
            return false;
        }
        uint32_t w = b.material[c];
        // Each piece beyond the starting set must have cost a pawn, so pawns plus extras cannot
        // exceed 8. Seven pawns with two queens give 7 + 1 = 8 and pass; eight pawns with two
        // queens give 9 and are refused.
        int extra = pawnCount(w) + (queenCount(w) > 1 ? queenCount(w) - 1 : 0) +
                    (rookCount(w) > 2 ? rookCount(w) - 2 : 0) + (bishopCount(w) > 2 ? bishopCount(w) - 2 : 0) +
                    (knightCount(w) > 2 ? knightCount(w) - 2 : 0);
        if (extra > 8) {
            printf("Illegal FEN: more %s pieces than promotions can explain\n", c == White ? "white" : "black");
            return false;
        }
        for (int i = colourBit(c) | 8; b.pieceSquares[i] != EndOfList; ++i) {
            int r = rankOf(b.pieceSquares[i]);
            if (r == 0 || r == 7) {
                printf("Illegal FEN: pawn on the first or last rank\n");
                return false;
            }
        }
    }
    if (kingDistance(b.kingSquare(White), b.kingSquare(Black)) < 2) {
        printf("Illegal FEN: the kings touch\n");
        return false;
    }
    return true;
}

// The largest half-move clock kept: far beyond the hundred plies that draw.
constexpr uint32_t MaxSetupClock = 9999;

// Reads a clock field (half-move clock or move number); its value, cut to
// MaxSetupClock, goes to *value when given (0 for '-' or no digits).
const char* readNumberField(const char* p, const char* terminators, const char* message, uint32_t* value = nullptr) {
    uint32_t n = 0;
    if (value) *value = 0;
    p = skipSpaces(p);
    if (!*p) return p;
    if (*p == '-') return p + 1;
    bool nonZero = false;
    // The end of the text is tested first, because strchr also finds the terminating zero and
    // would take it for a listed terminator.
    while (*p && !strchr(terminators, *p)) {
        if (*p < '0' || *p > '9') {
            // An odd character ends the field but is not consumed, so the next field starts on it.
            // It is reported only after a non-zero digit.
            if (nonZero) Logger::warning(message, *p);
            break;
        }
        nonZero = nonZero || *p != '0';
        // Cutting at every digit keeps n * 10 + 9 below 100000, so no length of input overflows.
        // "12345" runs 1, 12, 123, 1234, 9999, which also fits the 16-bit setupClock.
        n = std::min(MaxSetupClock, n * 10 + uint32_t(*p - '0'));
        ++p;
    }
    if (value) *value = n;
    return p;
}

// Builds the pseudo last move that explains the check on the side to move.
bool setCheckState(Board& b, Move pseudo) {
    int us = b.sideToMove, them = us ^ 1;
    int king = b.kingSquare(us);
    int checkers[2] = {0, 0};
    int found = 0;
    // The order matters: pawns and knights come before the sliders, so with a mixed pair of
    // checkers the slider is found second.
    for (int type : {Pawn, Knight, King, Bishop, Rook, Queen}) {
        for (int i = colourBit(them) | slotBase[type]; b.pieceSquares[i] != EndOfList; ++i) {
            int sq = b.pieceSquares[i];
            // The flags for the distance to the king are matched with the piece's own. The mask
            // keeps the low six bits, where pawns of the two colours have different bits and so
            // attack in their own direction only.
            if (!(kindFlags(i) & attackFlags(king - sq) & 0x3F)) continue;
            // A slider gives check only if the first piece on its way is the king itself.
            if (isSliderIndex(i) && firstOccupied(b, sq, deltaStep(king - sq)) != king) continue;
            if (found == 2) {
                printf("Illegal FEN: triple check?!\n");
                return false;
            }
            checkers[found++] = sq;
        }
    }
    b.lastMove = 0;
    if (found == 0) return true;

    auto isSlider = [&](int sq) { return isSliderIndex(b.at(sq)); };
    // Does the double step explain this checker (it is the pawn, or the pawn
    // left the line between the checker and the king)?
    auto explainsDirect = [&](int sq) { return pseudo && moveTo(pseudo) == sq; };
    // Walks from the slider to the king looking for the square the pawn left. With a queen on d1,
    // a black king on h5 and the double step e2-e4, the walk meets e2, so the pawn uncovered the
    // check.
    auto explainsDiscovered = [&](int sq) {
        if (!pseudo || !isSlider(sq)) return false;
        int from = moveFrom(pseudo);
        int step = deltaStep(king - sq);
        if (!(attackFlags(king - sq) & KindLines)) return false;
        for (int s = sq + step; s != king; s += step)
            if (s == from) return true;
        return false;
    };

    if (found == 1) {
        int c = checkers[0];
        if (explainsDirect(c))
            b.lastMove = pseudo | MoveCheck;
        else if (explainsDiscovered(c))
            b.lastMove = pseudo | MoveDiscovered;
        else
            b.lastMove = makeMove(c, c, 0, MoveCheck);
        return true;
    }
    int a = checkers[0], c = checkers[1];
    // The pawn checks from its new square while a slider checks through its old one. The real move
    // explains both, whichever of the two was found first.
    if ((explainsDirect(a) && explainsDiscovered(c)) || (explainsDirect(c) && explainsDiscovered(a))) {
        b.lastMove = pseudo | MoveCheck | MoveDiscovered;
        return true;
    }
    // N: the non-slider (or the later one), S: the slider (or the earlier one).
    int n = c, s = a;
    if (isSlider(c) && !isSlider(a)) {
        n = a;
        s = c;
    }
    // With two sliders both lines are excluded for the king: `to` names one,
    // `from` lies on the other (S itself when S stands next to the king).
    int from = s + deltaStep(king - s);
    // A knight on d6 and a rook on e1 against a king on e8 give n = d6, s = e1 and a from square
    // of e2, one step from the rook towards the king.
    b.lastMove = makeMove(from == king ? s : from, n, 0, MoveCheck | MoveDiscovered);
    return true;
}

bool holds(const Board& b, int sq, int colour, int type) {
    int index = b.at(sq);
    return index && colourOf(index) == colour && pieceTypeOf(index) == type && (index & ColourMask) == colourBit(colour);
}

// The castling field of standard chess: KQkq with king and rooks on their
// start squares.
const char* readStandardCastling(Board& b, const char* p) {
    for (; *p && *p != ' '; ++p) {
        if (*p == '-') {
            ++p;
            break;
        }
        int bit = 0;
        bool ok = false;
        switch (*p) {
            case 'K': bit = 1, ok = holds(b, 0x04, White, King) && holds(b, 0x07, White, Rook); break;
            case 'Q': bit = 4, ok = holds(b, 0x04, White, King) && holds(b, 0x00, White, Rook); break;
            case 'k': bit = 2, ok = holds(b, 0x74, Black, King) && holds(b, 0x77, Black, Rook); break;
            case 'q': bit = 8, ok = holds(b, 0x74, Black, King) && holds(b, 0x70, Black, Rook); break;
            default: Logger::warning("setFen(): illegal castling char: %c\n", *p); continue;
        }
        // A right without its king and rook in place is dropped with a warning, and the rest of
        // the FEN is still read.
        if (ok)
            b.castleRights |= uint8_t(bit);
        else
            Logger::warning("castling %c invalid\n", *p);
    }
    return p;
}

// The castling field of Chess960: a file letter names the rook (upper case
// White), K and Q the outermost rook on the king's side (as X-FEN writes a
// right whose rook is the outermost one). The king stands on its back rank.
const char* readChess960Castling(Board& b, const char* p) {
    for (; *p && *p != ' '; ++p) {
        if (*p == '-') {
            ++p;
            break;
        }
        char ch = *p;
        int colour = (ch >= 'a' && ch <= 'z') ? Black : White;
        char lower = char(ch | 0x20);
        if (lower != 'k' && lower != 'q' && (lower < 'a' || lower > 'h')) {
            Logger::warning("setFen(): illegal castling char: %c\n", ch);
            continue;
        }
        int rank = colour == White ? 0 : 7;
        int king = b.kingSquare(colour);
        int rook = -1;
        if (rankOf(king) == rank) {
            if (lower == 'k' || lower == 'q') {
                int step = lower == 'k' ? 1 : -1;
                // Starts at the board edge and moves towards the king (h, g, f or a, b, c), so the
                // first rook found is the outermost one. Reaching the king's file leaves rook at
                // -1.
                for (int f = lower == 'k' ? 7 : 0; f != fileOf(king); f -= step)
                    if (holds(b, makeSquare(f, rank), colour, Rook)) {
                        rook = makeSquare(f, rank);
                        break;
                    }
            } else if (lower - 'a' != fileOf(king) && holds(b, makeSquare(lower - 'a', rank), colour, Rook)) {
                rook = makeSquare(lower - 'a', rank);
            }
        }
        // Both stand on the same rank, so comparing the square numbers compares the files: a rook
        // below the king belongs to the queen's wing.
        int index = rook < 0 ? 0 : castleIndex(colour, rook < king);
        // Each wing can hold one right. A second letter for the same wing, as in "HK" with a
        // single rook on h1, is refused so that it cannot replace the rook already stored.
        if (rook < 0 || (b.castleRights & (1 << index))) {
            Logger::warning("castling %c invalid\n", ch);
            continue;
        }
        b.castleRights |= uint8_t(1 << index);
        b.castleRookSquare[index] = uint8_t(rook);
        if (fileOf(king) != 4 || fileOf(rook) != (index & 2 ? 0 : 7)) b.castleAnywhere = true;
    }
    return p;
}

}  // namespace

int setFen(Board& board, const char* fen, bool chess960) {
    // A null text is read as an empty one, which then fails for want of a king.
    if (!fen) fen = "";
    // All stages write here, and board is assigned only at the very end. The scratch board
    // outlives the call, so it must be cleared each time; being per thread, it is not shared by
    // parallel calls.
    static thread_local Board scratch;
    Board& b = scratch;
    b.clear();

    // 1-2. Placement
    const char* p = fen;
    int r = 7, f = 0;
    for (; *p && *p != ' '; ++p) {
        // After an eighth slash r is -1. The test comes before any piece is placed, so no square
        // below the first rank is formed.
        if (r < 0) {
            printf("Illegal FEN: too many rows\n");
            return 0;
        }
        char ch = *p;
        if (ch == '/') {
            --r;
            f = 0;
        } else if (ch >= '1' && ch <= '8') {
            f += ch - '0';
            if (f > 8) {
                printf("Illegal FEN: rank %i describes more than 8 files\n", r + 1);
                return 0;
            }
        } else if (int type = typeOfLetter(ch)) {
            if (f >= 8) {
                printf("Illegal FEN: rank %i describes more than 8 files\n", r + 1);
                return 0;
            }
            int colour = (ch >= 'a') ? Black : White;
            if (!addPiece(b, colour, type, makeSquare(f, r))) {
                printf("Illegal FEN: too many pieces of type %c\n", ch);
                return 0;
            }
            ++f;
        } else {
            printf("invalid char in fen: %c\n", ch);
            return 0;
        }
    }
    if (!placementIsLegal(b)) return 0;

    // 3. Side to move
    p = skipSpaces(p);
    // A text that ends after the placement leaves White to move, the value set by clear.
    if (*p) {
        if (*p == 'w')
            b.sideToMove = White;
        else if (*p == 'b')
            b.sideToMove = Black;
        else {
            printf("fen: invalid stm: %c\n", *p);
            return 0;
        }
        ++p;
    }
    if (isAttacked(b, b.sideToMove, b.kingSquare(b.sideToMove ^ 1))) {
        printf("Illegal FEN: the side not to move is in check\n");
        return 0;
    }

    // 4. Castling rights
    p = skipSpaces(p);
    p = chess960 ? readChess960Castling(b, p) : readStandardCastling(b, p);
    for (int i = 0; i < 4; ++i) {
        if (!(b.castleRights & (1 << i))) continue;
        b.castleMasks[b.castleRookSquare[i]] &= uint8_t(~(1 << i));
        // 5 << colour covers both rights of that colour: 1 and 4 for White, 2 and 8 for Black.
        // With full rights the e1 mask becomes 0x0A and the h1 mask 0x0E.
        b.castleMasks[b.kingSquare(i & 1)] &= uint8_t(~(5 << (i & 1)));
    }
    b.chess960 = chess960;
    b.key ^= castleKey(b.castleRights);

    // 5. En passant: kept only where a capture is possible, as doMove records it.
    Move pseudo = 0;
    p = skipSpaces(p);
    // Two characters are needed for a square, and for "-" the space after it is consumed too. A
    // "-" that ends the text is left for the clock reader, which takes it as no value.
    if (p[0] && p[1]) {
        char fileChar = p[0], rankChar = p[1];
        p += 2;
        if (fileChar != '-') {
            int file = fileChar - 'a', row = rankChar - '1';
            if (file < 0 || file > 7 || row < 0 || row > 7) {
                Logger::warning("FEN: invalid ep square: %x\n", unsigned((row * 16 + file) & 0xFFFF));
            } else {
                int sq = makeSquare(file, row);
                int mover = b.sideToMove, pusher = mover ^ 1;
                int expectedRow = mover == White ? 5 : 2;
                if (row != expectedRow) {
                    Logger::warning("setFen() ep square on wrong row: %i\n", row);
                } else {
                    // With White to move and e6 given, the pawn must stand on e5 and have come
                    // from e7.
                    int pawnSq = sq - pawnStep[mover];     // the pawn that made the double step
                    int originSq = sq + pawnStep[mover];   // the square it came from
                    int pushedPawn = b.at(pawnSq);
                    bool geometry = b.at(sq) == 0 && b.at(originSq) == 0 && pushedPawn &&
                                    kindFlags(pushedPawn) == (0x41 << pusher);
                    if (geometry) {
                        // The double step is remembered even if no pawn can capture, since it may
                        // still explain a check found below.
                        pseudo = makeMove(originSq, pawnSq, 0, MoveDoublePush);
                        bool capturer = false;
                        for (int side : {-1, 1})
                            if (kindFlags(b.at(pawnSq + side)) == (0x41 << mover)) capturer = true;
                        // Only a pawn directly beside the pushed one counts. Otherwise the square
                        // stays out of both epSquare and the key, so the position keeps the same
                        // key as one reached without the double step.
                        if (capturer) {
                            b.epSquare = uint8_t(sq);
                            b.key ^= zobristAt(sq);
                        }
                    }
                }
            }
        }
    }

    // 6-7. Half-move clock (kept for the fifty-move rule) and move number (read, not kept).
    uint32_t clock = 0;
    p = readNumberField(p, " -", "illegal char in fifty: %c\n", &clock);
    b.setupClock = uint16_t(clock);
    p = readNumberField(p, " -;", "illegal char in move nr: %c\n");
    p = skipSpaces(p);
    if (*p) Logger::info("fenfields: %s\n", p);

    // 8-9. Check detection and the pseudo last move
    if (!setCheckState(b, pseudo)) return 0;
    b.setupMove = b.lastMove;
    if (b.lastMove) {
        char text[16];
        moveToText(b, text, b.lastMove);
        Logger::info("fen: pseudo last move=%s\n", text);
    }
    board = b;
    return 1;
}

const char* startFen() { return StartFenText; }
