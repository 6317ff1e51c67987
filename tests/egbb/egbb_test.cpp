// The engine side of the bitbases against a stub library that the tests
// build: the start-up messages, the encodings handed to the library, the
// scores made of its results, and where the search probes and where not.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <vector>
#include <string>

#include "board/board.h"
#include "egbb/egbb.h"
#include "search/driver.h"
#include "search/tt.h"

namespace {

// The stub library's controls, bound through the loader like the engine.
struct Stub {
    void (*setMode)(int) = nullptr;
    void (*reset)() = nullptr;
    int (*calls)() = nullptr;
    int (*cacheBytes)() = nullptr;
    const int* (*call)(int) = nullptr;
    Egbb::ProbeFn probe = nullptr;

    static Stub& get() {
        static Stub s = [] {
            Stub st;
            std::string path = std::string(TORVAN_EGBB_STUB_DIR) + "/egbbso64.so";
            void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!h) return st;
            st.setMode = reinterpret_cast<void (*)(int)>(dlsym(h, "stub_set_mode"));
            st.reset = reinterpret_cast<void (*)()>(dlsym(h, "stub_reset"));
            st.calls = reinterpret_cast<int (*)()>(dlsym(h, "stub_calls"));
            st.cacheBytes = reinterpret_cast<int (*)()>(dlsym(h, "stub_cache_bytes"));
            st.call = reinterpret_cast<const int* (*)(int)>(dlsym(h, "stub_call"));
            st.probe = reinterpret_cast<Egbb::ProbeFn>(dlsym(h, "probe_egbb_5men"));
            return st;
        }();
        return s;
    }
    bool ok() const { return setMode && reset && calls && cacheBytes && call && probe; }
};

std::string captured(const std::function<void()>& f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

Board boardOf(const char* fen) {
    Board b;
    EXPECT_EQ(setFen(b, fen), 1) << fen;
    return b;
}

class EgbbStub : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Stub::get().ok()) << "stub library missing in " << TORVAN_EGBB_STUB_DIR;
        Stub::get().setMode(0);
        Stub::get().reset();
    }
    // An Egbb bound to the stub and loaded, with its messages.
    std::string load(Egbb& e, int cacheMb = 16) {
        return captured([&] {
            EXPECT_TRUE(e.open(TORVAN_EGBB_STUB_DIR));
            e.setCacheMb(cacheMb);
            EXPECT_TRUE(e.init());
        });
    }
};

TEST(EgbbOpen, MissingLibraryNamesTheFirstFileAndLeavesProbesOff) {
    Egbb e;
    std::string out = captured([&] {
        EXPECT_FALSE(e.open("/nonexistent\\sub"));
        EXPECT_FALSE(e.init());
    });
    EXPECT_EQ(out, "EGBB: WARNING egbb dll not found: /nonexistent/sub/egbbso64.so\nEGBB: not available\n");
    EXPECT_FALSE(e.available());
    int score = 1;
    EXPECT_FALSE(e.probe(boardOf("k7/8/8/8/4K3/8/8/3Q4 w - - 0 1"), score));
}

TEST(EgbbOpen, NothingConfiguredMeansNothingProbed) {
    Egbb e;
    int score = 7;
    EXPECT_FALSE(e.available());
    EXPECT_FALSE(e.probe(boardOf("k7/8/8/8/4K3/8/8/3Q4 w - - 0 1"), score));
    EXPECT_EQ(score, 7);
}

TEST_F(EgbbStub, LoadsWithAtLeastSixteenMegabytesAndReportsMen) {
    Egbb e;
    std::string out = load(e, 8);
    EXPECT_EQ(Stub::get().cacheBytes(), 16 * 1048576);
    EXPECT_EQ(out, "egbb.3men=1\negbb.4men=1\negbb.5men=1\nEGBB: loaded, maxmen=5, ram=4\n");
    const std::string stubDir = TORVAN_EGBB_STUB_DIR "/";
    EXPECT_EQ(e.directory(), stubDir);
}

TEST_F(EgbbStub, ThreeMenLibraryLimitsTheProbes) {
    Stub::get().setMode(1);
    Egbb e;
    std::string out = load(e);
    EXPECT_EQ(out, "egbb.3men=1\negbb.4men=0\negbb.5men=0\nEGBB: loaded, maxmen=3, ram=4\n");
    EXPECT_EQ(e.maxMen(), 3);
    Stub::get().reset();
    int score = 5;
    EXPECT_FALSE(e.probe(boardOf("8/8/8/8/8/P7/1P6/K6k w - - 0 1"), score)) << "king and two pawns against king";
    EXPECT_EQ(Stub::get().calls(), 0) << "the library is not even asked";
    EXPECT_TRUE(e.probe(boardOf("8/8/8/8/8/P7/8/K6k w - - 0 1"), score));
    EXPECT_EQ(score, 0);
}

TEST_F(EgbbStub, EncodingsOfSideSquaresAndPieces) {
    Egbb e;
    load(e);
    Stub::get().reset();
    int score;
    // White: king e1, rook a1, pawn h2; Black: king e8, queen d8 (after the
    // pawn and rook: White first, queens to pawns).
    ASSERT_TRUE(e.probe(boardOf("3qk3/8/8/8/8/8/7P/R3K3 b - - 0 1"), score));
    ASSERT_EQ(Stub::get().calls(), 1);
    const int* a = Stub::get().call(0);
    const int want[9] = {1, 4, 60, 3, 0, 6, 15, 8, 59};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(a[i], want[i]) << "argument " << i;
}

TEST_F(EgbbStub, QueenAgainstKingScores6018) {
    Egbb e;
    load(e);
    int score = 0;
    ASSERT_TRUE(e.probe(boardOf("k7/8/8/8/4K3/8/8/3Q4 w - - 0 1"), score));
    EXPECT_EQ(score, 6018);
    ASSERT_TRUE(e.probe(boardOf("k7/8/8/8/4K3/8/8/3Q4 b - - 0 1"), score));
    EXPECT_EQ(score, -6018);
}

TEST_F(EgbbStub, DrawIsZero) {
    Stub::get().setMode(2);
    Egbb e;
    load(e);
    int score = 5;
    ASSERT_TRUE(e.probe(boardOf("k7/8/8/8/4K3/8/8/3Q4 w - - 0 1"), score));
    EXPECT_EQ(score, 0);
}

TEST(EgbbScore, BishopAndKnightDriveToTheBishopsCorner) {
    // Light-squared bishop on f1 (f1 is light): the corners h1 and a8 mate.
    const char* light[] = {"8/8/8/8/3NK3/8/8/5B1k w - - 0 1", "k7/8/8/8/3NK3/8/8/5B2 w - - 0 1"};
    const char* dark[] = {"8/8/8/8/3NK3/8/8/k4B2 w - - 0 1", "7k/8/8/8/3NK3/8/8/5B2 w - - 0 1"};
    for (const char* l : light)
        for (const char* d : dark)
            EXPECT_GT(Egbb::pawnlessScore(boardOf(l), White), Egbb::pawnlessScore(boardOf(d), White)) << l << " vs " << d;
    // A dark-squared bishop (c1) wants the other pair of corners.
    EXPECT_GT(Egbb::pawnlessScore(boardOf("7k/8/8/8/3NK3/8/8/2B5 w - - 0 1"), White),
              Egbb::pawnlessScore(boardOf("k7/8/8/8/3NK3/8/8/2B5 w - - 0 1"), White));
}

TEST_F(EgbbStub, PawnPositionsKeepTheSignInTheDecisiveRangeAndRewardTheAdvance) {
    Egbb e;
    load(e);
    int low = 0, high = 0, lost = 0;
    ASSERT_TRUE(e.probe(boardOf("8/8/8/8/8/4P3/8/4K2k w - - 0 1"), low));
    ASSERT_TRUE(e.probe(boardOf("8/4P3/8/8/8/8/8/4K2k w - - 0 1"), high));
    ASSERT_TRUE(e.probe(boardOf("8/8/8/8/8/4P3/8/4K2k b - - 0 1"), lost));
    for (int v : {low, high}) {
        EXPECT_GT(v, WinThreshold);
        EXPECT_LT(v, MateThreshold);
    }
    EXPECT_GT(high, low) << "the pawn's advance raises the score";
    EXPECT_LT(lost, -WinThreshold);
    EXPECT_GT(lost, -MateThreshold);
    // Promoting scores more than the pawn on its last step.
    int queen = 0;
    ASSERT_TRUE(e.probe(boardOf("4Q3/8/8/8/8/8/8/4K2k b - - 0 1"), queen));
    EXPECT_LT(queen, -high) << "Black to move, lost: more than the pawn on the seventh";
}

// Won positions with a known distance to mate or conversion: every ply
// nearer scores more, and the slowest win after any capture or promotion
// scores above the quickest before it (so converting always pays), for the
// winner either side; every score less the plies of a deep line stays
// decisive and below the mate scores.
TEST(EgbbScore, DistancesOrderEachMaterialBelowWhatItsConversionsLeadTo) {
    struct Case {
        const char* before;  // White to win
        const char* after;   // after White's capture or promotion
    } cases[] = {
        {"8/8/8/3k4/8/1r6/8/K5Q1 w - - 0 1", "8/8/8/3k4/8/1Q6/8/K7 b - - 0 1"},          // queen takes rook
        {"8/8/8/3k4/8/8/1p6/K5Q1 w - - 0 1", "8/8/8/3k4/8/8/1Q6/K7 b - - 0 1"},          // queen takes pawn
        {"8/2P5/8/8/8/8/7r/K1k5 w - - 0 1", "2Q5/8/8/8/8/8/7r/K1k5 b - - 0 1"},          // pawn promotes against a rook
        {"8/2P5/8/8/8/8/6p1/K1k5 w - - 0 1", "2Q5/8/8/8/8/8/6p1/K1k5 b - - 0 1"},        // king and pawn each
        {"8/8/8/2k5/3p4/4P3/8/K7 w - - 0 1", "8/8/8/2k5/3P4/8/8/K7 b - - 0 1"},          // pawn takes pawn
        {"8/2P5/8/8/5k2/8/8/K3N3 w - - 0 1", "2Q5/8/8/8/5k2/8/8/K3N3 b - - 0 1"},        // promotes beside a knight
        {"8/8/8/3k4/8/8/2PP4/K7 w - - 0 1", "8/8/8/3k4/8/8/3P4/K7 b - - 0 1"},           // two pawns, one lost
        {"8/2P5/8/3k4/8/8/3P4/K7 w - - 0 1", "2Q5/8/8/3k4/8/8/3P4/K7 b - - 0 1"},        // two pawns, one promotes
        {"8/8/8/3k4/8/2n5/8/K1R5 w - - 0 1", "8/8/8/3k4/8/2R5/8/K7 b - - 0 1"},          // rook takes knight
        {"8/2P5/8/8/8/8/8/K1k5 w - - 0 1", "2Q5/8/8/8/8/8/8/K1k5 b - - 0 1"},            // the last pawn promotes
    };
    for (const Case& c : cases) {
        const Board before = boardOf(c.before), after = boardOf(c.after);
        for (int winner : {White, Black}) {
            for (int d = 0; d < Egbb::MaxOrderedPlies; ++d)
                EXPECT_GT(Egbb::distanceScore(before, winner, d), Egbb::distanceScore(before, winner, d + 1))
                    << c.before << " " << d;
            const int quickest = Egbb::distanceScore(before, winner, 0);
            const int slowest = Egbb::distanceScore(after, winner, Egbb::MaxOrderedPlies);
            EXPECT_GT(slowest, quickest) << c.before << " into " << c.after;
            for (const Board* b : {&before, &after}) {
                EXPECT_GT(Egbb::distanceScore(*b, winner, Egbb::MaxOrderedPlies) - 128, WinThreshold);
                EXPECT_LT(Egbb::distanceScore(*b, winner, 0) + 128, MateThreshold);
            }
        }
    }
}

// Only a library that declares its distance base has its magnitudes read as
// distances; for any other the Part's pawnless score stands.
TEST_F(EgbbStub, MagnitudesAreDistancesOnlyForALibraryThatSaysSo) {
    Stub::get().setMode(4);
    const Board b = boardOf("k7/8/8/8/4K3/8/8/3Q4 w - - 0 1");
    Egbb e;
    load(e);
    EXPECT_EQ(e.distanceBase(), 0);
    int score = 0;
    ASSERT_TRUE(e.probe(b, score));
    EXPECT_EQ(score, 6018);
    e.bindForTesting(Stub::get().probe, 4, 4, 1000);
    ASSERT_TRUE(e.probe(b, score));
    EXPECT_EQ(score, Egbb::distanceScore(b, White, 10));
    const Board lost = boardOf("k7/8/8/8/4K3/8/8/3Q4 b - - 0 1");
    ASSERT_TRUE(e.probe(lost, score));
    EXPECT_EQ(score, -Egbb::distanceScore(lost, White, 10));
}

// The fifty-move rule: a win ten plies from mate or conversion is sure
// while the half-move count leaves ten plies; with fewer it is no sure win,
// scored below the decisive range and lower the more plies it lacks, for
// either side to move.
TEST_F(EgbbStub, WinsTheFiftyMoveRuleLeavesNoTimeForAreNotSure) {
    Stub::get().setMode(4);  // White wins, ten plies from the end
    Egbb e;
    load(e);
    e.bindForTesting(Stub::get().probe, 4, 4, 1000);
    struct Case {
        int clock;
        int score;  // for White; 0: the decisive distance score
    } cases[] = {
        {0, 0}, {89, 0}, {90, 0}, {91, Egbb::UnsureWin - Egbb::UnsureStep}, {95, Egbb::UnsureWin - 5 * Egbb::UnsureStep},
        {99, Egbb::UnsureWin - 9 * Egbb::UnsureStep}, {400, Egbb::UnsureFloor},
    };
    for (const Case& c : cases)
        for (const char* side : {"w", "b"}) {
            std::string fen = "k7/8/8/8/4K3/8/8/3Q4 ";
            fen += side;
            fen += " - - " + std::to_string(c.clock) + " 1";
            const Board b = boardOf(fen.c_str());
            int score = 0;
            ASSERT_TRUE(e.probe(b, score)) << fen;
            const int expected = c.score ? c.score : Egbb::distanceScore(b, White, 10);
            EXPECT_EQ(score, *side == 'w' ? expected : -expected) << fen;
            if (c.score) {
                EXPECT_LT(std::abs(score), WinThreshold) << fen;
                EXPECT_GT(std::abs(score), 0) << fen;
            }
        }
}

TEST_F(EgbbStub, SearchSkipsEnPassantAndCastlingPositions) {
    Egbb e;
    load(e);
    int score;
    Stub::get().reset();
    EXPECT_FALSE(e.probeSearch(boardOf("4k3/8/8/8/3Pp3/8/8/4K3 b - d3 0 1"), score));
    EXPECT_FALSE(e.probeSearch(boardOf("4k2r/8/8/8/8/8/8/4K3 w k - 0 1"), score));
    EXPECT_EQ(Stub::get().calls(), 0);
    EXPECT_TRUE(e.probeSearch(boardOf("4k2r/8/8/8/8/8/8/4K3 w - - 0 1"), score));
    EXPECT_EQ(Stub::get().calls(), 1);
}

class EgbbSearch : public EgbbStub {
protected:
    EgbbSearch() : tt(1024), driver(tt) {}
    void SetUp() override {
        EgbbStub::SetUp();
        // The search's bitbases: the stub, holding up to four men.
        processEgbb().bindForTesting(Stub::get().probe, 4);
        Stub::get().setMode(2);
        driver.boot();
    }
    void TearDown() override { driver.stopAll(); }
    void search(const char* fen, int depth) {
        ASSERT_EQ(setFen(board, fen), 1);
        tt.clear();
        SearchRequest r;
        r.setFixedTime(600000);
        r.maxDepth = depth;
        Stub::get().reset();
        driver.start(board, r, false);
    }
    int callCount() const { return Stub::get().calls(); }
    const int* call(int i) const { return Stub::get().call(i); }

    TransTable tt;
    SearchDriver driver;
    Board board;
};

TEST_F(EgbbSearch, CastlingRightsKeepTheSearchFromProbing) {
    // Until its king or rook moves Black may castle: no such node is asked
    // (the rook's checks in the quiescence search give the right up).
    search("4k2r/8/8/8/8/8/8/4K3 w k - 0 1", 1);
    for (int i = 0; i < callCount() && i < (1 << 16); ++i) {
        const int* a = call(i);
        EXPECT_FALSE(a[2] == 60 && a[3] == 9 && a[4] == 63) << "probe " << i << " while Black may castle";
    }
    search("4k2r/8/8/8/8/8/8/4K3 w - - 0 1", 1);
    EXPECT_GE(callCount(), 5) << "without the right, the node after each of White's king moves is asked";
}

TEST_F(EgbbSearch, PositionsWithAnEnPassantSquareAreNotProbed) {
    // e2-e4 leaves an en-passant square for the d4 pawn: that node is never
    // asked; every other node of three and four men is.
    search("4k3/8/8/8/3p4/8/4P3/4K3 w - - 0 1", 2);
    ASSERT_GT(callCount(), 0);
    for (int i = 0; i < callCount() && i < (1 << 16); ++i) {
        const int* a = call(i);
        bool pawnOnE4 = false, pawnOnD4 = false;
        for (int k = 3; k < 9; k += 2) {
            pawnOnE4 |= a[k] == 6 && a[k + 1] == 28;
            pawnOnD4 |= a[k] == 12 && a[k + 1] == 27;
        }
        EXPECT_FALSE(a[0] == 1 && pawnOnE4 && pawnOnD4 && a[1] == 4) << "probe " << i << " had e2-e4 just played";
    }
}

TEST_F(EgbbSearch, NoProbeWithMoreMenThanTheLibraryHolds) {
    // Five men against bitbases of four: nothing above two men besides the
    // kings is asked.
    search("4k3/8/8/3r4/8/8/3PP3/4K3 w - - 0 1", 3);
    ASSERT_GT(callCount(), 0) << "captures reach positions the library holds";
    for (int i = 0; i < callCount() && i < (1 << 16); ++i) {
        const int* a = call(i);
        EXPECT_TRUE(a[3] == 0 || a[5] == 0 || a[7] == 0) << "probe " << i << " had five men";
    }
}

TEST_F(EgbbSearch, DrawnAnswersEndTheSearchWithADraw) {
    search("k7/8/8/8/4K3/8/8/3Q4 w - - 0 1", 6);
    EXPECT_EQ(driver.bestScore(), 0) << "the stub calls every position a draw";
}

TEST_F(EgbbSearch, WonAnswersGiveDecisiveScoresNeverMates) {
    Stub::get().setMode(0);
    search("k7/8/8/8/4K3/8/8/3Q4 w - - 0 1", 5);
    EXPECT_GT(driver.bestScore(), WinThreshold);
    EXPECT_LT(driver.bestScore(), MateThreshold);
}

}  // namespace
