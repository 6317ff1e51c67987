// Book move selection: filters, weights, the random draw, the candidate
// table, and loading the process book.
#include <algorithm>
#include <cmath>
#include <map>

#include "book/book.h"
#include "book/chooser.h"
#include "bookfixture.h"
#include "foundation/inifile.h"

using namespace bookfx;

namespace {

// A candidate at the position after `before`: move text and counters, and a
// move Elo for books with Elo data.
struct Cand {
    std::string move;
    uint32_t wins, draws, losses;
    uint16_t elo = 0;
    std::string before = "";
};

class Chooser : public ::testing::Test {
protected:
    ScratchDir dir;
    std::unique_ptr<Board> board = position();
    Book book{*board};
    BookChooser& chooser = book.chooser;
    int draw = 0;  // the next value the random source returns

    void SetUp() override {
        chooser.randomSource = [this] { return draw; };
    }

    // Writes the candidates (in this order within each position) as a book
    // and opens it.
    void makeBook(const std::vector<Cand>& cands, int flags = 6) {
        std::vector<Rec> recs;
        for (const Cand& c : cands) {
            auto b = position(c.before);
            recs.push_back({bookKey(*b), c.move, b->sideToMove == 1, c.wins, c.draws, c.losses, c.elo});
        }
        std::stable_sort(recs.begin(), recs.end(), [](const Rec& a, const Rec& b) { return a.key < b.key; });
        writeFile(dir / "fixture.tvk", bookBytes(recs, flags));
        ASSERT_TRUE(book.file.open((dir / "fixture.tvk").c_str()));
    }
    void setPosition(const std::string& moves, const char* fen = nullptr) { board->copyFrom(*position(moves, fen)); }

    // Weighs the current position; the probabilities by move text.
    std::vector<double> weigh() {
        int n = book.file.readPosition();
        std::vector<double> p(size_t(std::max(n, 0)));
        chooser.weigh(n, p.data(), int(board->sideToMove));
        return p;
    }
    std::string pick() {
        Move m = chooser.pickMove();
        if (!m) return "none";
        char text[16];
        moveToCoordinates(m, text);
        return text;
    }
    // How often each move is picked over all 32768 draws.
    std::map<std::string, int> pickCounts() {
        std::map<std::string, int> counts;
        for (draw = 0; draw < 32768; ++draw) ++counts[pick()];
        return counts;
    }
};

}  // namespace

// The defaults hold before any configuration (a book opened without it).
TEST_F(Chooser, DefaultsHoldWithoutConfiguration) {
    EXPECT_EQ(chooser.maxPly, 0);
    EXPECT_EQ(chooser.minGames, 2);
    EXPECT_DOUBLE_EQ(chooser.minGamePct, 0.1);
    EXPECT_DOUBLE_EQ(chooser.minElo, 2700);
    EXPECT_DOUBLE_EQ(chooser.maxEloDelta, 200);
    EXPECT_DOUBLE_EQ(chooser.minScore[0], 0.5);
    EXPECT_DOUBLE_EQ(chooser.minScore[1], 0.4);
    EXPECT_DOUBLE_EQ(chooser.maxScoreDelta, 0.05);
    EXPECT_DOUBLE_EQ(chooser.gameWeight, 1.0);
    EXPECT_DOUBLE_EQ(chooser.eloWeight, 1.0);
    EXPECT_DOUBLE_EQ(chooser.scoreWeight, 0);
    EXPECT_DOUBLE_EQ(chooser.winWeight, 0);
    EXPECT_DOUBLE_EQ(chooser.drawWeight, 0);
    EXPECT_DOUBLE_EQ(chooser.minWeight, 0.1);
    EXPECT_DOUBLE_EQ(chooser.random, 1.0);

    // A book opened directly (as after a merge) gives moves at once.
    makeBook({{"e2e4", 10, 0, 0, 2800}});
    EXPECT_EQ(pick(), "e2e4");
}

TEST_F(Chooser, ConfigurationKeys) {
    IniFile ini;
    struct Key {
        const char* key;
        const char* value;
        double BookChooser::*field;
        double expected;
    } keys[] = {
        {"book.play.mingamepct", "25", &BookChooser::minGamePct, 0.25},
        {"book.play.minelo", "2500", &BookChooser::minElo, 2500},
        {"book.play.maxelodelta", "50", &BookChooser::maxEloDelta, 50},
        {"book.play.maxscoredelta", "2.5", &BookChooser::maxScoreDelta, 0.025},
        {"book.play.gameweight", "-100", &BookChooser::gameWeight, -1.0},
        {"book.play.eloweight", "30", &BookChooser::eloWeight, 0.3},
        {"book.play.scoreweight", "40", &BookChooser::scoreWeight, 0.4},
        {"book.play.winweight", "5", &BookChooser::winWeight, 0.05},
        {"book.play.drawweight", "6", &BookChooser::drawWeight, 0.06},
        {"book.play.minweight", "0", &BookChooser::minWeight, 0},
        {"book.play.random", "0", &BookChooser::random, 0},
    };
    for (const Key& k : keys) ini.put(k.key, k.value);
    ini.put("book.play.maxply", "20");
    ini.put("book.play.mingames", "7");
    ini.put("book.play.minscorew", "45");
    ini.put("book.play.minscoreb", "35");
    chooser.configure(ini);
    for (const Key& k : keys) EXPECT_DOUBLE_EQ(chooser.*k.field, k.expected) << k.key;
    EXPECT_EQ(chooser.maxPly, 20);
    EXPECT_EQ(chooser.minGames, 7);
    EXPECT_DOUBLE_EQ(chooser.minScore[0], 0.45);
    EXPECT_DOUBLE_EQ(chooser.minScore[1], 0.35);

    // Empty or unreadable values keep the defaults; maxscoredelta included.
    IniFile blanks;
    blanks.put("book.play.maxscoredelta", "");
    blanks.put("book.play.mingames", "");
    blanks.put("book.play.random", "lots");
    blanks.put("book.play.minelo", "nan");
    stdoutOf([&] { chooser.configure(blanks); });
    EXPECT_DOUBLE_EQ(chooser.maxScoreDelta, 0.05);
    EXPECT_EQ(chooser.minGames, 2);
    EXPECT_DOUBLE_EQ(chooser.random, 1.0);
    EXPECT_DOUBLE_EQ(chooser.minElo, 2700);
    EXPECT_EQ(chooser.maxPly, 0);  // reconfiguring starts from the defaults
    IniFile nanDelta;
    nanDelta.put("book.play.maxscoredelta", "nan");
    stdoutOf([&] { chooser.configure(nanDelta); });
    EXPECT_DOUBLE_EQ(chooser.maxScoreDelta, 0.05);
}

// The filters of one position, with the default criteria.
TEST_F(Chooser, FiltersMarkExcludedCandidates) {
    makeBook(
        {
            {"e2e4", 60, 30, 10},  // 100 games, 75%
            {"d2d4", 50, 30, 20},  // 100 games, 65%
            {"g1f3", 9, 0, 0},     // 9 < trunc(100 * 0.1): rare
            {"a2a3", 10, 0, 0},    // 10 games: not rare
            {"c2c4", 1, 0, 0},     // 1 game
            {"b2b3", 2, 0, 0},     // 2 games survive the games filter
            {"b1c3", 10, 0, 30},   // 25%
        },
        2);
    std::vector<double> p = weigh();
    ASSERT_EQ(p.size(), 7u);
    // The share filter applies to every candidate, excluded ones included.
    const int expected[7] = {0, 0, BookRareMove, 0, BookFewGames | BookRareMove, BookRareMove, BookLowScore};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(chooser.moveInfo(i).flags, expected[i]) << i;
    for (int i : {2, 4, 5, 6}) {
        EXPECT_EQ(p[i], 0.0) << i;
        EXPECT_EQ(chooser.moveInfo(i).weight, 0.0) << i;
    }
    // Survivors: game shares 100/210, 100/210, 10/210; only a2a3 has the best
    // score within 5%; a2a3's weight is not below 10% of the best.
    EXPECT_DOUBLE_EQ(chooser.moveInfo(0).gameShare, 100.0 / 210);
    EXPECT_DOUBLE_EQ(chooser.moveInfo(3).gameShare, 10.0 / 210);
    EXPECT_DOUBLE_EQ(chooser.moveInfo(3).scoreShare, 1.0);
    EXPECT_DOUBLE_EQ(chooser.moveInfo(0).scoreShare, 0.0);
    EXPECT_DOUBLE_EQ(chooser.moveInfo(0).score, 0.75);
    EXPECT_NEAR(p[0], 100.0 / 210, 1e-12);
    EXPECT_NEAR(p[1], 100.0 / 210, 1e-12);
    EXPECT_NEAR(p[3], 10.0 / 210, 1e-12);

    // Black's own minimum score applies to Black's moves.
    makeBook({{"e7e5", 40, 0, 60, 0, "e2e4"}, {"c7c5", 34, 10, 56, 0, "e2e4"}}, 2);
    setPosition("e2e4");
    p = weigh();
    EXPECT_EQ(chooser.moveInfo(0).flags, 0);             // 40%: enough for Black
    EXPECT_EQ(chooser.moveInfo(1).flags, BookLowScore);  // 39%
}

TEST_F(Chooser, EloFiltersApplyToBooksWithEloData) {
    IniFile ini;
    ini.put("book.play.minelo", "2600");
    chooser.configure(ini);
    std::vector<Cand> cands = {
        {"e2e4", 10, 5, 5, 2900},
        {"d2d4", 10, 5, 5, 2700},  // exactly 200 below the best: kept
        {"c2c4", 10, 5, 5, 2650},  // more than 200 below
        {"g1f3", 10, 5, 5, 2550},  // below the minimum, and far below
    };
    makeBook(cands, 6);
    std::vector<double> p = weigh();
    EXPECT_EQ(chooser.moveInfo(0).flags, 0);
    EXPECT_EQ(chooser.moveInfo(1).flags, 0);
    EXPECT_EQ(chooser.moveInfo(2).flags, BookEloBehind);
    EXPECT_EQ(chooser.moveInfo(3).flags, BookLowElo | BookEloBehind);
    EXPECT_NEAR(chooser.moveInfo(0).elo, 2900, 1e-3);
    // Elo shares are the masses' shares: 2^(500/70) against 2^(300/70).
    double a = std::exp2(500.0 / 70), b = std::exp2(300.0 / 70);
    EXPECT_NEAR(chooser.moveInfo(0).eloShare, a / (a + b), 1e-6);
    EXPECT_NEAR(chooser.moveInfo(0).weight, (0.5 + a / (a + b)) / 2, 1e-6);

    // The same figures without Elo data: no Elo flag, no Elo share.
    makeBook(cands, 2);
    p = weigh();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(chooser.moveInfo(i).flags, 0) << i;
        EXPECT_EQ(chooser.moveInfo(i).eloShare, 0.0) << i;
        EXPECT_NEAR(p[i], 0.25, 1e-12) << i;
    }
}

// The draw over every one of the 32768 random values follows the weights;
// candidates cut by the minimum weight are never played.
TEST_F(Chooser, DrawFollowsTheWeightsAndNeverPlaysCutMoves) {
    makeBook(
        {
            {"e2e4", 105, 0, 0},
            {"d2d4", 50, 0, 0},
            {"g1f3", 10, 0, 0},  // not rare (trunc(10.5) = 10), but below 10% of the best weight: cut
            {"a2a3", 1, 0, 0},   // "<games"
        },
        2);
    double c[3] = {105.0 / 165, 50.0 / 165, 10.0 / 165};
    std::vector<double> p = weigh();
    EXPECT_EQ(chooser.moveInfo(2).flags, 0);
    EXPECT_NEAR(chooser.moveInfo(2).weight, c[2], 1e-6);  // shown before the cut
    EXPECT_EQ(p[2], 0.0);
    std::map<std::string, int> counts = pickCounts();
    EXPECT_EQ(counts.count("g1f3"), 0u);
    EXPECT_EQ(counts.count("a2a3"), 0u);
    EXPECT_EQ(counts.count("none"), 0u);
    EXPECT_NEAR(counts["e2e4"], 32768 * c[0] / (c[0] + c[1]), 1.5);
    EXPECT_NEAR(counts["d2d4"], 32768 * c[1] / (c[0] + c[1]), 1.5);

    // A random draw wider than 15 bits is still a draw in [0, 1).
    for (int big : {0x7FFFFFFF, 0x12340000, 0x40007FFF}) {
        draw = big;
        EXPECT_NE(pick(), "none") << big;
    }
}

TEST_F(Chooser, RandomZeroAlwaysPlaysTheHeaviestFirstCandidate) {
    IniFile ini;
    ini.put("book.play.random", "0");
    chooser.configure(ini);
    makeBook({{"d2d4", 30, 0, 0}, {"e2e4", 50, 0, 0}, {"c2c4", 50, 0, 0}, {"g1f3", 40, 0, 0}}, 2);
    std::map<std::string, int> counts = pickCounts();
    EXPECT_EQ(counts["e2e4"], 32768);  // tied with c2c4, first in book order

    // Halfway: the best move keeps half of the others' weight on top of its own.
    ini.put("book.play.random", "50");
    chooser.configure(ini);
    std::vector<double> p = weigh();
    EXPECT_NEAR(p[1], 1 - (1 - 50.0 / 170) * 0.5, 1e-12);
    EXPECT_NEAR(p[2], 50.0 / 170 * 0.5, 1e-12);
}

// A draw of exactly 0 must not play a move whose probability is 0.
TEST_F(Chooser, ADrawOfZeroSkipsExcludedCandidates) {
    makeBook({{"a2a3", 1, 0, 0}, {"h2h3", 0, 0, 9}, {"e2e4", 20, 0, 0}, {"d2d4", 10, 0, 0}}, 2);
    draw = 0;
    EXPECT_EQ(pick(), "e2e4");
    draw = 32767;
    EXPECT_EQ(pick(), "d2d4");
}

TEST_F(Chooser, NegativeGameWeightPrefersRareMoves) {
    IniFile ini;
    ini.put("book.play.gameweight", "-100");
    ini.put("book.play.eloweight", "0");
    ini.put("book.play.random", "0");
    chooser.configure(ini);
    for (int flags : {2, 6}) {
        SCOPED_TRACE(flags);
        makeBook({{"e2e4", 80, 0, 0, 2800}, {"d2d4", 20, 0, 0, 2800}}, flags);
        std::vector<double> p = weigh();
        EXPECT_NEAR(chooser.moveInfo(1).gameShare, 0.80001 / 1.00002, 1e-12);
        EXPECT_NEAR(chooser.moveInfo(1).weight, 0.80001 / 1.00002, 1e-12);
        EXPECT_EQ(pick(), "d2d4");
    }
}

// maxscoredelta 0 gives the whole score share to the best score.
TEST_F(Chooser, ZeroScoreDeltaKeepsOnlyTheBestScore) {
    IniFile ini;
    ini.put("book.play.maxscoredelta", "0");
    ini.put("book.play.scoreweight", "100");
    ini.put("book.play.gameweight", "0");
    ini.put("book.play.eloweight", "0");
    chooser.configure(ini);
    makeBook({{"e2e4", 60, 0, 40}, {"d2d4", 7, 0, 3}, {"c2c4", 14, 0, 6}}, 2);
    std::vector<double> p = weigh();
    EXPECT_EQ(chooser.moveInfo(0).scoreShare, 0.0);
    EXPECT_EQ(chooser.moveInfo(1).scoreShare, 0.5);
    EXPECT_EQ(chooser.moveInfo(2).scoreShare, 0.5);
    for (double x : p) EXPECT_FALSE(std::isnan(x));
    std::map<std::string, int> counts = pickCounts();
    EXPECT_EQ(counts["d2d4"] + counts["c2c4"], 32768);
}

TEST_F(Chooser, NoMoveWhenEveryCandidateIsExcluded) {
    IniFile ini;
    ini.put("book.play.random", "0");
    chooser.configure(ini);
    makeBook({{"e2e4", 1, 0, 0}, {"d2d4", 0, 0, 5}}, 2);
    std::vector<double> p = weigh();
    EXPECT_EQ(p[0], 0.0);
    EXPECT_EQ(p[1], 0.0);
    EXPECT_EQ(pickCounts()["none"], 32768);
    // Surviving candidates whose weights are all 0 give nothing either.
    IniFile none;
    none.put("book.play.random", "0");
    none.put("book.play.gameweight", "0");
    none.put("book.play.eloweight", "0");
    chooser.configure(none);
    makeBook({{"e2e4", 10, 0, 0, 2800}, {"d2d4", 10, 0, 0, 2800}});
    p = weigh();
    EXPECT_EQ(chooser.moveInfo(0).flags, 0);
    EXPECT_EQ(p[0], 0.0);
    draw = 5;
    EXPECT_EQ(pick(), "none");
    // A book without counters has no games at all.
    makeBook({{"e2e4", 0, 0, 0, 2800}}, 4);
    draw = 100;
    EXPECT_EQ(pick(), "none");
}

// With maxply 20 a book move is given after 20 plies, none after 21.
TEST_F(Chooser, MaxPlyLimitsTheBook) {
    const std::string shuffle = "g1f3 g8f6 f3g1 f6g8 g1f3 g8f6 f3g1 f6g8 g1f3 g8f6 f3g1 f6g8 g1f3 g8f6 f3g1 f6g8 "
                                "g1f3 g8f6 f3g1 f6g8";
    makeBook({{"e2e4", 10, 0, 0}, {"e7e5", 10, 0, 0, 0, "g1f3"}}, 2);
    IniFile ini;
    ini.put("book.play.maxply", "20");
    chooser.configure(ini);
    setPosition(shuffle);
    ASSERT_EQ(board->historyCount, 20u);
    EXPECT_EQ(pick(), "e2e4");
    setPosition(shuffle + " g1f3");
    EXPECT_EQ(pick(), "none");
    ini.put("book.play.maxply", "21");
    chooser.configure(ini);
    EXPECT_EQ(pick(), "e7e5");
    ini.put("book.play.maxply", "0");
    chooser.configure(ini);
    EXPECT_EQ(pick(), "e7e5");
}

// Book moves become legal moves of the position, or nothing.
TEST_F(Chooser, BookMovesAreParsedAgainstThePosition) {
    const char* fen = "k7/4P3/8/8/8/8/8/4K2R w K - 0 1";
    makeBook({{"e2e5", 10, 0, 0}});  // not a move in the start position
    EXPECT_EQ(pick(), "none");

    // Black's origin bit is dropped; castling and promotion come out whole.
    makeBook({{"g8f6", 10, 0, 0, 2800, "e2e4"}});
    setPosition("e2e4");
    EXPECT_EQ(pick(), "g8f6");
    auto b = position("", fen);
    std::vector<Rec> recs = {{bookKey(*b), "e1g1", false, 10, 0, 0, 2800}};
    writeFile(dir / "p.tvk", bookBytes(recs, 6));
    ASSERT_TRUE(book.file.open((dir / "p.tvk").c_str()));
    setPosition("", fen);
    Move m = chooser.pickMove();
    EXPECT_NE(m & MoveCastle, 0u);
    recs = {{bookKey(*b), "e7e8", false, 10, 0, 0, 2800}};
    writeFile(dir / "p.tvk", bookBytes(recs, 6));
    ASSERT_TRUE(book.file.open((dir / "p.tvk").c_str()));
    m = chooser.pickMove();
    EXPECT_EQ(movePromotion(m), Queen);
    EXPECT_EQ(m, parseMove(*board, "e7e8q"));  // with its check bits
}

// ---------------------------------------------------------------------------
// The candidate table

TEST_F(Chooser, CandidateTable) {
    makeBook({{"e2e4", 60, 30, 10, 2800}, {"d2d4", 30, 20, 10, 2730}, {"g1f3", 1, 0, 0, 2900}}, 6);
    std::string out = stdoutOf([&] { chooser.printCandidates(); });
    const std::string rule(87, '-');
    // e2e4: 100 games, 75%; d2d4: 60 games, 66.67%, beyond 5% of the best
    // score; g1f3: 1 game (and rare). Elo masses 2^(400/70) : 2^(330/70), an
    // Elo share of 2/3 for e2e4; weights (62.5% + 66.7%) / 2 and the rest.
    const char* row = "%5.1f%%  %s %6.0f %8i %6.2f %6.2f %6.1f %6.1f %6.1f %6.1f %7.2f %7.2f%s\n";
    double w1 = (0.625 + 2.0 / 3) / 2, s2 = 80.0 / 120;
    char line1[200], line2[200], line3[200], total[200];
    snprintf(line1, sizeof line1, row, w1 * 100, "e2e4", 2800.0, 100, 75.0, 100 * std::sqrt(0.1875 - 0.075) / 10,
             30.0, 60.0, 200.0 / 3, 62.5, 100.0, w1 * 100, "");
    snprintf(line2, sizeof line2, row, (1 - w1) * 100, "d2d4", 2730.0, 60, s2 * 100,
             100 * std::sqrt(s2 * (1 - s2) - 20.0 / 240) / std::sqrt(60.0), 100.0 / 3, 50.0, 100.0 / 3, 37.5, 0.0,
             (1 - w1) * 100, "");
    snprintf(line3, sizeof line3, row, 0.0, "g1f3", 2900.0, 1, 100.0, 0.0, 0.0, 100.0, 0.0, 0.0, 0.0, 0.0,
             " <games <games%");
    double st = (2 * 91 + 50) / 322.0, mass = std::exp2(400.0 / 70) + std::exp2(330.0 / 70) + std::exp2(500.0 / 70);
    snprintf(total, sizeof total, "100.0%%       %6.0f %8i %6.1f %6.1f %6.2f %6.2f\n", 2400 + 70 * std::log2(mass), 161,
             st * 100, 100 * std::sqrt(st * (1 - st) - 50.0 / 644) / std::sqrt(161.0), 50 * 100.0 / 161,
             91 * 100.0 / 161);
    std::string expected =
        "criteria: maxply=0, mingames=2, mingamepct=10, minelo=2700, maxelodelta=200, minscorew=50, "
        "minscoreb=40, maxscoredelta=5\n"
        "weights : gameweight=100, eloweight=100, scoreweight=0, winweight=0, drawweight=0, minweight=10, "
        "random=100\n"
        "\n"
        " pick   move    elo    games  score    +/-   drw%   win%   elo%  game%  score%  combi%\n" +
        rule + "\n" + line1 + line2 + line3 + rule + "\n" + total;
    EXPECT_EQ(out, expected);
    EXPECT_NE(out.find("\n 64.6%  e2e4   2800      100  75.00   3.35   30.0   60.0   66.7   62.5  100.00   64.58\n"),
              std::string::npos)
        << out;

    // One candidate: no total line.
    makeBook({{"c7c5", 3, 1, 1, 2750, "e2e4"}}, 6);
    setPosition("e2e4");
    out = stdoutOf([&] { chooser.printCandidates(); });
    size_t last = out.rfind('\n', out.size() - 2);
    EXPECT_EQ(out.substr(last + 1, 13), "100.0%  c7c5 ") << out;
    EXPECT_EQ(out.find(rule), out.rfind(rule)) << out;
}

TEST_F(Chooser, PositionNotInBook) {
    makeBook({{"e2e4", 10, 0, 0, 2800}});
    setPosition("a2a3");
    EXPECT_EQ(stdoutOf([&] { chooser.printCandidates(); }), "position not in book\n");
    book.file.close();
    setPosition("");
    EXPECT_EQ(stdoutOf([&] { chooser.printCandidates(); }), "position not in book\n");
    EXPECT_EQ(chooser.pickMove(), 0u);
}

// ---------------------------------------------------------------------------
// Loading the process book

TEST_F(Chooser, LoadBookReportsTheRecordCountAndConfiguresTheChooser) {
    std::vector<Rec> recs = {{keyAfter(""), "e2e4", false, 5, 0, 0, 2800}, {keyAfter(""), "d2d4", false, 5, 0, 0, 2800}};
    std::string good = dir / "good.tvk";
    writeFile(good, bookBytes(recs, 6));
    IniFile ini;
    ini.put("book.play.random", "0");
    ini.put("book.play.mingames", "3");
    bool ok = false;
    std::string out = stdoutOf([&] { ok = book.loadBook(good.c_str(), ini); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, "book found: " + good + ", 2 positions\n");
    EXPECT_TRUE(book.isOpen());
    EXPECT_EQ(chooser.random, 0.0);
    EXPECT_EQ(chooser.minGames, 3);

    // Backslashes in a configured path are directory separators.
    std::string windows = good;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    out = stdoutOf([&] { ok = book.loadBook(windows.c_str(), ini); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, "book found: " + windows + ", 2 positions\n");

    // Failures close the book that was open.
    std::string missing = dir / "missing.tvk";
    out = stdoutOf([&] { ok = book.loadBook(missing.c_str(), ini); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, "could not read book file: " + missing + "\n");
    EXPECT_FALSE(book.isOpen());

    std::string damaged = dir / "damaged.tvk";
    writeFile(damaged, headerBytes(16, 2, 0, 6) + recordBytes(recs[0], 6));
    out = stdoutOf([&] { ok = book.loadBook(damaged.c_str(), ini); });
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("could not read book file: " + damaged + "\n"), std::string::npos) << out;

    ASSERT_TRUE(book.file.open(good.c_str()));
    out = stdoutOf([&] { ok = book.loadBook("", ini); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(book.isOpen());  // an empty path does nothing
}
