// Search behaviour on small fixtures: mate scores, draws, the driver's exits,
// limits and stopping from another thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>
#include <cstdio>
#include <string>
#include <thread>

#include "board/display.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "eval/evaluator.h"
#include "eval/pawns.h"
#include "foundation/logger.h"
#include "search/driver.h"
#include "search/limits.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/tt.h"

namespace {

// Captures the log of one search.
class LogCapture {
public:
    // Members are initialized in declaration order, so the old sink is saved before the temporary
    // file replaces it.
    LogCapture() : file(tmpfile()), previous(Logger::sink()) { Logger::setSink(file); }
    // The old sink goes back first, so that nothing is logged to a closed file.
    ~LogCapture() {
        Logger::setSink(previous);
        fclose(file);
    }
    // Can be called while the capture is still active: the flush brings buffered output into the
    // file, and reading to the end leaves the position where further log lines append.
    std::string text() {
        fflush(file);
        std::string s;
        rewind(file);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, file)) > 0) s.append(buf, n);
        return s;
    }

private:
    FILE* file;
    FILE* previous;
};

// Keeps the values of the latest finished call and a running count. Nothing resets the count
// between searches, so a test that runs several expects the sum.
struct Recorder : SearchListener {
    int finishedCalls = 0, lastDepth = -1, lastScore = 0;
    Move lastBest = 0;
    void finished(int depth, int score, Move best) override {
        ++finishedCalls;
        lastDepth = depth;
        lastScore = score;
        lastBest = best;
    }
    void pvInfo(int, int, Move) override {}
    void currentMove(int, int, Move) override {}
};

// Every case runs with 1, 2, 4 and 8 search threads.
class SearchFixture : public ::testing::TestWithParam<int> {
protected:
    SearchFixture() : tt(1024), driver(tt) {}
    void SetUp() override {
        driver.boot();
        ASSERT_EQ(driver.setThreadCount(GetParam()), GetParam());
    }
    // Runs before the members are destroyed. The recorder is declared last and so goes first, and
    // a search still running would report to a dead listener.
    void TearDown() override { driver.stopAll(); }

    void position(const char* fen) { ASSERT_EQ(setFen(board, fen), 1) << fen; }
    // A request that reports to the recorder; no depth, node or time limit.
    SearchRequest request(bool infinite = false) {
        SearchRequest r;
        r.infinite = infinite;
        // Ten minutes, far longer than these searches take, so that the clock does not decide a
        // result.
        r.setFixedTime(600000);
        r.listener = &recorder;
        return r;
    }
    // A synchronous search to a fixed depth with no time pressure.
    void searchDepth(int depth) {
        // Entries left by an earlier search could change the score or the depth at which a result
        // is found.
        tt.clear();
        SearchRequest r = request();
        r.maxDepth = depth;
        // With false the call returns only after the search has ended, so callers can read the
        // results at once.
        driver.start(board, r, false);
    }
    bool legalHere(Move m) { return isLegalMove(board, m); }
    std::string coordinates(Move m) {
        char text[16];
        moveToCoordinates(m, text);
        return text;
    }

    // Declared ahead of the driver, which is constructed with it, and therefore destroyed after
    // it.
    TransTable tt;
    SearchDriver driver;
    Board board;  // the game position the tests search
    Recorder recorder;
};

struct MateCase {
    const char* fen;
    int depth;
    int expectedScore;  // 30000 - plies to mate
    const char* bestMove;
};

TEST_P(SearchFixture, FindsMatesWithExactScores) {
    // The side to move mates in n moves after 2n - 1 plies, so mate in 1 scores 29999, in 2 scores
    // 29997 and in 3 scores 29995. A null best move marks a position where several moves mate
    // equally fast.
    const MateCase cases[] = {
        {"6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", 4, 29999, "a1a8"},                    // mate in 1
        {"k7/8/2K5/8/8/8/8/7R w - - 0 1", 5, 29997, nullptr},                        // mate in 2, two ways
        {"r1bqkb1r/pppp1ppp/2n2n2/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq - 4 4", 3, 29999, "h5f7"},
        {"r5rk/5p1p/5R2/4B3/8/8/7P/7K w - - 0 1", 7, 29995, "f6a6"},                 // mate in 3
    };
    for (const MateCase& c : cases) {
        position(c.fen);
        searchDepth(c.depth);
        EXPECT_EQ(driver.bestScore(), c.expectedScore) << c.fen;
        EXPECT_TRUE(legalHere(driver.bestMove())) << c.fen;
        if (c.bestMove) {
            EXPECT_EQ(coordinates(driver.bestMove()), c.bestMove) << c.fen;
        }
    }
}

TEST_P(SearchFixture, BeingMatedAndStalemate) {
    // Black to move is mated: no move, score -30000.
    position("7k/6Q1/6K1/8/8/8/8/8 b - - 0 1");
    searchDepth(3);
    EXPECT_EQ(driver.bestMove(), 0u);
    // With no legal move there is still a finished report, at depth 0, and it carries the score.
    EXPECT_EQ(recorder.lastScore, -30000);
    EXPECT_EQ(recorder.lastDepth, 0);
    // Stalemate scores 0.
    position("7k/5Q2/6K1/8/8/8/8/8 b - - 0 1");
    searchDepth(3);
    EXPECT_EQ(driver.bestMove(), 0u);
    EXPECT_EQ(recorder.lastScore, 0);
    // Mated in one whatever White does: a loss in 2 plies.
    position("6k1/8/8/8/8/1r6/r7/7K w - - 0 1");
    searchDepth(4);
    // White moves and Black mates, two plies in all: -30000 + 2.
    EXPECT_EQ(driver.bestScore(), -29998);
}

TEST_P(SearchFixture, DrawsByMaterialRepetitionAndFiftyMoves) {
    position("4k3/8/8/8/8/8/8/2B1K3 w - - 0 1");  // a lone bishop cannot win
    searchDepth(5);
    EXPECT_EQ(driver.bestScore(), 0);

    // Black, a queen down, can draw by repetition: Nf3 Nf6 Ng1 Ng8 Nf3 Nf6 Ng1, and Ng8 repeats.
    position("rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
    Board& b = board;
    // These moves go through playGameMove so that they become game history. The starting position
    // has then occurred twice, and Ng8 would bring it about a third time.
    for (const char* m : {"Nf3", "Nf6", "Ng1", "Ng8", "Nf3", "Nf6", "Ng1"}) ASSERT_TRUE(playGameMove(b, parseMove(b, m))) << m;
    searchDepth(4);
    EXPECT_EQ(driver.bestScore(), 0);
    EXPECT_EQ(coordinates(driver.bestMove()), "f6g8");

    // Fifty-move rule: 100 reversible plies without a repeated position.
    const char* fen = "4k3/8/8/8/8/8/7r/Q3K3 w - - 0 1";
    position(fen);
    // Shows that the position itself is clearly better for White, so a score of 0 after the walk
    // comes from the move count.
    searchDepth(4);
    EXPECT_GT(driver.bestScore(), 300);
    position(fen);
    // Mixing in the side to move keeps the same placement with the other player to move from
    // counting as a repetition.
    std::vector<uint64_t> seen{b.key ^ b.sideToMove};
    // A fixed seed makes the walk the same in each run.
    unsigned seed = 12345;
    while (b.historyCount < 100) {
        Move list[MaxMoves];
        Move* end = generateAll(b, list, b.gameLastMove());
        bool played = false;
        for (int tries = 0; tries < 64 && !played && end != list; ++tries) {
            seed = seed * 1103515245u + 12345u;
            // The low bits of this kind of generator repeat after short periods, so they are
            // shifted out before the remainder is taken.
            Move m = list[(seed >> 8) % unsigned(end - list)];
            // A capture would restart the count of reversible plies. There are no pawns on the
            // board whose moves could do so.
            if (moveCaptured(m)) continue;
            UndoInfo saved = b.undoInfo();
            Move r = doMove(b, m);
            if (!r) continue;
            uint64_t k = b.key ^ b.sideToMove;
            // Refusing checks means the walk cannot run into mate, and refusing known positions
            // keeps repetition from causing the draw under test.
            if ((r & MoveCheckMask) || std::find(seen.begin(), seen.end(), k) != seen.end()) {
                takeBack(b, m, saved);
                continue;
            }
            // The walk uses doMove instead of playGameMove, so it records the last move itself
            // before the next generation asks for it.
            b.lastMove = r;
            seen.push_back(k);
            played = true;
        }
        ASSERT_TRUE(played) << "random walk stuck at ply " << b.historyCount;
    }
    ASSERT_EQ(int(b.historyCount - b.lastIrreversible), 100);
    searchDepth(4);
    // A mate score is accepted too, since the walk does not choose where it ends.
    EXPECT_TRUE(driver.bestScore() == 0 || driver.bestScore() > 29000) << driver.bestScore();
}

TEST_P(SearchFixture, SingleMoveEndsAfterIterationTwo) {
    LogCapture log;
    // The king's only legal move is to take the unprotected queen, so the search gives up long
    // before the requested depth of 20.
    position("7k/8/8/8/8/8/1q6/K7 w - - 0 1");
    searchDepth(20);
    EXPECT_EQ(coordinates(driver.bestMove()), "a1b2");
    EXPECT_EQ(driver.iterationDepth(), 2);
    EXPECT_NE(log.text().find("single move\n"), std::string::npos);
}

TEST_P(SearchFixture, FoundMateEndsOptimal) {
    LogCapture log;
    position("6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1");
    // Depth 30 is requested, but a mate in 1 cannot be improved, so the search must stop within
    // the first few iterations.
    searchDepth(30);
    EXPECT_EQ(driver.bestScore(), 29999);
    EXPECT_NE(log.text().find("(optimal)\n"), std::string::npos);
    EXPECT_LT(driver.iterationDepth(), 5);
}

TEST_P(SearchFixture, MaxDepthEndsWithOkLine) {
    LogCapture log;
    position("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3");
    searchDepth(5);
    EXPECT_EQ(driver.iterationDepth(), 5);
    std::string text = log.text();
    EXPECT_NE(text.find("  [5/"), std::string::npos);
    EXPECT_EQ(text.find("  [6/"), std::string::npos);
    EXPECT_NE(text.find("eval="), std::string::npos);
    EXPECT_NE(text.find("nodes  : i="), std::string::npos);
    EXPECT_NE(text.find("master :"), std::string::npos);
    EXPECT_TRUE(legalHere(driver.bestMove()));
}

TEST_P(SearchFixture, NodeLimitStopsTheSearch) {
    position("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3");
    tt.clear();
    // An infinite request leaves the node limit as the one condition that can end this search.
    SearchRequest r = request(true);
    r.nodes = 20000;
    driver.start(board, r, false);
    EXPECT_GE(driver.searchedNodes(), 20000u);
    // The search may overshoot the limit, with up to eight threads at work, but must stay below
    // twice its value.
    EXPECT_LT(driver.searchedNodes(), 40000u);
    EXPECT_EQ(recorder.finishedCalls, 1);
    EXPECT_TRUE(legalHere(driver.bestMove()));
}

TEST_P(SearchFixture, StopFromAnotherThreadEndsAnInfiniteSearch) {
    position("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
    tt.clear();
    driver.start(board, request(true));
    // Gives the search time to get well under way, in contrast to the next test.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto t0 = std::chrono::steady_clock::now();
    driver.stopAndWait();
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 500);
    EXPECT_EQ(recorder.finishedCalls, 1);
    EXPECT_TRUE(legalHere(driver.bestMove()));
}

TEST_P(SearchFixture, StopRightAfterStartIsNeverLost) {
    position("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
    // Without a pause the stop may arrive before the search threads have begun. A lost stop would
    // leave an infinite search running and hang the test. Each start must still report exactly
    // once, hence 200 calls.
    for (int i = 0; i < 200; ++i) {
        driver.start(board, request(true));
        driver.stopAndWait();
    }
    EXPECT_EQ(recorder.finishedCalls, 200);
    EXPECT_TRUE(legalHere(driver.bestMove()));
}

TEST_P(SearchFixture, BestMovesAreLegalAcrossPositions) {
    const char* fens[] = {
        "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
        "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
        "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
        "8/8/8/KPp4r/8/8/8/7k w - c6 0 1",
        "4k3/8/8/1B6/8/8/8/4R2K b - - 0 1",
        "rnb1kbnr/pppp1ppp/8/4p3/5P1q/6P1/PPPPP2P/RNBQKBNR w KQkq - 1 3",
    };
    for (const char* fen : fens) {
        position(fen);
        searchDepth(5);
        EXPECT_TRUE(legalHere(driver.bestMove())) << fen;
        Move ponder = driver.ponderMove();
        // A ponder move is optional. It is the reply to the best move, so its legality can be
        // judged only after that move has been made.
        if (ponder) {
            Board& b = board;
            UndoInfo saved = b.undoInfo();
            Move best = driver.bestMove();
            Move r = doMove(b, best & MoveNormalMask);
            ASSERT_TRUE(r);
            bool found = isLegalMove(b, ponder);
            // The move is taken back before the result is checked, which leaves the board as it
            // was.
            takeBack(b, best & MoveNormalMask, saved);
            EXPECT_TRUE(found) << fen;
        }
    }
}

// The name function puts the thread count in the test name; the default would be the index, 0 to
// 3.
INSTANTIATE_TEST_SUITE_P(Threads, SearchFixture, ::testing::Values(1, 2, 4, 8),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

// A thread of its own for the reduction tests, with a small pawn table.
std::unique_ptr<SearchThread> reductionThread(SearchShared& shared) {
    auto t = std::make_unique<SearchThread>(shared);
    t->evaluator.pawnHash.resize(1024);
    return t;
}

// Makes the move given in coordinates on t's board, asks exemptFromReduction
// and takes the move back.
bool exemptAfter(SearchThread& t, const char* move, int threatSquare, unsigned passedFiles) {
    Board& b = t.board;
    Move m = parseMove(b, move);
    EXPECT_NE(m, Move(0)) << move;
    const int piece = b.at(moveFrom(m));
    const UndoInfo saved = b.undoInfo();
    Move r = doMove(b, m);
    EXPECT_NE(r, Move(0)) << move;
    if (!r) return false;
    bool exempt = exemptFromReduction(t, m, r, piece, threatSquare, passedFiles);
    takeBack(b, m, saved);
    return exempt;
}

// A passed pawn's advance is never reduced. The node's passed files are read
// before its moves are searched: a child's evaluation makes another pawn
// structure's entry current, and the next move must not be judged by it.
TEST(Reductions, PassedPawnAdvanceIsExemptWhateverTheChildrenEvaluated) {
    TransTable tt;
    SearchLimits limits;
    SearchShared shared{tt, limits};
    auto t = reductionThread(shared);
    Board& b = t->board;
    const char* node = "4k3/6p1/8/3P4/8/8/6P1/4K3 w - - 0 1";  // d5 passed, g2 held by g7
    setFen(b, node);
    const unsigned passed = nodePassedFiles(*t, White);
    EXPECT_EQ(passed, 1u << 3);

    // A child's subtree evaluates a structure without passed pawns: the
    // evaluator's current entry is now that one.
    setFen(b, "4k3/3p2p1/8/8/8/8/3P2P1/4K3 w - - 0 1");
    evaluate(t->evaluator);
    EXPECT_EQ(t->evaluator.pawnEntry->side[White].passedFiles, 0u);

    setFen(b, node);
    struct {
        const char* move;
        bool exempt;
    } cases[] = {{"d5d6", true}, {"g2g3", false}};
    for (const auto& c : cases) EXPECT_EQ(exemptAfter(*t, c.move, -1, passed), c.exempt) << c.move;
}

// A slider that moves to attack a queen or rook is not reduced, along the
// lines of its own kinds only and not along the line it came by. Each case
// is safe for the mover (a defended square), so the exchange never decides.
TEST(Reductions, SliderThreatsAlongTheirOwnLines) {
    TransTable tt;
    SearchLimits limits;
    SearchShared shared{tt, limits};
    auto t = reductionThread(shared);
    const struct {
        const char* what;
        const char* fen;
        const char* move;
        bool exempt;
    } cases[] = {
        {"bishop on a diagonal to a rook", "7k/8/r7/8/8/8/8/1B2K3 w - - 0 1", "b1d3", true},
        {"bishop on a file with a rook", "3r3k/8/8/8/8/8/8/1B1QK3 w - - 0 1", "b1d3", false},
        {"rook on a rank to a queen", "7k/8/8/8/7q/1P6/8/R1K5 w - - 0 1", "a1a4", true},
        {"queen along the file it came by", "7k/3q4/8/8/8/8/4P3/3QK3 w - - 0 1", "d1d3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(setFen(t->board, c.fen), 1);
        EXPECT_EQ(exemptAfter(*t, c.move, -1, 0), c.exempt);
    }
}

}  // namespace
