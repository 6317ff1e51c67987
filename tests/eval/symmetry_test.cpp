// Colour symmetry: a position and its colour mirror evaluate alike. The one
// rule that is not symmetric on purpose is the promotion rule that lets the
// king two files beside a seventh-rank pawn count only with Black to move; its
// share is measured by evaluating with the rule switched off.
#include <random>

#include "board/display.h"
#include "board/movegen.h"
#include "eval_support.h"

namespace {

using evaltest::mirrorFen;
using evaltest::Position;

struct Tally {
    int positions = 0;
    int ruleDifferences = 0;  // positions whose difference is the Black-to-move rule's share
};

// Evaluates fen and its mirror; every difference must be the rule's share.
void checkMirror(const std::string& fen, const std::string& origin, Tally& tally) {
    const std::string mirrored = mirrorFen(fen);
    Position pos(fen), mir(mirrored);
    if (::testing::Test::HasFailure()) return;
    ++tally.positions;
    const int score = pos.evaluate(), mirrorScore = mir.evaluate();

    // The same positions with the Black-to-move rule off: strictly symmetric.
    Position posOff(fen), mirOff(mirrored);
    posOff.e().blackToMoveKingRule = mirOff.e().blackToMoveKingRule = false;
    const int off = posOff.evaluate(), mirrorOff = mirOff.evaluate();
    const int ruleShare = score - off, mirrorRuleShare = mirrorScore - mirrorOff;

    EXPECT_EQ(off, mirrorOff) << origin << "\n  fen    " << fen << "\n  mirror " << mirrored;
    // The rule can only fire with Black to move.
    if (pos.board.sideToMove == White) {
        EXPECT_EQ(ruleShare, 0) << origin << ": " << fen;
    }
    if (mir.board.sideToMove == White) {
        EXPECT_EQ(mirrorRuleShare, 0) << origin << ": " << mirrored;
    }
    EXPECT_EQ(score - mirrorScore, ruleShare - mirrorRuleShare)
        << origin << ": the difference is more than the Black-to-move promotion rule's share\n  fen " << fen;
    if (score != mirrorScore) ++tally.ruleDifferences;
}

class MirrorSymmetry : public evaltest::QuietLog {};

TEST_F(MirrorSymmetry, MirrorFenText) {
    EXPECT_EQ(mirrorFen("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -"),
              "r3k2r/pppbbppp/2n2q1P/1P2p3/3pn3/BN2PNP1/P1PPQPB1/R3K2R b KQkq -");
    EXPECT_EQ(mirrorFen("8/8/8/2k5/2pP4/8/B7/4K3 b - d3"), "4k3/b7/8/2Pp4/2K5/8/8/8 w - d6");
    EXPECT_EQ(mirrorFen("4k3/8/8/8/8/8/8/4K2R w Kq -"), "4k2r/8/8/8/8/8/8/4K3 b Qk -");
}

TEST_F(MirrorSymmetry, SharedSuites) {
    const char* files[] = {"perft/perftsuite_ethereal.epd", "perft/perft_special_sedlak.epd",
                           "perft/ferdy_double_checks.epd", "perft/standard6.txt", "epd/wac.epd"};
    for (const char* rel : files) {
        SCOPED_TRACE(rel);
        REQUIRE_SHARED_FILE(rel);
        Tally tally;
        std::vector<std::string> fens = evaltest::suiteFens(rel);
        ASSERT_FALSE(fens.empty()) << rel;
        for (size_t i = 0; i < fens.size(); ++i) checkMirror(fens[i], std::string(rel) + " line " + std::to_string(i + 1), tally);
        EXPECT_EQ(tally.positions, int(fens.size())) << rel << ": every position is evaluated";
        RecordProperty(rel, tally.positions);
    }
}

// Seeded random games from the start position and from a few middlegames,
// every position along the way (promotions, bare kings and pawn endings come
// up often in random play).
TEST_F(MirrorSymmetry, RandomPlay) {
    const char* starts[] = {
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -",
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -",
        "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - -",
        "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - -",
    };
    std::mt19937 rng(20241218);
    Tally tally;
    Board b;
    Move list[MaxMoves];
    for (int game = 0; game < 160; ++game) {
        ASSERT_EQ(setFen(b, starts[game % 4]), 1);
        Move last = b.gameLastMove();
        for (int ply = 0; ply < 240; ++ply) {
            char fen[128];
            fenText(b, fen);
            checkMirror(evaltest::fenFields(fen), "game " + std::to_string(game) + " ply " + std::to_string(ply), tally);
            if (HasFailure()) return;
            Move* end = generateAll(b, list, last);
            int n = int(end - list);
            Move done = 0;
            while (n > 0 && !done) {
                int pick = int(rng() % unsigned(n));
                done = doMove(b, list[pick]);
                list[pick] = list[--n];
            }
            if (!done) break;  // mate or stalemate
            last = done;
            if (b.historyCount - b.lastIrreversible > 100 || b.historyFull()) break;
        }
    }
    EXPECT_GT(tally.positions, 10000);
    RecordProperty("positions", tally.positions);
    RecordProperty("ruleDifferences", tally.ruleDifferences);
}

}  // namespace
