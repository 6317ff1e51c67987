/*
 * Writes a position as FEN or as a diagram with its recent moves, and counts the move tree below
 * it. The counting functions play each generated move on the board itself, go one level deeper and
 * take it back, so the caller gets the same position back. Every level adds an entry to the move
 * history, which is why divide and perftBenchmark ask perftDepthAccepted first; perft and
 * perftReport leave that check to their caller.
 */
#include "board/display.h"

#include <cstring>
#include <initializer_list>

#include "board/movegen.h"
#include "board/notation.h"
#include "foundation/logger.h"
#include "platform/clock.h"

namespace {

char pieceLetter(int index) {
    char letter = pieceLetters[pieceTypeOf(index)];
    // Clearing bit 5 turns the lower-case table letter into the capital used for White.
    return (index & WhiteBit) ? char(letter & ~0x20) : letter;
}

// Prints the pair of plies that starts at the even index i: with i = 6, move 4 from entries 6 and
// 7. Dots stand for a reply not yet played.
void printMoveColumn(const Board& b, FILE* f, uint32_t i) {
    char text[16];
    moveToText(b, text, b.moveHistory[i]);
    fprintf(f, "  %2i. %-6s", int(i / 2 + 1), text);
    if (i + 1 < b.historyCount) {
        moveToText(b, text, b.moveHistory[i + 1]);
        fprintf(f, " %-6s", text);
    } else {
        fprintf(f, " ...");
    }
}

}  // namespace

// The caller provides the buffer and no length is checked. Placement takes at most 71 characters
// and the whole text with both numbers about 106, which fits the 128 bytes writeFen uses.
void fenText(const Board& b, char* out, bool shredder) {
    char* p = out;
    for (int r = 7; r >= 0; --r) {
        int empty = 0;
        for (int f = 0; f < 8; ++f) {
            int index = b.at(makeSquare(f, r));
            if (!index) {
                ++empty;
                continue;
            }
            // A run of empty squares is written only when a piece or the end of the rank closes
            // it, so neighbouring gaps merge into one digit.
            if (empty) *p++ = char('0' + empty);
            empty = 0;
            *p++ = pieceLetter(index);
        }
        if (empty) *p++ = char('0' + empty);
        if (r) *p++ = '/';
    }
    *p++ = ' ';
    *p++ = b.sideToMove == White ? 'w' : 'b';
    *p++ = ' ';
    if (!b.castleRights) *p++ = '-';
    // Index order is K, k, Q, q, while the text wants KQkq, hence 0, 2, 1, 3.
    for (int index : {0, 2, 1, 3}) {
        if (!(b.castleRights & (1 << index))) continue;
        char letter = index & 2 ? 'Q' : 'K';
        // Chess960 (X-FEN): a rook with another of its colour further out on
        // its side is named by its file.
        if (b.chess960) {
            // Looks outwards from the castling rook to the edge. With rooks on g1 and h1 and the
            // right belonging to g1, a plain K would name the h1 rook, so G is written instead.
            int rook = b.castleRookSquare[index], step = index & 2 ? -1 : 1;
            for (int sq = rook + step; onBoard(sq) && rankOf(sq) == rankOf(rook); sq += step)
                if (b.at(sq) && pieceTypeOf(b.at(sq)) == Rook && colourOf(b.at(sq)) == (index & 1))
                    letter = char('A' + fileOf(rook));
            if (shredder) letter = char('A' + fileOf(rook));
        }
        *p++ = index & 1 ? char(letter | 0x20) : letter;
    }
    *p++ = ' ';
    if (b.epSquare) {
        *p++ = char('a' + fileOf(b.epSquare));
        *p++ = char('1' + rankOf(b.epSquare));
    } else {
        *p++ = '-';
    }
    sprintf(p, " %i %i", b.fiftyCount(), int(b.historyCount));
}

void writeFen(const Board& b, FILE* stream) {
    char text[128];
    fenText(b, text);
    fputs(text, stream);
}

void printBoard(const Board& b, FILE* f) {
    if (!f) return;
    const uint32_t h = b.historyCount;
    // Signed arithmetic is needed here, since the unsigned count minus 28 would wrap in a short
    // game.
    int64_t first = int64_t(h) - 28;
    if (first < 0) first = 0;
    // Rounding up to an even ply makes each line start with the first move of a pair. With h = 31,
    // first goes from 3 to 4, and the lines show plies 4 to 30. Starting i two lower makes up for
    // the step taken before each line is printed.
    first = (first + 1) & ~int64_t(1);
    int64_t i = first - 2;
    const char* separator = "   +---+---+---+---+---+---+---+---+";
    fputc('\n', f);
    fputs(separator, f);
    fputc('\n', f);
    for (int r = 7; r >= 0; --r) {
        fprintf(f, " %i ", r + 1);
        for (int file = 0; file < 8; ++file) {
            int index = b.at(makeSquare(file, r));
            if (!index)
                fputs("|   ", f);
            else if (index & WhiteBit)
                fprintf(f, "|(%c)", pieceLetter(index));
            else
                fprintf(f, "|*%c*", pieceLetter(index));
        }
        fputc('|', f);
        i += 2;
        if (i >= 0 && i < int64_t(h)) printMoveColumn(b, f, uint32_t(i));
        fputc('\n', f);
        fputs(separator, f);
        if (r > 0) {
            i += 2;
            if (i >= 0 && i < int64_t(h)) printMoveColumn(b, f, uint32_t(i));
            fputc('\n', f);
        }
    }
    uint32_t w = b.material[White], bl = b.material[Black];
    int wp = materialPoints(w) + pawnCount(w), bp = materialPoints(bl) + pawnCount(bl);
    fprintf(f, "  %i-%i=%i ", wp, bp, wp - bp);
    if (w != bl) {
        fputc(' ', f);
        int counts[2][5] = {{queenCount(w), rookCount(w), bishopCount(w), knightCount(w), pawnCount(w)},
                            {queenCount(bl), rookCount(bl), bishopCount(bl), knightCount(bl), pawnCount(bl)}};
        const char* letters[2] = {"QRBNP", "qrbnp"};
        // Prints only the surplus of each side. Two bishops and a knight against a bishop and two
        // knights give "Bn".
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 5; ++k)
                for (int n = counts[c][k] - counts[c ^ 1][k]; n > 0; --n) fputc(letters[c][k], f);
    }
    fputs("\n     a   b   c   d   e   f   g   h\n\n", f);
    writeFen(b, f);
    fputc('\n', f);
    fprintf(f, " hash=%08x%08x\n", unsigned(b.key >> 32), unsigned(b.key));
    fprintf(f, "phash=%08x%08x\n", unsigned(b.pawnKey >> 32), unsigned(b.pawnKey));
}

uint64_t perft(Board& b, int depth, Move last) {
    // The last level is counted without playing its moves. Depth 0 takes this path too and gives
    // the same number as depth 1.
    if (depth <= 1) return countMoves(b, last);
    Move list[MaxMoves];
    Move* end = generateAll(b, list, last);
    // Saved once for all moves of this level, because every takeBack returns to this same
    // position.
    UndoInfo saved = b.undoInfo();
    uint64_t count = 0;
    for (Move* it = list; it != end; ++it) {
        Move r = doMove(b, *it);
        // A zero means the move was not played. There is no takeBack on this path, so the loop
        // relies on the board being unchanged.
        if (!r) continue;
        // The word returned by doMove is handed down, not the generated one, as the next level's
        // generator takes it as its last move.
        count += perft(b, depth - 1, r);
        takeBack(b, *it, saved);
    }
    return count;
}

uint64_t perftReport(Board& b, int depth) {
    uint64_t count = perft(b, depth, b.gameLastMove());
    Logger::info("perft %i=%10llu\n", depth, (unsigned long long)count);
    return count;
}

int perftDepthLimit(const Board& b) {
    return b.historyCount < uint32_t(HistorySize) ? HistorySize - int(b.historyCount) : 0;
}

bool perftDepthAccepted(const Board& b, long long depth) {
    if (depth < 0) {
        printf("illegal depth: %lld (a depth is not negative)\n", depth);
        return false;
    }
    int limit = perftDepthLimit(b);
    // Depth 0 counts like depth 1 and makes one move too.
    if (depth > limit || limit == 0) {
        printf("depth %lld is too deep: the move history holds %i more plies from this position\n", depth, limit);
        return false;
    }
    return true;
}

void divide(Board& b, int depth) {
    if (!perftDepthAccepted(b, depth)) return;
    printf("----divide---\n");
    Move list[MaxMoves];
    Move* end = generateAll(b, list, b.gameLastMove());
    UndoInfo saved = b.undoInfo();
    uint64_t total = 0;
    char text[16];
    for (Move* it = list; it != end; ++it) {
        Move r = doMove(b, *it);
        if (!r) continue;
        // At depth 1 or 0 each playable move counts as one; calling perft there would count the
        // replies as well.
        uint64_t count = depth > 1 ? perft(b, depth - 1, r) : 1;
        takeBack(b, *it, saved);
        total += count;
        moveToText(b, text, r);
        printf("%-8s %10llu\n", text, (unsigned long long)count);
    }
    printf("-------------------\n");
    printf("total    %10llu\n", (unsigned long long)total);
}

void perftBenchmark(Board& b, int maxDepth, int machineMhz) {
    if (!perftDepthAccepted(b, maxDepth)) return;
    printf("perft %i\n", maxDepth);
    // Depth 0 is accepted but runs no round, so only the heading appears.
    for (int d = 1; d <= maxDepth; ++d) {
        uint32_t t = tickCount();
        uint64_t c = perftReport(b, d);
        // Unsigned subtraction stays right when the tick counter wraps: from 4294967290 to 10
        // gives 16 ms.
        double s = double(uint32_t(tickCount() - t)) / 1000.0;
        // A round too short for the clock gives s = 0, and both rates are then shown as 0 to avoid
        // a division by zero. At 3000 MHz, 60 million ops in 2 seconds give 30000 ops/ms and 100
        // ticks/op.
        double opsPerMs = s > 0 ? double(c) / s / 1000.0 : 0.0;
        int ticksPerOp = (c > 0 && s > 0) ? int(double(machineMhz) * s * 1000.0 * 1000.0 / double(c)) : 0;
        printf("%-20s  %10llu ops in %5.3f seconds  ops/ms=%7.0f,  ticks/op=%5i\n", "", (unsigned long long)c, s, opsPerMs,
               ticksPerOp);
    }
}
