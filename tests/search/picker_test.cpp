// The move picker: stage order and the order inside each stage on hand-made
// positions, and over positions of seeded random play that the stages of a
// node together hand out every legal move exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/display.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/see.h"
#include "board/staged.h"
#include "foundation/logger.h"
#include "search/killers.h"
#include "search/picker.h"
#include "support/boardtext.h"
#include "support/testdata.h"

namespace {

class Picker : public ::testing::Test {
protected:
    void SetUp() override {
        Logger::setSink(nullptr);
        board = std::make_unique<Board>();
        killers = std::make_unique<KillerTables>();
    }
    void TearDown() override { Logger::setSink(stdout); }

    void set(const char* fen) { ASSERT_EQ(setFen(*board, fen), 1) << fen; }
    Move move(const char* text) {
        Move m = parseMove(*board, text);
        EXPECT_NE(m, 0u) << text;
        return m & MoveNormalMask;
    }

    std::unique_ptr<Board> board;
    std::unique_ptr<KillerTables> killers;
};

std::string text(Move m) { return boardtext::coordinates(m); }
std::string fenOf(const Board& b) { return boardtext::fen(b); }

using S = PickerStage;

struct Batch {
    PickerStage stage;
    std::vector<std::string> moves;  // "0000" marks a removed move
    bool operator==(const Batch&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Batch& b) {
    os << "stage " << int(b.stage) << ":";
    for (const auto& m : b.moves) os << " " << m;
    return os;
}

std::vector<Batch> drain(MovePicker& picker) {
    std::vector<Batch> out;
    for (Move* p = picker.next(); p; p = picker.next()) {
        Batch b{picker.stage(), {}};
        for (Move* q = p; q != picker.end(); ++q) b.moves.push_back(text(*q));
        out.push_back(b);
    }
    EXPECT_EQ(picker.next(), nullptr) << "a finished picker stays finished";
    return out;
}

// ---------------------------------------------------------------------------
// Main stages

TEST_F(Picker, MainStagesInOrder) {
    set("4k3/8/2p5/3p4/4P2n/5N2/8/R2QK3 w - - 0 1");
    const int ply = 4;
    killers->killers[ply][0] = move("f3g5");
    killers->killers[ply][1] = makeMove(0x01, 0x22);  // Nb1-c3: no knight there
    killers->killers[ply - 2][0] = move("d1d4");
    killers->mateKillers[ply - 4] = move("d1a4");
    MovePicker picker(*board, *killers, ply);
    picker.startMain(0);
    std::vector<Batch> expected = {
        // Nxh4 wins a knight, exd5 a pawn; Qxd5 loses the queen for two pawns
        {S::Captures, {"f3h4", "e4d5"}},
        {S::FirstKiller, {"f3g5"}},
        // earlier plies' killers first, the killer of this ply removed, the rook check last
        {S::Quiets, {"d1d4", "d1a4", "f3h2", "f3d4", "f3e5", "0000", "a1b1", "a1c1", "a1a2", "a1a3", "a1a4", "a1a5",
             "a1a6", "a1a7", "e4e5", "d1c2", "d1b3", "f3d2", "d1e2", "d1c1", "d1b1", "d1d2", "d1d3", "f3g1",
             "a1a8"}},
        {S::LosingCaptures, {"d1d5"}},
        {S::KingMoves, {"e1f1", "e1f2", "e1e2", "e1d2"}},
    };
    EXPECT_EQ(drain(picker), expected);
    EXPECT_EQ(picker.killerCount(), 1);
    EXPECT_EQ(picker.stage(), S::MainDone);
}

TEST_F(Picker, KillersOnlyWhenTheyFitAndNeverTwice) {
    set("4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1");
    struct Case {
        const char* name;
        Move k0, k1;
        std::vector<PickerStage> stages;
        int delivered;
    } cases[] = {
        {"castling and a king step", move("e1g1"), move("e1d1"), {S::FirstKiller, S::SecondKiller, S::Quiets, S::KingMoves}, 2},
        {"the same killer twice", move("a1a5"), move("a1a5"), {S::FirstKiller, S::Quiets, S::KingMoves}, 1},
        {"a capture word", makeMove(0x00, 0x70, BlackBit | 43), 0, {S::Quiets, S::KingMoves}, 0},
        {"a blocked slide", makeMove(0x00, 0x05), move("h1h5"), {S::SecondKiller, S::Quiets, S::KingMoves}, 1},
    };
    for (const Case& c : cases) {
        killers->killers[0][0] = c.k0;
        killers->killers[0][1] = c.k1;
        MovePicker picker(*board, *killers, 0);
        picker.startMain(0);
        std::vector<PickerStage> stages;
        std::vector<Move> all;
        for (Move* p = picker.next(); p; p = picker.next()) {
            stages.push_back(picker.stage());
            for (Move* q = p; q != picker.end(); ++q)
                if (*q) all.push_back(*q);
        }
        EXPECT_EQ(stages, c.stages) << c.name;
        EXPECT_EQ(picker.killerCount(), c.delivered) << c.name;
        std::vector<Move> sorted = all;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << c.name << ": a move came twice";
        EXPECT_EQ(all.size(), 26u) << c.name;  // 19 rook moves, 2 castlings, 5 king steps
    }
}

TEST_F(Picker, CapturesOfTheThreateningPieceStayInTheFirstStage) {
    set("4k3/8/8/3p2p1/4P2n/6P1/8/4K2Q w - - 0 1");
    Move threat = makeMove(0x37, 0x25);  // the knight on h4 is about to take on f3
    {
        MovePicker picker(*board, *killers, 0);
        picker.startMain(threat);
        std::vector<Batch> batches = drain(picker);
        ASSERT_FALSE(batches.empty());
        // gxh4 takes the threatening piece and holds (999), exd5 wins a pawn,
        // Qxh4 loses the queen yet stays (0).
        EXPECT_EQ(batches[0], (Batch{S::Captures, {"g3h4", "e4d5", "h1h4"}}));
        for (const Batch& b : batches) EXPECT_NE(b.stage, S::LosingCaptures) << b;
    }
    {
        MovePicker picker(*board, *killers, 0);
        picker.startMain(0);
        std::vector<Batch> batches = drain(picker);
        ASSERT_GE(batches.size(), 3u);
        EXPECT_EQ(batches[0], (Batch{S::Captures, {"g3h4", "e4d5"}}));
        EXPECT_EQ(batches[batches.size() - 2], (Batch{S::LosingCaptures, {"h1h4"}}));
    }
}

TEST_F(Picker, QuietMovesAnswerTheThreatFirst) {
    // The rook on a5 threatens the knight on e5 along the fifth rank.
    set("4k3/8/8/r3N3/1PP5/8/8/4K3 w - - 0 1");
    Move threat = makeMove(0x40, 0x44, board->at(0x44));
    MovePicker picker(*board, *killers, 0);
    picker.startMain(threat);
    std::vector<Batch> batches = drain(picker);
    auto quiet = std::find_if(batches.begin(), batches.end(), [](const Batch& b) { return b.stage == S::Quiets; });
    ASSERT_NE(quiet, batches.end());
    // Knight moves to safe squares and the defended pawn blocks come first; the
    // knight moves next to the black king lose the knight; the first generated
    // move (Nd3) is not examined, so it keeps its place behind.
    EXPECT_EQ(quiet->moves, (std::vector<std::string>{"e5f3", "e5g4", "e5c6", "e5g6", "b4b5", "c4c5", "e5f7",
                                                       "e5d3", "e5d7"}));
}

// ---------------------------------------------------------------------------
// Evasions

TEST_F(Picker, EvasionOrder) {
    // The rook on e8 checks; the king can take the knight on f2.
    set("3kr3/8/8/7b/Q7/8/5n2/4K1N1 w - - 0 1");
    Move last = board->gameLastMove();
    ASSERT_TRUE(last & MoveCheckMask);
    {
        MovePicker picker(*board, *killers, 0);
        picker.startEvasions(last, 0);
        // Kxf2 (3 points) first; then the king steps by placement, f1 before d2;
        // the interposition Ne2 (-3) and Qxe8 (-5) after every king move, even
        // Kd2, which worsens the king's placement; Qe4 (-10) last.
        std::vector<Batch> expected = {{S::Evasions, {"e1f2", "e1f1", "e1d2", "g1e2", "a4e8", "a4e4"}}};
        EXPECT_EQ(drain(picker), expected);
        EXPECT_EQ(picker.stage(), S::EvasionsDone);
    }
    {
        MovePicker picker(*board, *killers, 0);
        picker.startEvasions(last, move("a4e4"));
        std::vector<Batch> expected = {{S::Evasions, {"a4e4", "e1f2", "e1f1", "e1d2", "g1e2", "a4e8"}}};
        EXPECT_EQ(drain(picker), expected);
    }
}

// ---------------------------------------------------------------------------
// Quiescence stages

TEST_F(Picker, QuiescenceCapturesWithTheDeltaMargin) {
    // cxd5 wins a pawn; Nxf6 wins a pawn with check; Bxd5 uncovers the rook's
    // check on e8; Rxa7 wins a rook.
    set("4k3/rp6/5p2/3p4/2P1B1N1/8/8/R3R2K w - - 0 1");
    struct Case {
        const char* name;
        int margin, checkDepth;
        const char* hash;
        const char* killer;
        std::vector<std::string> captures;
        int droppedGain;
    } cases[] = {
        // The selection sort's exchanges move cxd5 behind Nxf6, its equal.
        {"no margin", 0, 0, nullptr, nullptr, {"a1a7", "e4d5", "g4f6", "c4d5"}, 0},
        {"margin, check depth 0: the check is dropped too", 200, 0, nullptr, nullptr, {"a1a7", "e4d5"}, 100},
        {"margin, check depth 1: the check stays", 200, 1, nullptr, nullptr, {"a1a7", "e4d5", "g4f6"}, 100},
        {"the hash move is kept first", 200, 1, "c4d5", nullptr, {"c4d5", "a1a7", "e4d5", "g4f6"}, 0},
        {"the quiescence killer leads the rest", 0, 0, nullptr, "g4f6", {"g4f6", "a1a7", "e4d5", "c4d5"}, 0},
        {"a margin above the rook's gain", 600, 0, nullptr, nullptr, {"e4d5"}, 500},
    };
    const int ply = 7;
    for (const Case& c : cases) {
        killers->quiesceKillers[ply] = c.killer ? move(c.killer) : 0;
        MovePicker picker(*board, *killers, ply);
        picker.startQuiesce(c.margin, c.checkDepth, c.hash ? move(c.hash) : 0);
        EXPECT_EQ(picker.droppedGain(), c.droppedGain) << c.name;
        std::vector<Batch> batches = drain(picker);
        ASSERT_FALSE(batches.empty()) << c.name;
        EXPECT_EQ(batches[0], (Batch{S::QuiesceCaptures, c.captures})) << c.name;
        // Quiet checks only with a check depth: here the bishop's moves off the file.
        std::vector<PickerStage> stages;
        for (const Batch& b : batches) stages.push_back(b.stage);
        std::vector<PickerStage> expectedStages = {S::QuiesceCaptures};
        if (c.checkDepth) expectedStages.push_back(S::DiscoveredChecks);  // Bg6+ checks both ways and comes once, here
        EXPECT_EQ(stages, expectedStages) << c.name;
    }
}

TEST_F(Picker, QuietChecksByTheCheckOrdering) {
    // Ra8+ comes from far; Nd6+ is near already; Nf6+ would lose the knight to
    // the pawn. (Re1 would check too, were the knight not on the file.)
    set("4k3/6p1/8/8/4N3/8/8/R6K w - - 0 1");
    MovePicker picker(*board, *killers, 0);
    picker.startQuiesce(0, 1, 0);
    std::vector<Batch> expected = {{S::DirectChecks, {"a1a8", "e4d6"}}};
    EXPECT_EQ(drain(picker), expected);
}

// ---------------------------------------------------------------------------
// Random play: every legal move exactly once

const auto& SuiteFiles = testdata::PerftSuiteFiles;
std::vector<std::string> suiteFens() { return testdata::perftSuiteFens(); }

struct LegalList {
    std::vector<Move> words;
    std::vector<Move> results;  // doMove results, sorted
};

LegalList legalMoves(Board& b, Move last) {
    Move list[MaxMoves];
    Move* end = generateAll(b, list, last);
    LegalList l;
    for (Move* p = list; p != end; ++p) {
        UndoInfo saved = b.undoInfo();
        Move r = doMove(b, *p);
        if (!r) continue;
        takeBack(b, r, saved);
        l.words.push_back(*p);
        l.results.push_back(r);
    }
    std::sort(l.results.begin(), l.results.end());
    return l;
}

// What the search keeps of a delivered move: leavesKingExposed for non-king
// moves, then doMove. Returns the doMove result, or 0.
Move keep(Board& b, Move m) {
    int king = b.kingSquare(b.sideToMove);
    if (moveFrom(m) != king && leavesKingExposed(b, king, moveFrom(m), moveTo(m))) return 0;
    UndoInfo saved = b.undoInfo();
    Move r = doMove(b, m);
    if (r) takeBack(b, r, saved);
    return r;
}

template <typename Visit>
void forEachPosition(uint32_t seed, int count, Visit&& visit) {
    std::vector<std::string> fens = suiteFens();
    ASSERT_FALSE(fens.empty());
    auto b = std::make_unique<Board>();
    std::mt19937 rng(seed);
    int visited = 0;
    while (visited < count) {
        ASSERT_EQ(setFen(*b, fens[rng() % fens.size()].c_str()), 1);
        Move last = b->gameLastMove();
        int plies = 10 + int(rng() % 120);
        for (int ply = 0; ply < plies && visited < count; ++ply) {
            LegalList legal = legalMoves(*b, last);
            if (legal.results.empty()) break;
            visit(*b, last, legal, rng);
            ++visited;
            last = doMove(*b, legal.results[rng() % legal.results.size()]);
            ASSERT_NE(last, 0u);
        }
    }
}

TEST_F(Picker, AllStagesDeliverEveryLegalMoveOnce) {
    for (const char* f : SuiteFiles) REQUIRE_SHARED_FILE(f);
    std::vector<Move> foreign;  // move words of earlier positions
    int mainNodes = 0, evasionNodes = 0, killersDelivered = 0;
    forEachPosition(2024, 4000, [&](Board& b, Move last, const LegalList& legal, std::mt19937& rng) {
        auto pick = [&]() -> Move {
            switch (rng() % 4) {
                case 0: return 0;
                case 1: return foreign.empty() ? 0 : foreign[rng() % foreign.size()] & MoveNormalMask;
                default: return legal.words[rng() % legal.words.size()] & MoveNormalMask;
            }
        };
        const int ply = 4;
        for (int p : {0, 2, 4}) {
            killers->killers[p][0] = pick();
            killers->killers[p][1] = pick();
            killers->mateKillers[p] = pick();
        }
        Move hash = pick();
        MovePicker picker(b, *killers, ply);
        bool inCheck = last & MoveCheckMask;
        if (inCheck)
            picker.startEvasions(last, hash);
        else
            picker.startMain(foreign.empty() ? 0 : foreign[rng() % foreign.size()]);
        std::vector<Move> delivered;
        PickerStage previousStage = S::NotStarted;
        for (Move* p = picker.next(); p; p = picker.next()) {
            ASSERT_GT(picker.stage(), previousStage);
            previousStage = picker.stage();
            ASSERT_TRUE(inCheck ? previousStage == S::Evasions : previousStage <= S::KingMoves) << int(previousStage);
            for (Move* q = p; q != picker.end(); ++q)
                if (*q)
                    if (Move r = keep(b, *q)) delivered.push_back(r);
        }
        std::sort(delivered.begin(), delivered.end());
        EXPECT_EQ(delivered, legal.results) << fenOf(b) << (inCheck ? " (evasions)" : "");
        (inCheck ? evasionNodes : mainNodes) += 1;
        killersDelivered += picker.killerCount();
        if (foreign.size() > 400) foreign.erase(foreign.begin(), foreign.begin() + 200);
        foreign.insert(foreign.end(), legal.words.begin(), legal.words.end());
    });
    EXPECT_GT(mainNodes, 2000);
    EXPECT_GT(evasionNodes, 100);
    EXPECT_GT(killersDelivered, 1000);
}

// The quiescence stages with a check depth: each move once; captures first;
// quiet moves only as checks (or x-rays); every quiet discovered check and
// every quiet direct check that does not lose material is among them.
TEST_F(Picker, QuiescenceStagesDeliverTheChecks) {
    for (const char* f : SuiteFiles) REQUIRE_SHARED_FILE(f);
    int quietChecks = 0;
    forEachPosition(77, 3000, [&](Board& b, Move last, const LegalList& legal, std::mt19937&) {
        if (last & MoveCheckMask) return;
        MovePicker picker(b, *killers, 0);
        picker.startQuiesce(0, 1, 0);
        std::vector<Move> words;
        for (Move* p = picker.next(); p; p = picker.next()) {
            for (Move* q = p; q != picker.end(); ++q) {
                if (!*q) continue;
                words.push_back(*q & MoveNormalMask);
                Move r = keep(b, *q);
                bool tactical = *q & MoveTacticalMask;
                EXPECT_EQ(tactical, picker.stage() == S::QuiesceCaptures) << fenOf(b) << " " << text(*q);
                if (!r || tactical) continue;
                if (picker.stage() == S::DiscoveredChecks) {
                    EXPECT_TRUE(r & MoveDiscovered) << fenOf(b) << " " << text(*q);
                } else if (!(*q & MoveXray)) {
                    EXPECT_TRUE(r & MoveCheck) << fenOf(b) << " " << text(*q);
                }
            }
        }
        std::sort(words.begin(), words.end());
        EXPECT_EQ(std::adjacent_find(words.begin(), words.end()), words.end()) << fenOf(b);
        int king = b.kingSquare(b.sideToMove);
        for (Move w : legal.words) {
            UndoInfo saved = b.undoInfo();
            Move made = doMove(b, w);
            if (!made) continue;
            takeBack(b, made, saved);
            if (w & (MoveTacticalMask | MoveCastle)) continue;
            bool wanted = (made & MoveDiscovered) ||
                          ((made & MoveCheck) && moveFrom(w) != king && staticExchange(b, b.sideToMove, w) >= 0);
            if (!wanted) continue;
            ++quietChecks;
            EXPECT_TRUE(std::binary_search(words.begin(), words.end(), w & MoveNormalMask))
                << fenOf(b) << " misses " << text(w);
        }
    });
    EXPECT_GT(quietChecks, 500);
}

}  // namespace
