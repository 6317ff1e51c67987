// Move text: the display form and the tolerant reader (coordinates, SAN,
// display form, castling letters, annotations, ambiguity).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "board/board.h"
#include "board/invariants.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "foundation/logger.h"

namespace {

// Shared ground for the tests below: at() sets up a position, legal() finds the expected Move
// through the generator and doMove, and parse() runs the reader with its output captured.
// expectReads and expectRefused join the two, so a test names only the text and the coordinates it
// should mean.
class Notation : public ::testing::Test {
protected:
    // Logging is muted while a test runs and sent back to standard output by TearDown, because the
    // sink is shared by the whole process.
    void SetUp() override { Logger::setSink(nullptr); }
    void TearDown() override { Logger::setSink(stdout); }

    // The reference lasts only until the next at() call, which replaces the board. A test
    // therefore finishes with one position before it sets up the next.
    Board& at(const char* fen) {
        board_ = std::make_unique<Board>();
        EXPECT_EQ(setFen(*board_, fen), 1) << fen;
        return *board_;
    }

    // The legal move with these coordinates, as doMove returns it (0 if none).
    static Move legal(Board& b, const char* coords) {
        Move list[MaxMoves];
        Move* end = generateAll(b, list, b.gameLastMove());
        // One snapshot serves the whole loop, since takeBack returns the board to this state
        // before another move is tried.
        UndoInfo saved = b.undoInfo();
        for (Move* it = list; it != end; ++it) {
            char text[16];
            moveToCoordinates(*it, text);
            // Promotions carry their letter here, so "b7b8q" and "b7b8n" are different moves and a
            // bare "b7b8" matches neither.
            if (std::string(text) != coords) continue;
            Move r = doMove(b, *it);
            // A refused move has left the board unchanged, so there is nothing to take back.
            if (!r) continue;
            takeBack(b, *it, saved);
            // The value from doMove is returned instead of the generator's because moveToText
            // shows check marks from it: "b7b8=Q+" depends on that.
            return r;
        }
        return 0;
    }

    // parseMove with standard output and standard error captured; checks
    // that the board is unchanged.
    struct Parsed {
        Move move;
        std::string out, err;
    };
    static Parsed parse(Board& b, const char* text) {
        auto before = std::make_unique<Board>();
        *before = b;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        Move m = parseMove(b, text);
        fflush(stdout);
        // Both captures end here, before the board comparison, so that a failure message reaches
        // the real output and is not swallowed by the capture.
        Parsed p{m, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
        EXPECT_EQ(boardcheck::boardDifference(b, *before), "") << "parseMove(" << (text ? text : "null") << ")";
        return p;
    }

    void expectReads(Board& b, const char* text, const char* coords) {
        Move want = legal(b, coords);
        // Without this test, coordinates that are not legal would give 0, and a reader that
        // refused the text would seem to agree.
        ASSERT_NE(want, 0u) << coords << " is not legal here";
        Parsed p = parse(b, text);
        // Whole Move values are compared, not just squares, so the reader has to return the move
        // in the form doMove gives it.
        EXPECT_EQ(p.move, want) << "'" << text << "' should read as " << coords;
        EXPECT_EQ(p.out + p.err, "") << text;
    }

    // By default a refusal must be silent. Where a message is expected, illegal characters are
    // reported on standard output and ambiguity on standard error, and the text must match
    // exactly.
    void expectRefused(Board& b, const char* text, const char* out = "", const char* err = "") {
        Parsed p = parse(b, text);
        EXPECT_EQ(p.move, 0u) << "'" << (text ? text : "null") << "' should be refused";
        EXPECT_EQ(p.out, out) << text;
        EXPECT_EQ(p.err, err) << text;
    }

    std::unique_ptr<Board> board_;
};

TEST_F(Notation, DisplayForm) {
    // The pawn on b7 can push or take on a8. A queen on b8 or a rook on a8 checks the king on e8
    // along the empty rank, while a bishop on b8 or a knight on a8 does not, hence the marks
    // expected below.
    Board& b = at("r3k2r/1P6/8/3p4/4P3/8/8/R3K1NR w KQkq - 0 1");
    struct Case {
        const char* coords;
        const char* text;
    } cases[] = {
        {"e4e5", "e4e5"}, {"e4d5", "e4xd5"}, {"b7b8q", "b7b8=Q+"}, {"b7a8n", "b7xa8=N"}, {"b7a8r", "b7xa8=R+"},
        {"b7b8b", "b7b8=B"}, {"e1c1", "O-O-O"}, {"g1f3", "g1f3"}, {"a1a8", "a1xa8+"},
    };
    for (const auto& c : cases) {
        Move m = legal(b, c.coords);
        ASSERT_NE(m, 0u) << c.coords;
        char text[16], coords[16];
        moveToText(b, text, m);
        EXPECT_STREQ(text, c.text);
        moveToCoordinates(m, coords);
        EXPECT_STREQ(coords, c.coords);
    }
    char text[16];
    // Move 0 stands for no move and has its own text in each form. parseMove refuses "%", so the
    // display text cannot be read back as a move.
    moveToText(b, text, 0);
    EXPECT_STREQ(text, "%");
    moveToCoordinates(0, text);
    EXPECT_STREQ(text, "0000");
    // Black's queen-side castling.
    Board& black = at("r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1");
    moveToText(black, text, legal(black, "e8c8"));
    EXPECT_STREQ(text, "O-O-O");
    // Discovered check one mark, discovered plus direct two.
    Board& dc = at("4k3/8/8/8/4N3/8/8/K3R3 w - - 0 1");
    // Any knight move off the e-file opens the rook on e1 to the king on e8. From d6 or f6 the
    // knight attacks e8 as well, giving two marks; from c5 or g3 only the rook checks.
    for (auto [coords, shown] : {std::pair{"e4d6", "e4d6++"}, {"e4f6", "e4f6++"}, {"e4c5", "e4c5+"}, {"e4g3", "e4g3+"}}) {
        moveToText(dc, text, legal(dc, coords));
        EXPECT_STREQ(text, shown);
    }
}

TEST_F(Notation, AmbiguityAndDisambiguation) {
    Board& b = at("4k3/8/8/8/8/5N2/8/1N2K3 w - - 0 1");
    // Both knights reach d2, so the text needs a file, a rank or the full origin square. Ne5 and
    // Nc3 below need none, as only one knight can go there.
    expectRefused(b, "Nd2", "", "ambiguous move: f3d2 _and_ b1d2\n");
    expectReads(b, "Nbd2", "b1d2");
    expectReads(b, "Nfd2", "f3d2");
    expectReads(b, "N1d2", "b1d2");
    expectReads(b, "N3d2", "f3d2");
    expectReads(b, "Nb1d2", "b1d2");
    expectReads(b, "b1d2", "b1d2");
    expectReads(b, "Ne5", "f3e5");
    expectReads(b, "Nc3", "b1c3");
    expectRefused(b, "Nb3");  // no knight reaches it: silent
    expectRefused(b, "Bd2");
}

TEST_F(Notation, Promotions) {
    Board& b = at("2k5/4P3/8/8/8/8/8/4K3 w - - 0 1");
    // A promotion without a letter means a queen, and the letter may be in either case, with or
    // without "=".
    expectReads(b, "e8", "e7e8q");
    expectReads(b, "e8=Q+", "e7e8q");
    expectReads(b, "e8Q", "e7e8q");
    expectReads(b, "e8=N", "e7e8n");
    expectReads(b, "e7e8n", "e7e8n");
    expectReads(b, "e7e8N", "e7e8n");
    expectReads(b, "e7e8b", "e7e8b");
    expectReads(b, "e8=B", "e7e8b");
    expectReads(b, "e7e8=R", "e7e8r");
    expectReads(b, "e7e8", "e7e8q");
    expectReads(b, "e7-e8=q", "e7e8q");

    // 'bxc3' is a b-pawn capture, not a bishop promotion; 'Bxc3' the bishop.
    Board& c = at("4k3/8/8/8/8/2n5/1P1B4/4K3 w - - 0 1");
    expectReads(c, "bxc3", "b2c3");
    expectReads(c, "bc3", "b2c3");
    // Two file letters alone are enough when a single pawn capture fits them.
    expectReads(c, "bc", "b2c3");
    expectReads(c, "Bxc3", "d2c3");
    expectReads(c, "b3", "b2b3");
    expectReads(c, "b4", "b2b4");

    // Black, capturing into the corner.
    Board& d = at("4k3/8/8/8/8/8/1p6/R3K3 b - - 0 1");
    expectReads(d, "bxa1=N", "b2a1n");
    expectReads(d, "b2a1n", "b2a1n");
    expectReads(d, "bxa1", "b2a1q");
    // The letter b is a file at the start and a bishop at the end, even in lower case.
    expectReads(d, "b2a1b", "b2a1b");
    expectReads(d, "b1", "b2b1q");
    expectReads(d, "b1=R", "b2b1r");
    expectReads(d, "b2b1B", "b2b1b");
}

// The protocols' reader: coordinate text ends in nothing or in the promotion
// letter of a promoting move; everything else is read as parseMove reads it.
TEST_F(Notation, ProtocolMoveText) {
    Board& b = at("2k5/4P3/8/8/8/8/8/4K3 w - - 0 1");
    struct Case {
        const char* text;
        const char* coords;  // "" when refused
    };
    // Stricter than parseMove after bare coordinates: "=", a check mark or a trailing space is
    // refused here, though parseMove accepts "e7e8=R". "e7-e8=q" still passes because the hyphen
    // makes it ordinary move text.
    const Case cases[] = {
        {"e7e8q", "e7e8q"}, {"e7e8Q", "e7e8q"}, {"e7e8n", "e7e8n"}, {"e7e8B", "e7e8b"}, {"e7e8r", "e7e8r"},
        {"e7e8", "e7e8q"},  {"e1d1", "e1d1"},   {"e8=N", "e7e8n"},  {"Kd2", "e1d2"},    {"e7-e8=q", "e7e8q"},
        {"e7e8x", ""},      {"e7e8qq", ""},     {"e7e8k", ""},      {"e7e8=Q", ""},     {"e7e8q+", ""},
        {"e1d1q", ""},      {"e1d1+", ""},      {"e1d1 ", ""},      {"e7e8p", ""},
    };
    for (const Case& c : cases) {
        auto before = std::make_unique<Board>();
        *before = b;
        testing::internal::CaptureStdout();
        Move m = parseProtocolMove(b, c.text);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(boardcheck::boardDifference(b, *before), "") << c.text;
        // An empty coords field expects 0; otherwise the move must equal the one doMove returns.
        EXPECT_EQ(m, *c.coords ? legal(b, c.coords) : 0u) << c.text;
    }
    // Malformed: coordinates with anything but one promotion letter after them.
    for (const char* text : {"e7e8x", "e7e8qq", "e7e8=Q", "e2e4+", "a1a2 "})
        EXPECT_TRUE(isMalformedCoordinateMove(text)) << text;
    // The function gets no board, so it judges form alone. Text in another notation, or no text,
    // is not malformed.
    for (const char* text : {"e7e8q", "e2e4", "e2-e4", "Nf3", "e8=Q", "exd5", ""})
        EXPECT_FALSE(isMalformedCoordinateMove(text)) << text;
}

TEST_F(Notation, Castling) {
    Board& b = at("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
    for (const char* text : {"O-O", "o-o", "OO", "e1g1", "Kg1", "O-O+"}) expectReads(b, text, "e1g1");
    for (const char* text : {"O-O-O", "o-o-o", "e1c1", "Kc1"}) expectReads(b, text, "e1c1");
    // Castling is written with letters; the digit zero is an illegal character, reported with its
    // code 48. One or four letters O are refused silently.
    expectRefused(b, "0-0", "illegal char in move 0-0: 48\n");
    expectRefused(b, "O");
    expectRefused(b, "O-O-O-O");

    // Through an attacked square: refused in every form; the other side works.
    Board& c = at("r3kr2/8/8/8/8/8/8/R3K2R w KQq - 0 1");
    // The rook on f8 attacks f1, which the king must cross. The generator can list such a castling
    // and leave the refusal to doMove, so being generated is not enough for the reader.
    for (const char* text : {"O-O", "e1g1", "Kg1"}) expectRefused(c, text);
    expectReads(c, "O-O-O", "e1c1");

    Board& black = at("r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1");
    expectReads(black, "O-O-O", "e8c8");
    expectReads(black, "o-o", "e8g8");
    expectReads(black, "e8g8", "e8g8");
}

TEST_F(Notation, MarksAnnotationsAndBadText) {
    Board& b = at("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
    // Marks and surrounding white space are ignored, not verified: Nf3 gives no check, yet "Nf3+!"
    // and "Nf3#" are read.
    for (const char* text : {"Nf3", "Nf3+!", "Nf3!?", "Nf3?", "Nf3#", " Nf3 ", "\tNf3\r\n", "Ng1f3", "Ng1-f3", "g1f3"})
        expectReads(b, text, "g1f3");
    expectReads(b, "e4", "e2e4");
    expectReads(b, "Pe4", "e2e4");
    expectReads(b, "e2-e4", "e2e4");
    expectRefused(b, "e5");
    expectRefused(b, "Ke2");
    expectRefused(b, "e2e4e5");  // a third file letter
    expectRefused(b, "e2e4e");
    expectRefused(b, "e2e3e4");
    expectRefused(b, "%");
    expectRefused(b, "%e2e4");
    expectRefused(b, "");
    expectRefused(b, nullptr);
    expectRefused(b, "x");
    expectRefused(b, "N");
    // The number in the message is the code of the offending character, 46 for the full stop.
    expectRefused(b, "1.e4", "illegal char in move 1.e4: 46\n");
    expectRefused(b, "e9", "illegal char in move e9: 57\n");
    expectRefused(b, "e4;", "illegal char in move e4;: 59\n");
    // The expected -1 is byte 0xff held in a signed char and widened to int.
    expectRefused(b, "\xff", "illegal char in move \xff: -1\n");
}

TEST_F(Notation, AnswersToACheck) {
    Board& b = at("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
    for (const char* text : {"e4", "f6", "Qh5+"}) {
        Move m = parseMove(b, text);
        ASSERT_NE(m, 0u) << text;
        ASSERT_EQ(playGameMove(b, m), m);
    }
    // The generator takes the check state from the last move, so the answers below mean something
    // only if this bit is set.
    ASSERT_TRUE(b.gameLastMove() & MoveCheck);
    // The queen checks along h5, g6, f7, e8. Only the pawn can block, on g6; Kf7 would stay on the
    // diagonal.
    expectReads(b, "g6", "g7g6");
    expectRefused(b, "e5");
    expectRefused(b, "Nf6");
    expectRefused(b, "Kf7");
    expectRefused(b, "a6");

    // In a set-up position the check state comes from the pseudo move.
    Board& d = at("4k3/8/8/8/8/8/4P3/2r1K2R w K - 0 1");
    expectReads(d, "Kd2", "e1d2");
    expectReads(d, "Kf2", "e1f2");
    // The rook on c1 checks along the first rank. Kf1 and Kd1 stay on that rank, Rf1 and Rg1 land
    // behind the king, the pawn moves block nothing, and castling out of check is not allowed.
    for (const char* text : {"e4", "e3", "O-O", "Kf1", "Kd1", "Rf1", "Rg1"}) expectRefused(d, text);
}

}  // namespace
