// Piece terms and king safety on fixtures worked out by hand; every case is
// also checked on its colour mirror for the other side.
#include "eval/pieces.h"
#include "eval_support.h"

namespace {

using evaltest::mirrorFen;
using evaltest::Position;

class PieceTerms : public evaltest::QuietLog {};

struct Case {
    const char* fen;
    int white;  // the term for White (for Black on the mirror)
    const char* what;
};

// The term is a callable taking the evaluator and a side. Its value is from that side's own view,
// so the mirror expects the same number, not its negative.
template <typename Term>
void checkBothColours(const Case& c, Term term) {
    for (bool mirrored : {false, true}) {
        Position p(mirrored ? mirrorFen(c.fen) : std::string(c.fen));
        // A new evaluator has not probed yet; this makes the position's pawn entry current before
        // the term runs.
        p.pawns();
        EXPECT_EQ(term(p.e(), mirrored ? Black : White), c.white) << c.what << (mirrored ? " (as Black): " : ": ") << c.fen;
    }
}

// One enemy pawn gives the a1 knight an eighth of -40, which is -5. The two open-file rook rows
// differ by a pawn on b7: six pawnless files count -2 and five count +8, so 23 becomes 33.
TEST_F(PieceTerms, SquaresMobilityFilesAndTraps) {
    const Case cases[] = {
        {"4k3/8/8/8/8/8/8/N3K3 w - -", 0, "a knight's square counts by the enemy pawns: none, no square value"},
        {"4k3/7p/8/8/8/8/8/N3K3 w - -", -5, "one enemy pawn: an eighth of the corner's -40"},
        {"4k3/B7/1p6/8/8/8/8/K7 w - -", -106, "bishop on a7 behind a pawn on b6 is trapped"},
        {"4k3/B7/8/8/8/7p/8/K7 w - -", 0, "bishop on a7 with b6 empty is free"},
        {"4k3/7p/8/8/8/8/P7/3R3K w - -", 23, "rook on an open file with six pawnless files: -2"},
        {"4k3/1p5p/8/8/8/8/P7/3R3K w - -", 33, "five pawnless files: +8"},
        {"4k3/3p3p/8/8/8/8/P7/3R3K w - -", 42, "half-open file, the enemy pawn attacked"},
        {"4k3/N7/2p5/8/8/8/8/4K3 w - -", -92, "knight on a7 with a pawn on c6 is trapped"},
        {"4k3/8/8/8/8/8/6PP/5K1R w - -", -80, "rook shut in by the uncastled king"},
        {"4k3/8/8/8/8/8/6PP/4K2R w - -", -24, "king on e1: the rook is not shut in"},
    };
    for (const Case& c : cases) checkBothColours(c, pieceTerms);
}

// The enemy points in the labels add up with queen 10, rook 5 and minor piece 3: queen and knight
// make 13, a rook and three minors 14. The two rows with knights and queen near the king differ
// only in the side to move, which turns -8 into -5.
TEST_F(PieceTerms, KingSafety) {
    const Case cases[] = {
        {"4k3/8/8/q7/8/8/5PP1/6K1 w - -", -9, "10 enemy points: only the endgame king"},
        {"1n2k3/8/8/q7/8/8/5PP1/6K1 w - -", -10, "13 enemy points: shelter term and endgame scaling"},
        {"rnbnk3/8/8/8/8/8/5PP1/6K1 w - -", -17, "14 enemy points: the shelter term alone"},
        {"4k3/8/8/8/4n2q/6n1/5PPP/6K1 w - -", -8, "knights and a queen walk: danger 19, +4 to move"},
        {"4k3/8/8/8/4n2q/6n1/5PPP/6K1 b - -", -5, "the same, the other side to move"},
        {"nn2k3/8/8/8/8/4q3/5PPP/6K1 w - -", -6, "queen two squares diagonally away: near, no walk"},
        {"nn2k3/8/8/q7/8/8/5PPP/6K1 w - -", 0, "queen without a line to the king"},
        {"4k1r1/8/8/8/6p1/4q3/5PPP/6K1 w - -", -18, "rook walk past its own pawn, an enemy pawn ready behind it"},
        {"4k1r1/8/8/8/8/4q3/5PPP/6K1 w - -", -11, "rook walk down an open file onto the shelter pawn"},
        {"4k1r1/8/8/8/6p1/4q1P1/5P1P/6K1 w - -", -18, "rook walk stopped: its pawn is blocked by a defender's pawn"},
    };
    // mirrorFen swaps the side to move as well, so a row that depends on it keeps the same
    // relation between defender and mover.
    for (const Case& c : cases) checkBothColours(c, kingSafety);
}

}  // namespace

namespace {

// A Chess960 king on its start square counts as not yet castled: a rook
// beside it is not shut in while castling may still free it. Without the
// right (the king has moved there) the rook is shut in, as in standard chess.
TEST(Chess960Eval, KingOnItsStartSquareHasNotCastledYet) {
    Logger::setSink(nullptr);
    auto score = [](const char* fen) {
        auto b = std::make_unique<Board>();
        EXPECT_EQ(setFen(*b, fen, true), 1) << fen;
        Evaluator e(*b);
        e.pawnHash.resize(1024);
        return evaluate(e);
    };
    int start = score("rk4r1/pppppppp/8/8/8/8/PPPPPPPP/1R4KR w Hag - 0 1");
    int moved = score("rk4r1/pppppppp/8/8/8/8/PPPPPPPP/1R4KR w ag - 0 1");
    EXPECT_EQ(start - moved, 50);
    // The same for Black, seen from the side to move.
    int blackStart = score("1r4kr/pppppppp/8/8/8/8/PPPPPPPP/RK4R1 b hAG - 0 1");
    int blackMoved = score("1r4kr/pppppppp/8/8/8/8/PPPPPPPP/RK4R1 b AG - 0 1");
    EXPECT_EQ(blackStart, start);
    EXPECT_EQ(blackMoved, moved);
    Logger::setSink(stdout);
}

}  // namespace
