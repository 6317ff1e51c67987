// The board picture, the FEN line, perft's depth rule and the output of
// perftReport, divide and the perft benchmark.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/display.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "foundation/logger.h"

namespace {

// Compares printed text, character for character in most places, with what known positions must
// give. The tests put a position on the fixture's board with at, advance it with play, and collect
// output either through picture, which prints into memory, or through captured, which redirects
// standard output. linesOf then cuts the text into rows, so that single lines can be checked by
// index.
std::string picture(const Board& b) {
    char* data = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&data, &size);
    printBoard(b, f);
    // The stream fills in data and size when it is flushed or closed, so the text is read only
    // after fclose. The buffer then belongs to the caller, who frees it.
    fclose(f);
    std::string text(data, size);
    free(data);
    return text;
}

// Keeps empty lines within the text, so indexes match printed rows, but a final newline adds no
// empty element.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string hashLine(const char* name, uint64_t v) {
    char t[64];
    snprintf(t, sizeof t, "%s=%08x%08x", name, unsigned(v >> 32), unsigned(v));
    return t;
}

class Display : public ::testing::Test {
protected:
    void SetUp() override { b_ = std::make_unique<Board>(); }
    // Reuses the fixture's one board, so a later call also changes the position seen through
    // references from earlier calls. The log is silent only while the FEN is read.
    Board& at(const char* fen) {
        Logger::setSink(nullptr);
        EXPECT_EQ(setFen(*b_, fen), 1) << fen;
        Logger::setSink(stdout);
        return *b_;
    }
    // A failed assertion here leaves only play; the calling test runs on.
    void play(const char* text) {
        Move m = parseMove(*b_, text);
        ASSERT_NE(m, 0u) << text;
        ASSERT_EQ(playGameMove(*b_, m), m) << text;
    }
    // Runs f with standard output captured (the log goes there too).
    template <class F>
    static std::string captured(F f) {
        testing::internal::CaptureStdout();
        f();
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
    std::unique_ptr<Board> b_;
};

TEST_F(Display, StartPositionPicture) {
    Board& b = at(startFen());
    const std::string sep = "   +---+---+---+---+---+---+---+---+";
    // The picture opens with an empty line, so rank r is element 2 + 2 * (8 - r) of linesOf: rank
    // 8 is element 2, rank 1 is 16, and 17 is the last separator, which carries the material. The
    // board part of these rows is 36 characters wide, hence substr(36) in later tests.
    std::string expected = "\n" + sep + "\n" +
                           " 8 |*r*|*n*|*b*|*q*|*k*|*b*|*n*|*r*|\n" + sep + "\n" +
                           " 7 |*p*|*p*|*p*|*p*|*p*|*p*|*p*|*p*|\n" + sep + "\n";
    for (int r = 6; r >= 3; --r)
        expected += " " + std::to_string(r) + " |   |   |   |   |   |   |   |   |\n" + sep + "\n";
    expected += " 2 |(P)|(P)|(P)|(P)|(P)|(P)|(P)|(P)|\n" + sep + "\n" +
                " 1 |(R)|(N)|(B)|(Q)|(K)|(B)|(N)|(R)|\n" + sep + "  40-40=0 \n" +
                "     a   b   c   d   e   f   g   h\n\n" +
                "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 0\n" + hashLine(" hash", b.key) + "\n" +
                hashLine("phash", b.pawnKey) + "\n";
    EXPECT_EQ(picture(b), expected);
    printBoard(b, nullptr);  // nothing, no crash
}

TEST_F(Display, MoveColumn) {
    Board& b = at(startFen());
    play("e4");
    auto lines = linesOf(picture(b));
    ASSERT_GE(lines.size(), 18u);
    EXPECT_EQ(lines[2], " 8 |*r*|*n*|*b*|*q*|*k*|*b*|*n*|*r*|   1. e2e4   ...");
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i != 2) {
            EXPECT_EQ(lines[i].find("1. "), std::string::npos) << lines[i];
        }
    }
    play("e5");
    EXPECT_EQ(linesOf(picture(b))[2], " 8 |*r*|*n*|*b*|*q*|*k*|*b*|*n*|*r*|   1. e2e4   e7e5  ");

    // 29 plies: the column shows plies 2..28 as numbered pairs, from the
    // rank-8 line down, the last one unfinished.
    Board& c = at(startFen());
    // The knights return home every four plies, which fills the history without using up moves.
    // Ply 28, counted from 0, is d2d4 and belongs to pair 28 / 2 + 1 = 15; pairs 2 to 15 take the
    // 14 rows from element 2 to 15, and pair 1 drops out.
    for (int i = 0; i < 27; ++i) play(i % 4 == 0 ? "Nf3" : i % 4 == 1 ? "Nf6" : i % 4 == 2 ? "Ng1" : "Ng8");
    play("d5");
    play("d4");
    ASSERT_EQ(c.historyCount, 29u);
    lines = linesOf(picture(c));
    EXPECT_EQ(lines[2].substr(36), "   2. f3g1   f6g8  ");
    EXPECT_EQ(lines[15], "   +---+---+---+---+---+---+---+---+  15. d2d4   ...");
    EXPECT_EQ(lines[16].substr(36), "");
    EXPECT_EQ(lines[17].substr(0, 36), "   +---+---+---+---+---+---+---+---+");
    EXPECT_EQ(lines[17].substr(36), "  40-40=0 ");
}

TEST_F(Display, MaterialSurplus) {
    // The totals count a queen as 10, a rook as 5, a knight as 3 and a pawn as 1: 10 + 5 + 2 = 17.
    // The surplus pieces are listed even when the totals are equal, White's in capitals first.
    EXPECT_EQ(linesOf(picture(at("4k3/8/8/8/8/8/PP6/RQ2K3 w - - 0 1")))[17].substr(36), "  17-0=17  QRPP");
    EXPECT_EQ(linesOf(picture(at("rr2k3/8/8/8/8/8/8/Q3K3 w - - 0 1")))[17].substr(36), "  10-10=0  Qrr");
    EXPECT_EQ(linesOf(picture(at("4k3/ppp5/8/8/8/8/8/2N1K3 b - - 0 1")))[17].substr(36), "  3-3=0  Nppp");
}

TEST_F(Display, FenLine) {
    Board& b = at(startFen());
    char text[128];
    play("Nf3");
    fenText(b, text);
    EXPECT_STREQ(text, "rnbqkbnr/pppppppp/8/8/8/5N2/PPPPPPPP/RNBQKB1R b KQkq - 1 1");
    play("d5");
    play("e4");
    play("d4");
    play("c4");
    fenText(b, text);
    // The last FEN field counts the plies played since set-up, not full moves: five here, and 0
    // for a fresh position even if its FEN said 1.
    EXPECT_STREQ(text, "rnbqkbnr/ppp1pppp/8/8/2PpP3/5N2/PP1P1PPP/RNBQKB1R b KQkq c3 0 5");
    play("dxc3");
    play("Rg1");
    fenText(b, text);
    EXPECT_STREQ(text, "rnbqkbnr/ppp1pppp/8/8/4P3/2p2N2/PP1P1PPP/RNBQKBR1 b Qkq - 1 7");
    std::string written = captured([&] { writeFen(b, stdout); });
    EXPECT_EQ(written, text);
    fenText(at("4k3/8/8/8/8/8/8/4K3 b - - 0 1"), text);
    EXPECT_STREQ(text, "4k3/8/8/8/8/8/8/4K3 b - - 0 0");
}

TEST_F(Display, PerftDepthZeroCountsLikeOne) {
    Board& b = at(startFen());
    EXPECT_EQ(perft(b, 0, b.gameLastMove()), 20u);
    EXPECT_EQ(perft(b, 1, b.gameLastMove()), 20u);
    Board& mate = at("R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1");
    EXPECT_EQ(perft(mate, 1, mate.gameLastMove()), 0u);
    EXPECT_EQ(perft(mate, 3, mate.gameLastMove()), 0u);
}

TEST_F(Display, DivideFormat) {
    Board& b = at(startFen());
    std::string out = captured([&] { divide(b, 1); });
    auto lines = linesOf(out);
    // One header, 20 moves, a separator and the total.
    ASSERT_EQ(lines.size(), 23u) << out;
    EXPECT_EQ(lines.front(), "----divide---");
    std::regex moveLine("^[a-h][1-8][a-h][1-8] {5} {9}1$");
    for (size_t i = 1; i <= 20; ++i) EXPECT_TRUE(std::regex_match(lines[i], moveLine)) << lines[i];
    EXPECT_EQ(lines[21], "-------------------");
    EXPECT_EQ(lines[22], "total            20");

    // Display forms (captures, castling) with their counts, and the total.
    Board& k = at("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
    out = captured([&] { divide(k, 2); });
    // The newlines at both ends make each search match a whole line.
    EXPECT_NE(out.find("\nO-O              43\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nO-O-O            43\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\ne2xa6            36\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nd5xe6            46\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\ntotal          2039\n"), std::string::npos) << out;
    EXPECT_EQ(linesOf(out).size(), 48u + 3);
}

TEST_F(Display, DivideAfterACheckListsOnlyTheReplies) {
    Board& b = at(startFen());
    play("e4");
    play("f6");
    play("Qh5+");
    std::string out = captured([&] { divide(b, 2); });
    // g7g6 is the only legal answer to the check, and 43 counts White's moves after it.
    EXPECT_EQ(out, "----divide---\ng7g6             43\n-------------------\ntotal            43\n");
    // The pseudo move of a set-up check works the same way.
    Board& c = at("rnbqkbnr/ppppp2p/5p2/6pQ/4P3/8/PPPP1PPP/RNB1KBNR b KQkq - 1 3");
    out = captured([&] { divide(c, 1); });
    EXPECT_EQ(out, "----divide---\n-------------------\ntotal             0\n");
}

TEST_F(Display, PerftReportAndBenchmark) {
    Board& b = at(startFen());
    std::string out = captured([&] { perftReport(b, 2); });
    EXPECT_EQ(out, "perft 2=       400\n");
    out = captured([&] { perftBenchmark(b, 3, 0); });
    auto lines = linesOf(out);
    ASSERT_EQ(lines.size(), 7u) << out;
    EXPECT_EQ(lines[0], "perft 3");
    EXPECT_EQ(lines[1], "perft 1=        20");
    EXPECT_EQ(lines[3], "perft 2=       400");
    EXPECT_EQ(lines[5], "perft 3=      8902");
    // Speed depends on the machine, so ops/ms is matched loosely, letters included, while a third
    // argument of 0 must give 0 ticks per op.
    std::regex timing("^ {20}  +(\\d+) ops in +\\d+\\.\\d{3} seconds  ops/ms= *[\\d.a-z-]+,  ticks/op= +0$");
    std::smatch m;
    // The match points into lines[6], so lines must stay unchanged until m has been read.
    ASSERT_TRUE(std::regex_match(lines[6], m, timing)) << lines[6];
    EXPECT_EQ(m[1], "8902");
    // A mated position counts 0 nodes: the figures stay defined.
    Board& mate = at("R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1");
    out = captured([&] { perftBenchmark(mate, 1, 3000); });
    EXPECT_TRUE(std::regex_search(out, std::regex("ticks/op=    0\n"))) << out;
}

}  // namespace
