// The pawn race on unstoppable-pawn endings; the mirror gives the opposite sign.
#include "eval/race.h"
#include "eval_support.h"

namespace {

using evaltest::mirrorFen;
using evaltest::Position;

class PawnRace : public evaltest::QuietLog {};

// The non-zero values fit 500 less 25 for each move the pawn needs: h4 needs 4, giving 400, a5
// needs 3, giving 425, and b6 needs 2, giving 450. With the king on a7 in front of the a5 pawn a
// fourth move is added, hence 400 there.
TEST_F(PawnRace, UnstoppablePawns) {
    struct Case {
        const char* fen;
        int value;
        const char* what;
    } cases[] = {
        {"k7/8/8/8/7P/8/8/K7 w - -", 400, "h4 against a king on a8: 4 moves"},
        {"8/8/5k2/8/7P/8/8/K7 w - -", 0, "the king on f6 catches it"},
        {"8/K1k5/8/P7/8/8/8/8 w - -", 0, "corner draw: own king a7, enemy king c7"},
        {"8/K2k4/8/P7/8/8/8/8 w - -", 400, "own king in front, no corner draw: one move more"},
        {"k7/8/8/8/7P/8/8/KN4b1 w - -", 0, "both sides have a piece"},
        {"k7/8/8/8/7P/8/8/K5n1 w - -", 0, "the defender has a piece"},
        {"7k/8/1P6/6p1/8/8/8/K7 w - -", 450, "2 moves against 4, White to move"},
        {"7k/8/1P6/6p1/8/8/8/K7 b - -", 450, "2 moves against 4, Black to move"},
        {"8/2K5/8/P7/7p/8/5k2/8 w - -", 425, "equal races on the a- and h-files, White first"},
        {"8/2K5/8/P7/7p/8/5k2/8 b - -", -425, "the same, Black first"},
        {"8/8/8/P2K4/7p/8/6k1/8 w - -", 0, "White first, but the new queen cannot reach the guarding king"},
        {"8/8/3k4/1P4P1/8/8/8/7K w - -", 425, "two pawns five files apart"},
    };
    for (const Case& c : cases) {
        for (bool mirrored : {false, true}) {
            Position p(mirrored ? mirrorFen(c.fen) : std::string(c.fen));
            p.pawns();
            // The result is positive when White wins the race, whoever is to move, so the mirror
            // must negate it. The piece terms, scored per side, keep their sign instead.
            EXPECT_EQ(pawnevaluator(p.e()), mirrored ? -c.value : c.value)
                << c.what << (mirrored ? " (mirrored): " : ": ") << c.fen;
        }
    }
}

}  // namespace
