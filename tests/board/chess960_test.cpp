// Chess960 on the board: castling for any start of king and rooks, the FEN
// castling fields (rook files and X-FEN letters), king-takes-rook move text,
// and move counts against stockfish (UCI_Chess960) for all 960 start
// positions, hand-made castling corners and real Chess960 games.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/chess960_start.h"
#include "board/display.h"
#include "board/invariants.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/perft_data.h"
#include "board/referee.h"
#include "foundation/logger.h"
#include "foundation/textfile.h"
#include "pgn/reader.h"
#include "support/testdata.h"

namespace {

// The castling moves of a position in king-takes-rook text, sorted.
std::string castlings(Board& b) {
    std::vector<std::string> out;
    for (const LegalMove& m : legalMoves(b))
        if (m.played & MoveCastle) {
            char text[16];
            moveToCoordinates(b, m.played, text);
            out.push_back(text);
        }
    std::sort(out.begin(), out.end());
    std::string joined;
    for (const auto& s : out) joined += (joined.empty() ? "" : " ") + s;
    return joined;
}

class Chess960 : public ::testing::Test {
protected:
    void SetUp() override { Logger::setSink(nullptr); }
    void TearDown() override { Logger::setSink(stdout); }
    std::unique_ptr<Board> board = std::make_unique<Board>();
};

TEST_F(Chess960, StartPositionNumberingGivesTheStandardStartAt518) {
    EXPECT_EQ(startPosition(518), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
    EXPECT_EQ(startPosition(0), "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w KQkq - 0 1");
    EXPECT_EQ(startPosition(959), "rkrnnqbb/pppppppp/8/8/8/8/PPPPPPPP/RKRNNQBB w KQkq - 0 1");
}

// Every start position, counted to depth 4 and compared move by move.
TEST_F(Chess960, AllStartPositionsMatchStockfishAtDepth4) {
    REQUIRE_PEER("stockfish", stockfishPath);
    Referee referee;
    ASSERT_TRUE(referee.start(stockfishPath, true));
    int failures = 0;
    for (int n = 0; n < 960 && failures < 5; ++n) {
        std::string fen = startPosition(n);
        ASSERT_EQ(setFen(*board, fen.c_str(), true), 1) << fen;
        EXPECT_EQ(board->castleRights, 15) << fen;
        std::string difference = divideDifference(*board, referee, 4);
        if (!difference.empty()) {
            ADD_FAILURE() << "start position " << n << ": " << difference;
            ++failures;
        }
    }
}

// Castling corners that random play rarely reaches, each with the castling
// moves it has and its counts against the referee.
TEST_F(Chess960, CastlingCornersMatchStockfish) {
    REQUIRE_PEER("stockfish", stockfishPath);
    Referee referee;
    ASSERT_TRUE(referee.start(stockfishPath, true));
    struct Case {
        const char* name;
        const char* fen;
        const char* castlings;  // king-takes-rook, sorted
    } cases[] = {
        {"king beside its rook, short", "4k3/8/8/8/8/8/8/4KR2 w F - 0 1", "e1f1"},
        {"king beside its rook, long", "4k3/8/8/8/8/8/8/3RK3 w D - 0 1", "e1d1"},
        {"rook on the king's target", "4k3/8/8/8/8/8/8/2K3R1 w G - 0 1", "c1g1"},
        {"king and rook swap squares", "4k3/8/8/8/8/8/8/2RK4 w C - 0 1", "d1c1"},
        {"king on its target already, short", "4k3/8/8/8/8/8/8/6KR w H - 0 1", "g1h1"},
        {"king on its target already, long", "4k3/8/8/8/8/8/8/RRK5 w B - 0 1", "c1b1"},
        {"both rooks on one side, the outer one named", "4k3/8/8/8/8/8/8/RR4K1 w A - 0 1", ""},
        {"both rooks on one side, the inner one named", "4k3/8/8/8/8/8/8/1RR3K1 w B - 0 1", ""},
        {"both rooks long, inner free to go", "4k3/8/8/8/8/8/8/R1R1K3 w C - 0 1", "e1c1"},
        {"out of check", "4k3/8/8/8/8/8/1r6/1K5R w H - 0 1", ""},
        {"through an attacked square", "4k3/8/8/8/3r4/8/8/1K5R w H - 0 1", ""},
        {"onto an attacked target", "4k3/8/8/8/6r1/8/8/1K5R w H - 0 1", ""},
        {"the rook's path may be attacked", "1r2k3/8/8/8/8/8/8/R1K5 w A - 0 1", "c1a1"},
        {"the rook's own square may be attacked", "4k3/8/8/8/8/8/7r/1K5R w H - 0 1", "b1h1"},
        {"the rook shields the king on the rank", "4k3/8/8/8/8/8/8/rR1K4 w B - 0 1", ""},
        {"a piece between king and rook", "4k3/8/8/8/8/8/8/1KN4R w H - 0 1", ""},
        {"a piece on the rook's target", "4k3/8/8/8/8/8/8/R2NK3 w A - 0 1", ""},
        {"black, king on h with both rights", "rr4kr/8/8/8/8/8/8/4K3 b ah - 0 1", "g8h8"},
        {"rook capture takes the right", "1k6/8/8/8/8/8/2n5/R4K1R b AH - 0 1", ""},
        {"castling gives check", "5k2/8/8/8/8/8/8/1K5R w H - 0 1", "b1h1"},
        {"both sides, all rights", "rk2r3/pppppppp/8/8/8/8/PPPPPPPP/RK2R3 w KQkq - 0 1", "b1a1 b1e1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.fen);
        ASSERT_EQ(setFen(*board, c.fen, true), 1);
        EXPECT_EQ(castlings(*board), c.castlings);
        for (int depth = 1; depth <= 4; ++depth) {
            std::string difference = divideDifference(*board, referee, depth);
            EXPECT_EQ(difference, "") << "depth " << depth;
        }
    }
}

// Castling played and taken back: the board stays consistent (cells, lists,
// keys, rights); the move reads back from its texts; a captured rook's right
// is gone.
TEST_F(Chess960, CastlingMakeAndTakeBackKeepTheBoardConsistent) {
    const char* fens[] = {"4k3/8/8/8/8/8/8/2RK4 w C - 0 1", "4k3/8/8/8/8/8/8/6KR w H - 0 1",
                          "rk2r3/pppppppp/8/8/8/8/PPPPPPPP/RK2R3 w KQkq - 0 1", "4k3/8/8/8/8/8/8/2K3R1 w G - 0 1"};
    for (const char* fen : fens) {
        SCOPED_TRACE(fen);
        ASSERT_EQ(setFen(*board, fen, true), 1);
        Board before = *board;
        for (const LegalMove& m : legalMoves(*board)) {
            if (!(m.played & MoveCastle)) continue;
            char text[16], coords[16];
            moveToText(*board, text, m.played);
            moveToCoordinates(*board, m.played, coords);
            EXPECT_EQ(parseMove(*board, text), m.played) << text;
            EXPECT_EQ(parseMove(*board, coords), m.played) << coords;
            UndoInfo saved = board->undoInfo();
            ASSERT_EQ(doMove(*board, m.generated), m.played);
            EXPECT_EQ(boardcheck::invariantFault(*board), "") << text;
            EXPECT_EQ(board->castleRights & 5, 0) << "White keeps a right after " << text;
            int rook = board->at(castleRookTarget(castleIndexOf(m.played)));
            EXPECT_TRUE(rook && pieceTypeOf(rook) == Rook) << text;
            takeBack(*board, m.generated, saved);
            EXPECT_EQ(boardcheck::boardDifference(*board, before), "") << text;
        }
    }
    // Nxa1 takes the a-file right only; the h-file right stays.
    ASSERT_EQ(setFen(*board, "1k6/8/8/8/8/1n6/8/R2K3R b AH - 0 1", true), 1);
    Move capture = parseMove(*board, "Nxa1");
    ASSERT_NE(capture, 0u);
    ASSERT_TRUE(playGameMove(*board, capture));
    EXPECT_EQ(board->castleRights, 1);
    char fen[128];
    fenText(*board, fen);
    EXPECT_STREQ(fen, "1k6/8/8/8/8/8/8/n2K3R w K - 0 1");
}

TEST_F(Chess960, FenCastlingFieldsReadAndWritten) {
    struct Case {
        const char* fen;
        const char* written;   // the castling field written back (X-FEN)
        const char* shredder;  // the same by rook files
        int rights;
    } cases[] = {
        {"nnrbkrbq/pppppppp/8/8/8/8/PPPPPPPP/NNRBKRBQ w FCfc - 0 1", "KQkq", "FCfc", 15},
        {"nnrbkrbq/pppppppp/8/8/8/8/PPPPPPPP/NNRBKRBQ w KQkq - 0 1", "KQkq", "FCfc", 15},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1", "KQkq", "HAha", 15},
        // an inner rook is named by its file, the outer one by K or Q
        {"4k3/8/8/8/8/8/8/RR4K1 w B - 0 1", "B", "B", 4},
        {"4k3/8/8/8/8/8/8/RR4K1 w Q - 0 1", "Q", "A", 4},
        {"r3k1rr/8/8/8/8/8/8/4K3 b kq - 0 1", "kq", "ha", 10},
        {"r3k1rr/8/8/8/8/8/8/4K3 b gq - 0 1", "gq", "ga", 10},
        // refused letters: no rook there, a rook on the king's own file, a second right on one side
        {"4k3/8/8/8/8/8/8/4K2R w G - 0 1", "-", "-", 0},
        {"4k3/8/8/8/8/8/8/4K2R w HK - 0 1", "K", "H", 1},
        {"4k3/8/8/8/8/8/8/4K2R w Kx - 0 1", "K", "H", 1},
        {"4k3/8/8/8/8/8/4K3/7R w K - 0 1", "-", "-", 0},
    };
    auto castlingField = [](const char* fen) {
        std::string field = fen;
        field = field.substr(field.find(' ', field.find(' ') + 1) + 1);
        return field.substr(0, field.find(' '));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        ASSERT_EQ(setFen(*board, c.fen, true), 1);
        EXPECT_EQ(board->castleRights, c.rights);
        char text[128], shredder[128];
        fenText(*board, text);
        fenText(*board, shredder, true);
        EXPECT_EQ(castlingField(text), c.written);
        EXPECT_EQ(castlingField(shredder), c.shredder);
        // What is written reads back to the same position.
        for (const char* written : {text, shredder}) {
            Board again;
            ASSERT_EQ(setFen(again, written, true), 1) << written;
            EXPECT_EQ(again.key, board->key);
            EXPECT_EQ(again.castleRights, board->castleRights);
            EXPECT_EQ(std::vector<uint8_t>(again.castleRookSquare, again.castleRookSquare + 4),
                      std::vector<uint8_t>(board->castleRookSquare, board->castleRookSquare + 4));
            EXPECT_EQ(boardcheck::invariantFault(again), "");
        }
    }
    // Outside Chess960 mode the rook-file form is not written.
    ASSERT_EQ(setFen(*board, "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1"), 1);
    char text[128];
    fenText(*board, text, true);
    EXPECT_EQ(castlingField(text), "KQkq");
}

// Outside Chess960 mode the reader keeps its rules: rook files are unknown
// letters, rights off the standard squares are refused, and the position is
// played as standard chess.
TEST_F(Chess960, StandardModeKeepsTheStandardCastlingField) {
    ASSERT_EQ(setFen(*board, "nnrbkrbq/pppppppp/8/8/8/8/PPPPPPPP/NNRBKRBQ w FCfc - 0 1"), 1);
    EXPECT_EQ(board->castleRights, 0);
    ASSERT_EQ(setFen(*board, "nnrbkrbq/pppppppp/8/8/8/8/PPPPPPPP/NNRBKRBQ w KQkq - 0 1"), 1);
    EXPECT_EQ(board->castleRights, 0);
    EXPECT_FALSE(board->castleAnywhere);
    ASSERT_EQ(setFen(*board, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1"), 1);
    EXPECT_EQ(board->castleRights, 0);
    // The standard start in either mode: the same key, the same castling word.
    ASSERT_EQ(setFen(*board, "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1"), 1);
    Board frc;
    ASSERT_EQ(setFen(frc, "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", true), 1);
    EXPECT_EQ(frc.key, board->key);
    EXPECT_FALSE(frc.castleAnywhere);
    Move standard = parseMove(*board, "e1g1"), chess960 = parseMove(frc, "e1h1");
    EXPECT_NE(standard, 0u);
    EXPECT_EQ(standard, chess960);
    EXPECT_EQ(parseMove(*board, "e1h1"), 0u);
    char a[16], b[16];
    moveToCoordinates(*board, standard, a);
    moveToCoordinates(frc, chess960, b);
    EXPECT_STREQ(a, "e1g1");
    EXPECT_STREQ(b, "e1h1");
}

// The Chess960 lines of the tricky perft file, with their published counts.
TEST_F(Chess960, TrickyFileChess960LinesMatchTheirCounts) {
    REQUIRE_SHARED_FILE("perft/tricky_python-chess.perft");
    int lines = 0;
    for (auto& p : perftdata::readBlockPerft(testdata::sharedPath("perft/tricky_python-chess.perft"), "tricky")) {
        if (!perftdata::isChess960Line(p)) continue;
        ++lines;
        SCOPED_TRACE(p.name + ": " + p.fen);
        ASSERT_EQ(setFen(*board, p.fen.c_str(), true), 1);
        for (const auto& c : p.counts) {
            if (c.nodes < 10'000'000) {
                EXPECT_EQ(perft(*board, c.depth, board->gameLastMove()), c.nodes) << c.depth;
            }
        }
    }
    EXPECT_EQ(lines, 6);
}

// Every position of real Chess960 games: replayed from their FEN tags, each
// position consistent and its counts equal to the referee's, move by move.
TEST_F(Chess960, PositionsOfRealGamesMatchStockfish) {
    REQUIRE_PEER("stockfish", stockfishPath);
    REQUIRE_SHARED_FILE("pgn/edge/python-chess_cutechess-fischerrandom.pgn");
    REQUIRE_SHARED_FILE("pgn/edge/pychess_chess960rwch.pgn");
    Referee referee;
    ASSERT_TRUE(referee.start(stockfishPath, true));
    int games = 0, positions = 0, castles = 0, failures = 0;
    for (const char* name : {"pgn/edge/python-chess_cutechess-fischerrandom.pgn", "pgn/edge/pychess_chess960rwch.pgn"}) {
        FILE* f = fopen(testdata::sharedPath(name).c_str(), "rb");
        ASSERT_NE(f, nullptr) << name;
        TextFile file(f);
        PgnReader reader(file);
        while (PgnGame* g = reader.nextGame()) {
            if (g->fen.empty() || g->moves.empty()) continue;
            ++games;
            SCOPED_TRACE(std::string(name) + " game " + std::to_string(games));
            ASSERT_EQ(setFen(*board, g->fen.chars(), true), 1) << g->fen.chars();
            for (int i = 0; i <= g->moves.count() && failures < 5; ++i) {
                ++positions;
                std::string fault = boardcheck::invariantFault(*board);
                std::string difference = divideDifference(*board, referee, 3);
                if (!fault.empty() || !difference.empty()) {
                    ADD_FAILURE() << refereeFen(*board) << ": " << fault << difference;
                    ++failures;
                }
                if (i == g->moves.count()) break;
                Move m = parseMove(*board, g->moves[i]);
                ASSERT_NE(m, 0u) << "move " << g->moves[i] << " in " << refereeFen(*board);
                castles += (m & MoveCastle) != 0;
                ASSERT_EQ(playGameMove(*board, m), m);
            }
        }
    }
    EXPECT_EQ(games, 24);
    EXPECT_GT(castles, 20);
    std::printf("%d games, %d positions, %d castlings checked\n", games, positions, castles);
}

}  // namespace
