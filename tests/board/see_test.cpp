// Static exchange: hand-made exchanges (x-rays, kings, promotions, en
// passant), the same value before and after the move is made, and a published
// set of exchange positions.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "board/board.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/see.h"
#include "foundation/logger.h"
#include "support/testdata.h"
#include "perft_data.h"

namespace {

class Exchange : public ::testing::Test {
protected:
    void SetUp() override { Logger::setSink(nullptr); }
    void TearDown() override { Logger::setSink(stdout); }
};

bool sameBoard(const Board& a, const Board& b) {
    return memcmp(a.squares, b.squares, sizeof a.squares) == 0 &&
           memcmp(a.pieceSquares, b.pieceSquares, sizeof a.pieceSquares) == 0 && a.key == b.key;
}

// The value before the move, checking that the board is untouched, then the
// value after the move is made (with the side to move of that position);
// exchangeLoses gives its sign both times.
void expectValue(Board& b, const char* what, const char* moveText, int expected) {
    Move m = parseMove(b, moveText);
    ASSERT_NE(m, 0u) << what << ": " << moveText;
    auto before = std::make_unique<Board>();
    before->copyFrom(b);
    EXPECT_EQ(staticExchange(b, b.sideToMove, m), expected) << what;
    EXPECT_EQ(exchangeLoses(b, b.sideToMove, m), expected < 0) << what;
    EXPECT_TRUE(sameBoard(b, *before)) << what;
    UndoInfo saved = b.undoInfo();
    Move r = doMove(b, m);
    ASSERT_NE(r, 0u);
    EXPECT_EQ(staticExchange(b, b.sideToMove, r), expected) << what << " (after the move)";
    EXPECT_EQ(exchangeLoses(b, b.sideToMove, r), expected < 0) << what << " (after the move)";
    takeBack(b, r, saved);
}

TEST_F(Exchange, HandMadeExchanges) {
    struct Case {
        const char* what;
        const char* fen;
        const char* move;
        int expected;
    } cases[] = {
        {"pawn takes a knight defended by a pawn", "4k3/8/2p5/3n4/4P3/8/8/4K3 w - - 0 1", "exd5", 3},
        {"queen takes a pawn defended by a pawn", "4k3/8/2p5/3p4/8/8/8/3QK3 w - - 0 1", "Qxd5", -9},
        {"undefended capture", "4k3/8/8/3r4/8/8/8/3QK3 w - - 0 1", "Qxd5", 5},
        {"quiet move to a safe square", "4k3/8/8/8/8/8/8/3QK3 w - - 0 1", "Qd5", 0},
        {"quiet move to a square a pawn covers", "4k3/8/2p5/8/8/8/8/3QK3 w - - 0 1", "Qd5", -10},
        {"rook takes a pawn defended by a rook, the queen behind the rook", "3rk3/8/8/3p4/8/8/3R4/3QK3 w - - 0 1",
         "Rxd5", 1},
        {"the same without the queen", "3rk3/8/8/3p4/8/8/3R4/4K3 w - - 0 1", "Rxd5", -4},
        {"a defender's x-ray behind its first defender", "3rk3/3r4/8/3p4/8/8/3R4/3QK3 w - - 0 1", "Rxd5", -4},
        {"a bishop joins behind the mover's pawn", "3rk3/8/2p5/3p4/4PN2/5B2/8/4K3 w - - 0 1", "Nxd5", -1},
        {"the same without the bishop", "3rk3/8/2p5/3p4/4PN2/8/8/4K3 w - - 0 1", "Nxd5", -2},
        {"the defender's king recaptures", "8/8/4k3/3p4/8/8/3R4/4K3 w - - 0 1", "Rxd5", -4},
        {"the mover's king next to the square keeps the defender's king off", "8/8/4k3/3p4/2K5/8/3R4/8 w - - 0 1",
         "Rxd5", 1},
        {"the mover's king captures last", "8/8/4p3/2Kp4/8/8/3R4/7k w - - 0 1", "Rxd5", -3},
        {"queen promotion that cannot be recaptured", "7k/3P4/8/8/8/8/8/4K3 w - - 0 1", "d8=Q", 8},
        {"queen promotion with a capture", "2r4k/3P4/8/8/8/8/8/4K3 w - - 0 1", "dxc8=Q", 13},
        {"queen promotion the rook takes back", "2r4k/3P4/8/8/8/8/8/4K3 w - - 0 1", "d8=Q", -1},
        {"knight promotion the rook takes back", "2r4k/3P4/8/8/8/8/8/4K3 w - - 0 1", "d8=N", -1},
        {"en passant", "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "exd6", 1},
        {"black to move", "4k3/8/8/8/3q4/2N5/1P6/4K3 b - - 0 1", "Qxc3", -7},
        // A capturing promotion leaves less on the square than it takes.
        {"capturing queen promotion the rook takes back", "r1r4k/1P6/8/8/8/8/8/4K3 w - - 0 1", "bxa8=Q", 13},
        {"capturing knight promotion the rook takes back", "r1r4k/1P6/8/8/8/8/8/4K3 w - - 0 1", "bxa8=N", 5},
        // The defender's least valuable recapture against what the mover risks:
        // one point short of even, and even, with and without the mover's support.
        {"rook takes a pawn a knight guards, the queen behind the rook", "4k3/8/5n2/3p4/8/8/3R4/3Q2K1 w - - 0 1",
         "Rxd5", -1},
        {"queen takes a rook a rook guards, a rook behind the queen", "3r3k/8/8/3r4/8/8/3Q4/3R2K1 w - - 0 1",
         "Qxd5", 5},
        {"the same without the rook", "3r3k/8/8/3r4/8/8/3Q4/6K1 w - - 0 1", "Qxd5", -5},
    };
    auto b = std::make_unique<Board>();
    for (const Case& c : cases) {
        ASSERT_EQ(setFen(*b, c.fen), 1) << c.what;
        expectValue(*b, c.what, c.move, c.expected);
    }
}

// Lines "FEN; SAN; value; trade" with P=100, N=B=300, R=500, Q=900. The
// exchange value here is in points and is the captured piece's points (plus 8
// for a queen promotion) whenever the exchange does not lose, so a line's
// value is compared by its sign: a loss must be the same loss in points
// (value / 100), anything else must give the capture's own value.
//
// Where the queen's 10 points (not 9) could turn a line's sign, the line would
// have to be left out. Only line 15 trades a queen in its exchange (two rooks
// for the queen: +100 there, 0 here); both are "not a loss", so it stays in.
// The promotions of lines 8 to 12 value the new queen as a pawn plus 8 points
// in both scales. No line is skipped.
TEST_F(Exchange, PublishedExchangePositions) {
    const char* file = "epd/see_minimalchess.epd";
    REQUIRE_SHARED_FILE(file);
    std::ifstream in(testdata::sharedPath(file), std::ios::binary);
    auto b = std::make_unique<Board>();
    std::string line;
    int number = 0, checked = 0;
    while (std::getline(in, line)) {
        ++number;
        size_t s1 = line.find(';');
        size_t s2 = s1 == std::string::npos ? s1 : line.find(';', s1 + 1);
        if (s2 == std::string::npos) continue;
        std::string fen = line.substr(0, s1);
        std::string san = line.substr(s1 + 1, s2 - s1 - 1);
        san.erase(0, san.find_first_not_of(' '));
        int value = std::atoi(line.c_str() + s2 + 1);
        ASSERT_EQ(setFen(*b, fen.c_str()), 1) << "line " << number;
        Move m = parseMove(*b, san.c_str());
        ASSERT_NE(m, 0u) << "line " << number << ": " << san;
        int ours = staticExchange(*b, b->sideToMove, m);
        int gain0 = piecePointsOf(moveCaptured(m)) + (movePromotion(m) == Queen ? 8 : 0);
        if (value < 0)
            EXPECT_EQ(ours, value / 100) << "line " << number << ": " << line;
        else
            EXPECT_EQ(ours, gain0) << "line " << number << ": " << line;
        ++checked;
    }
    EXPECT_EQ(checked, 34);
}

// exchangeLoses answers exactly staticExchange < 0, before and after the move
// is made, for every generated move (captures, promotions, quiet moves, en
// passant) of the perft suites' positions and of every position one move
// away, and for every free pawn step of either side (the evaluation asks it
// for the side not to move as well). Its shortcuts (the capture of a piece
// worth as much, a pawn of the defender on guard, the defender's least
// valuable attacker) must never change an answer.
TEST_F(Exchange, ExchangeLosesAgreesWithTheFullExchange) {
    const char* files[] = {"perft/perftsuite_ethereal.epd", "perft/perft_special_sedlak.epd",
                           "perft/ferdy_double_checks.epd"};
    auto b = std::make_unique<Board>();
    Move roots[MaxMoves], list[MaxMoves];
    int checked = 0, losing = 0;
    auto check = [&](Board& board, Move m, const char* fen) {
        const bool loses = staticExchange(board, board.sideToMove, m) < 0;
        ASSERT_EQ(exchangeLoses(board, board.sideToMove, m), loses) << fen << " move " << std::hex << m;
        if (!loses) {
            ASSERT_EQ(staticExchange(board, board.sideToMove, m), exchangeGain(m)) << fen;
        }
        const UndoInfo saved = board.undoInfo();
        if (Move r = doMove(board, m)) {
            ASSERT_EQ(exchangeLoses(board, board.sideToMove, r), loses) << fen << " after " << std::hex << m;
            takeBack(board, m, saved);
        }
        ++checked;
        losing += loses;
    };
    auto checkPawnSteps = [&](const Board& board, const char* fen) {
        for (int side : {White, Black}) {
            for (int i = colourBit(side) | slotBase[Pawn]; board.pieceSquares[i] != EndOfList; ++i) {
                const int p = board.pieceSquares[i], q = p + pawnStep[side];
                if ((p & 0x88) || board.at(q) != 0) continue;
                const Move m = rankOf(q) == 0 || rankOf(q) == 7 ? makeMove(p, q, 0, promotionFlag(Queen)) : makeMove(p, q);
                ASSERT_EQ(exchangeLoses(board, side, m), staticExchange(board, side, m) < 0)
                    << fen << " pawn step " << std::hex << m << " for side " << side;
                ++checked;
            }
        }
    };
    for (const char* rel : files) {
        REQUIRE_SHARED_FILE(rel);
        for (const auto& p : perftdata::readEpdPerft(testdata::sharedPath(rel), rel)) {
            ASSERT_EQ(setFen(*b, p.fen.c_str()), 1) << p.fen;
            Move* rootEnd = generateAll(*b, roots, b->gameLastMove());
            for (Move* m = roots; m != rootEnd; ++m) {
                check(*b, *m, p.fen.c_str());
                if (HasFatalFailure()) return;
                const UndoInfo saved = b->undoInfo();
                Move r = doMove(*b, *m);
                if (!r) continue;
                Move* end = generateAll(*b, list, r);
                for (Move* c = list; c != end && !HasFatalFailure(); ++c) check(*b, *c, p.fen.c_str());
                checkPawnSteps(*b, p.fen.c_str());
                takeBack(*b, *m, saved);
                if (HasFatalFailure()) return;
            }
        }
    }
    EXPECT_GT(checked, 50000);
    EXPECT_GT(losing, checked / 10);
}

}  // namespace
