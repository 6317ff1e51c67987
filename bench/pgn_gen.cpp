// Writes distinct random games as PGN (standard algebraic notation) for the
// book-building benchmark: every ply is a uniformly random legal move, each
// game 40 to 120 plies long (or up to mate or stalemate), results drawn at
// random. Built and run by bench/bookbuild.sh.
//
//   pgn_gen GAMES SEED > games.pgn
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "board/board.h"
#include "board/movegen.h"
#include "foundation/logger.h"

namespace {

// Indexed by the codes that pieceTypeOf and movePromotion return, so the order here must follow
// those codes. '?' fills the codes that have no letter.
const char PieceLetter[8] = {'?', 'P', 'N', 'K', '?', 'B', 'R', 'Q'};

// The legal moves of the position, each with the check bits doMove gives it.
int legalMoves(Board& b, Move* out) {
    Move list[MaxMoves];
    Move* end = generateAll(b, list, b.gameLastMove());
    // One snapshot serves the whole loop, because takeBack returns the board to this position
    // before the next move is tried.
    UndoInfo saved = b.undoInfo();
    int n = 0;
    for (Move* it = list; it != end; ++it) {
        Move r = doMove(b, *it);
        // Zero means doMove refused the move. No takeBack follows, so the loop relies on the board
        // being unchanged in that case.
        if (!r) continue;
        takeBack(b, *it, saved);
        out[n++] = r;
    }
    return n;
}

// Call it before m is played: piece types are read from the origin squares. m and legal must come
// from legalMoves, whose check bits decide the '+'.
std::string san(const Board& b, Move m, const Move* legal, int count) {
    char sq[3] = {0, 0, 0};
    std::string s;
    int from = moveFrom(m), to = moveTo(m);
    int type = pieceTypeOf(b.at(from));
    if (m & MoveCastle) {
        s = fileOf(to) == 6 ? "O-O" : "O-O-O";
    } else {
        if (type != Pawn) {
            s += PieceLetter[type];
            bool sameFile = false, sameRank = false, other = false;
            for (int i = 0; i < count; ++i) {
                Move o = legal[i];
                // What remains is another piece of the same type that can reach the same square,
                // the one case where the letter alone is ambiguous.
                if (o == m || moveTo(o) != to || moveFrom(o) == from || pieceTypeOf(b.at(moveFrom(o))) != type)
                    continue;
                other = true;
                if (fileOf(moveFrom(o)) == fileOf(from)) sameFile = true;
                if (rankOf(moveFrom(o)) == rankOf(from)) sameRank = true;
            }
            // The file is preferred, then the rank, then both. Knights on b1 and f3 that reach d2
            // give Nbd2; rooks on a1 and a5 that reach a3 give R1a3.
            if (other) {
                if (!sameFile) s += char('a' + fileOf(from));
                else if (!sameRank) s += char('1' + rankOf(from));
                else {
                    s += char('a' + fileOf(from));
                    s += char('1' + rankOf(from));
                }
            }
        } else if (moveCaptured(m) || (m & MoveEnPassant)) {
            s += char('a' + fileOf(from));
        }
        if (moveCaptured(m) || (m & MoveEnPassant)) s += 'x';
        sq[0] = char('a' + fileOf(to));
        sq[1] = char('1' + rankOf(to));
        s += sq;
        if (int p = movePromotion(m)) {
            s += '=';
            s += PieceLetter[p];
        }
    }
    if (m & MoveCheckMask) s += '+';
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: pgn_gen GAMES SEED\n");
        return 2;
    }
    Logger::setSink(nullptr);
    long games = atol(argv[1]);
    std::mt19937_64 rng(strtoull(argv[2], nullptr, 10));
    static const char* const Results[3] = {"1-0", "0-1", "1/2-1/2"};
    auto board = std::make_unique<Board>();
    Move legal[MaxMoves];
    std::string text;
    for (long g = 0; g < games; ++g) {
        setFen(*board, startFen());
        int plies = 40 + int(rng() % 81);
        const char* result = Results[rng() % 3];
        text = "[Event \"random " + std::to_string(g) + "\"]\n[Result \"" + result + "\"]\n\n";
        int column = 0;
        for (int ply = 0; ply < plies; ++ply) {
            int n = legalMoves(*board, legal);
            if (n == 0) break;
            Move m = legal[rng() % n];
            std::string word = san(*board, m, legal, n);
            // Ply 0 becomes "1. e4", ply 1 stays a bare move and ply 2 starts with "2. ".
            if (ply % 2 == 0) word = std::to_string(ply / 2 + 1) + ". " + word;
            // The test leaves out the separating space, so a line of moves holds at most 79
            // characters: column 74 plus a four-character move makes 78 and still fits.
            if (column + int(word.size()) > 78) {
                text += '\n';
                column = 0;
            } else if (column) {
                text += ' ';
                ++column;
            }
            text += word;
            column += int(word.size());
            if (!playGameMove(*board, m)) break;
        }
        text += std::string(" ") + result + "\n\n";
        fwrite(text.data(), 1, text.size(), stdout);
    }
    return 0;
}
