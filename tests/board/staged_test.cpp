// The stage generators, isMove and discoveredAttack, checked against the legal
// generator and doMove over the published perft positions and positions
// reached by seeded random play, plus hand-made positions for the details
// (generation order, x-rays, the move test's hardening).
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
#include "board/staged.h"
#include "foundation/logger.h"
#include "support/boardtext.h"
#include "support/testdata.h"

namespace {

// The log sink is null while a test runs and stdout once it has ended, whatever sink was set
// before the fixture ran.
class Staged : public ::testing::Test {
protected:
    void SetUp() override { Logger::setSink(nullptr); }
    void TearDown() override { Logger::setSink(stdout); }
};

const auto& SuiteFiles = testdata::PerftSuiteFiles;
std::vector<std::string> suiteFens() { return testdata::perftSuiteFens(); }

std::string text(Move m) { return boardtext::coordinates(m); }
std::string fenOf(const Board& b) { return boardtext::fen(b); }

// doMove results of the moves that a caller of the stage generators keeps:
// non-king moves that leavesKingExposed passes, then whatever doMove accepts.
std::vector<Move> survivors(Board& b, const Move* begin, const Move* end) {
    std::vector<Move> out;
    // The king's square is read once, which holds for the whole loop because every move that
    // doMove accepts is taken back before the next one is tried.
    int king = b.kingSquare(b.sideToMove);
    for (const Move* p = begin; p != end; ++p) {
        Move m = *p;
        // A zero word is no move, and reading its from and to squares would describe a move from
        // a1 to a1.
        if (!m) continue;
        // The exposure test asks about a king standing on a fixed square, so king moves skip it
        // and are left to doMove to judge.
        if (moveFrom(m) != king && leavesKingExposed(b, king, moveFrom(m), moveTo(m))) continue;
        // The undo state has to be saved before doMove changes the board, since takeBack needs the
        // state from before the move.
        UndoInfo saved = b.undoInfo();
        Move r = doMove(b, m);
        // A zero result means doMove refused the move. No takeBack follows, so this relies on
        // doMove leaving the board unchanged when it refuses.
        if (!r) continue;
        takeBack(b, r, saved);
        // The result is kept rather than the generator's word because it carries the check bits,
        // which the check tests filter on and compare.
        out.push_back(r);
    }
    // Sorting makes the comparison independent of generation order. Duplicates are kept, so a move
    // produced twice makes the list longer than the expected one and fails the test.
    std::sort(out.begin(), out.end());
    return out;
}

// The two lists are sorted separately and may differ in length, so an index into one says nothing
// about the other.
struct LegalList {
    std::vector<Move> words;    // generator words (castling and en passant still to be accepted by doMove)
    std::vector<Move> results;  // doMove results of the legal moves
};

// Last is the move that led to the position. It goes to the generator, and the tests read its
// check bits to learn whether the side to move is in check, so it must match the board.
LegalList legalMoves(Board& b, Move last) {
    Move list[MaxMoves];
    Move* end = generateAll(b, list, last);
    LegalList l;
    l.words.assign(list, end);
    for (Move* p = list; p != end; ++p) {
        UndoInfo saved = b.undoInfo();
        Move r = doMove(b, *p);
        if (!r) continue;
        takeBack(b, r, saved);
        l.results.push_back(r);
    }
    // The word list must be sorted because the foreign-move test looks words up in it with a
    // binary search.
    std::sort(l.words.begin(), l.words.end());
    std::sort(l.results.begin(), l.results.end());
    return l;
}

// Every suite position, then positions of seeded random games started from
// them, until `count` positions have been visited. visit(board, last) must
// leave the board as it found it.
template <typename Visit>
void forEachPosition(const std::vector<std::string>& fens, uint32_t seed, int count, Visit&& visit) {
    auto b = std::make_unique<Board>();
    int visited = 0;
    for (const std::string& fen : fens) {
        // A failed ASSERT returns from this helper alone. The calling test carries on to the count
        // checks that follow the call.
        ASSERT_EQ(setFen(*b, fen.c_str()), 1) << fen;
        // No move has been played after setFen, so the board itself supplies the last-move word
        // whose check bits the visitors look at.
        visit(*b, b->gameLastMove());
        ++visited;
    }
    // With a fixed seed the generator yields the same numbers on every platform. The choices below
    // use a plain remainder, because the standard distributions may give different values from one
    // library to another.
    std::mt19937 rng(seed);
    // The suite positions count towards the total, so no random game is played if they already
    // reach it. The list of positions must not be empty here, since its size is the divisor that
    // picks a start.
    while (visited < count) {
        ASSERT_EQ(setFen(*b, fens[rng() % fens.size()].c_str()), 1);
        Move last = b->gameLastMove();
        // The remainder is 0 to 119, so a game lasts at most 10 to 129 plies.
        int plies = 10 + int(rng() % 120);
        for (int ply = 0; ply < plies && visited < count; ++ply) {
            LegalList legal = legalMoves(*b, last);
            // Mate or stalemate ends the game early, and the outer loop then starts another one
            // from a freshly chosen suite position.
            if (legal.results.empty()) break;
            visit(*b, last);
            ++visited;
            // The legal list was made before the visit and is still valid because the visitor
            // restores the board. It is sorted, so the pick does not depend on the order in which
            // the generator emits moves.
            Move pick = legal.results[rng() % legal.results.size()];
            // This move is not taken back, which is how the game advances. Its result replaces
            // last, so the next round generates and tests for check with the right word.
            last = doMove(*b, pick);
            // The pick is an earlier doMove result, check bits included, from this same position,
            // so doMove has to accept it a second time.
            ASSERT_NE(last, 0u);
        }
    }
}

// This is the number of positions visited in one full run, suite positions included, and the
// minimum counts in some tests are derived from it.
constexpr int RandomPositions = 4000;

// ---------------------------------------------------------------------------

TEST_F(Staged, CaptureQuietAndKingStagesTogetherAreTheLegalMoves) {
    for (const char* f : SuiteFiles) REQUIRE_SHARED_FILE(f);
    int checked = 0;
    forEachPosition(suiteFens(), 1234, RandomPositions, [&](Board& b, Move last) {
        // The stages are compared for positions without check. This return leaves the lambda, so
        // the walk goes on to the next position.
        if (last & MoveCheckMask) return;
        // The key is kept to show at the end of the visit that the many doMove and takeBack pairs
        // have restored the position.
        uint64_t key = b.key;
        // The extra 64 words give an overlong list somewhere to go, so the length assertion below
        // can report it before the array is overrun.
        Move list[MaxMoves + 64];
        Move* end = generateCaptures(b, list);
        for (Move* p = list; p != end; ++p)
            ASSERT_TRUE(moveCaptured(*p) || movePromotion(*p)) << fenOf(b) << " " << text(*p);
        Move* quiet = end;
        // The quiet stage starts where the captures ended, so it overwrites the spare word a
        // generator may have left past its end.
        end = generateQuietMoves(b, end);
        for (Move* p = quiet; p != end; ++p) ASSERT_FALSE(moveCaptured(*p) || movePromotion(*p)) << text(*p);
        end = generateKingQuietMoves(b, end);
        ASSERT_LE(end - list, MaxMoves) << fenOf(b);
        std::vector<Move> staged = survivors(b, list, end);
        // Both sides are sorted doMove results. A move absent from the stages, an illegal one that
        // survives, or one emitted by two stages makes the lists differ.
        EXPECT_EQ(staged, legalMoves(b, last).results) << fenOf(b);
        EXPECT_EQ(b.key, key);
        ++checked;
    });
    // Positions in check and visits cut short by an assertion are not counted, so more than 2000
    // of the 4000 positions must have been fully compared.
    EXPECT_GT(checked, RandomPositions / 2);
}

// A generator may write one word past the end it returns (the quiet
// generator's branch-free writes), never more, and never before the list.
TEST_F(Staged, GeneratorsWriteAtMostOneWordPastTheirEnd) {
    for (const char* f : SuiteFiles) REQUIRE_SHARED_FILE(f);
    // This value marks words that were not written. The test depends on no generated move having
    // the same value, which is asserted for the words inside the list.
    constexpr Move Untouched = 0xDEADBEEF;
    // Both generators run over the same 1000 positions because the seed is the same.
    for (auto generate : {generateCaptures, generateQuietMoves}) {
        forEachPosition(suiteFens(), 4321, RandomPositions / 4, [&](Board& b, Move last) {
            if (last & MoveCheckMask) return;
            // One extra word guards the front and the other takes the permitted write past the
            // end. A full list fills indexes 1 to MaxMoves, and the spare write then lands on
            // index MaxMoves + 1, the last one.
            Move list[MaxMoves + 2];
            std::fill(std::begin(list), std::end(list), Untouched);
            Move* end = generate(b, list + 1);
            ASSERT_EQ(list[0], Untouched) << fenOf(b);
            for (Move* p = list + 1; p != end; ++p) ASSERT_NE(*p, Untouched) << fenOf(b);
            // The scan starts at end + 1 because the word at end itself may have been written.
            for (Move* p = end + 1; p != std::end(list); ++p) ASSERT_EQ(*p, Untouched) << fenOf(b) << " at " << (p - list);
        });
    }
}

// Direct checks: every non-x-ray move that survives gives check, and every
// quiet, non-promoting, non-castling legal move of a piece other than the king
// that gives check is among them. Discovered checks likewise with
// MoveDiscovered (king steps included).
TEST_F(Staged, CheckGeneratorsAreExactlyTheQuietChecks) {
    for (const char* f : SuiteFiles) REQUIRE_SHARED_FILE(f);
    int directSeen = 0, discoveredSeen = 0, xraySeen = 0;
    forEachPosition(suiteFens(), 99, RandomPositions, [&](Board& b, Move last) {
        if (last & MoveCheckMask) return;
        int king = b.kingSquare(b.sideToMove);
        // These lists are filled from the sorted legal results, and filtering keeps that order, so
        // they can be compared directly with the sorted output of survivors.
        std::vector<Move> wantDirect, wantDiscovered;
        for (Move r : legalMoves(b, last).results) {
            if (r & (MoveTacticalMask | MoveCastle)) continue;
            if ((r & MoveCheck) && moveFrom(r) != king) wantDirect.push_back(r);
            // This test is separate from the one above, so a move with both bits, such as a knight
            // that checks while uncovering a rook, is expected from both generators.
            if (r & MoveDiscovered) wantDiscovered.push_back(r);
        }

        Move list[MaxMoves];
        Move* end = generateDirectChecks(b, list);
        std::vector<Move> plain, xray;
        // X-ray words are set apart because the move does not give check yet: in d1a4 with a rook
        // on c6, the bishop aims at the king on e8 through that rook.
        for (Move* p = list; p != end; ++p) (*p & MoveXray ? xray : plain).push_back(*p);
        std::vector<Move> direct = survivors(b, plain.data(), plain.data() + plain.size());
        EXPECT_EQ(direct, wantDirect) << fenOf(b);
        for (Move r : survivors(b, xray.data(), xray.data() + xray.size())) {
            EXPECT_FALSE(r & MoveCheck) << fenOf(b) << " x-ray " << text(r);
            ++xraySeen;
        }

        // The buffer can be reused because the direct checks were already copied into the two
        // vectors.
        end = generateDiscoveredChecks(b, list);
        EXPECT_EQ(survivors(b, list, end), wantDiscovered) << fenOf(b);
        directSeen += int(wantDirect.size());
        discoveredSeen += int(wantDiscovered.size());
    });
    // The positions must exercise the generators, not pass vacuously.
    EXPECT_GT(directSeen, 1000);
    EXPECT_GT(discoveredSeen, 50);
    EXPECT_GT(xraySeen, 10);
}

// isMove accepts every legal move; a move word from another position is
// accepted only when it is one of this position's generator words (castling
// and en passant are then decided by doMove, as the move test leaves them).
TEST_F(Staged, IsMoveAcceptsLegalMovesAndRejectsForeignOnes) {
    for (const char* f : SuiteFiles) REQUIRE_SHARED_FILE(f);
    std::vector<std::vector<Move>> recent;  // move words of earlier positions
    int foreignTried = 0, foreignAccepted = 0;
    forEachPosition(suiteFens(), 4321, RandomPositions, [&](Board& b, Move last) {
        LegalList legal = legalMoves(b, last);
        // Only the move test is limited to positions without check. Words of positions in check
        // are still recorded below and serve as foreign moves later.
        if (!(last & MoveCheckMask)) {
            for (Move w : legal.words) {
                UndoInfo saved = b.undoInfo();
                Move r = doMove(b, w);
                if (!r) continue;
                takeBack(b, r, saved);
                EXPECT_TRUE(isMove(b, w)) << fenOf(b) << " " << text(w);
                // The result differs from the generator's word in its check bits, so a stored move
                // must be recognised in either form.
                EXPECT_TRUE(isMove(b, r)) << "check bits must not matter: " << fenOf(b) << " " << text(r);
            }
            for (const auto& other : recent)
                for (Move m : other) {
                    ++foreignTried;
                    // A refusal needs no further check here, because the loop above would already
                    // have reported a legal word that isMove refuses.
                    if (!isMove(b, m)) continue;
                    ++foreignAccepted;
                    EXPECT_TRUE(std::binary_search(legal.words.begin(), legal.words.end(), m))
                        << fenOf(b) << " accepts " << text(m) << " (word " << std::hex << m << ")";
                }
        }
        // The oldest list goes first, so at most three are held. Within a game they come from one,
        // two and three plies back, and the one from two plies back has the same side to move, so
        // many of its words still fit.
        if (recent.size() == 3) recent.erase(recent.begin());
        recent.push_back(legal.words);
    });
    EXPECT_GT(foreignTried, 100000);
    EXPECT_GT(foreignAccepted, 1000);  // the foreign moves include many that fit here
}

// isPlayableMove answers what the move test followed by the exposure test for
// a non-king move answers, for the words of each position and for foreign
// words (as a stored move may be), in check or not.
TEST_F(Staged, IsPlayableMoveIsTheMoveTestWithTheExposureTest) {
    for (const char* f : SuiteFiles) REQUIRE_SHARED_FILE(f);
    std::vector<std::vector<Move>> recent;
    int tried = 0, playable = 0;
    forEachPosition(suiteFens(), 8765, RandomPositions, [&](Board& b, Move last) {
        LegalList legal = legalMoves(b, last);
        const int king = b.kingSquare(b.sideToMove);
        auto expectSame = [&](Move m) {
            // The move test comes first and the exposure test is asked only about moves that pass
            // it. It changes the answer where isMove accepts a pinned mover, as with the en
            // passant case pinned on a diagonal further down.
            const bool composed = isMove(b, m) && (moveFrom(m) == king || !leavesKingExposed(b, king, moveFrom(m), moveTo(m)));
            ASSERT_EQ(isPlayableMove(b, m), composed) << fenOf(b) << " " << text(m) << " (word " << std::hex << m << ")";
            ++tried;
            // The bool adds 0 or 1, so this counts the words for which the answer was yes.
            playable += composed;
        };
        for (Move w : legal.words) expectSame(w);
        for (const auto& other : recent)
            for (Move m : other) expectSame(m);
        if (recent.size() == 3) recent.erase(recent.begin());
        recent.push_back(legal.words);
    });
    EXPECT_GT(tried, 100000);
    // At least a tenth of the answers must be yes; otherwise the two functions could agree merely
    // by refusing nearly everything.
    EXPECT_GT(playable, tried / 10);
}

// ---------------------------------------------------------------------------
// Hand-made positions

std::vector<std::string> texts(const Move* begin, const Move* end) {
    std::vector<std::string> out;
    for (const Move* p = begin; p != end; ++p) out.push_back(text(*p) + ((*p & MoveXray) ? "x" : ""));
    return out;
}

using Generator = Move* (*)(const Board&, Move*);

// The raw generator output is compared, unsorted and unfiltered, so a pinned knight's capture is
// expected in it. Squares hold the rank in the high hex digit and the file in the low one. From
// d7, 0x63, the rook reaches e7 at 0x64, a step of 1, and d8 at 0x73, a step of 16, which is why
// d7e7 comes before d7d8.
TEST_F(Staged, GenerationOrderAndContents) {
    struct Case {
        const char* name;
        const char* fen;
        Generator generate;
        std::vector<std::string> moves;  // exact order; "x" marks MoveXray
    } cases[] = {
        {"double push before the single push", "4k3/8/8/8/8/8/3P4/4K3 w - - 0 1", generateQuietMoves, {"d2d4", "d2d3"}},
        {"blocked single push: no double push either", "4k3/8/8/8/8/3n4/3P4/4K3 w - - 0 1", generateQuietMoves, {}},
        {"castling first, king side then queen side", "4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", generateQuietMoves,
         {"e1g1", "e1c1", "a1b1", "a1c1", "a1d1", "a1a2", "a1a3", "a1a4", "a1a5", "a1a6", "a1a7", "a1a8", "h1g1",
          "h1f1", "h1h2", "h1h3", "h1h4", "h1h5", "h1h6", "h1h7", "h1h8"}},
        {"promotions: capture -1, capture +1, push, each Q N R B", "1n1n2k1/2P5/8/8/8/8/8/4K3 w - - 0 1",
         generateCaptures,
         {"c7b8q", "c7b8n", "c7b8r", "c7b8b", "c7d8q", "c7d8n", "c7d8r", "c7d8b", "c7c8q", "c7c8n", "c7c8r", "c7c8b"}},
        {"en passant first, the king takes only undefended pieces", "4kr2/8/8/3pP3/8/8/3n1n2/4K3 w - d6 0 1",
         generateCaptures, {"e5d6", "e1d2"}},
        {"captures by pawns, knights, bishops, rooks, queens, then the king; a slider's lines in turn",
         "4k3/n7/8/1r1p4/2N1P1p1/8/1b3n2/R1BQK3 w - - 0 1", generateCaptures,
         {"e4d5", "c4b2", "c1b2", "a1a7", "d1g4", "d1d5", "e1f2"}},
        {"a pinned knight's captures are generated", "4r1k1/8/8/3p4/8/4N3/8/4K3 w - - 0 1", generateCaptures,
         {"e3d5"}},
        {"a knight right below the king has no checking square", "4k3/4N3/8/8/8/8/8/4K3 w - - 0 1",
         generateDirectChecks, {}},
        {"a knight two below the king: the later jump of the list first", "4k3/8/4N3/8/8/8/8/4K3 w - - 0 1",
         generateDirectChecks, {"e6c7", "e6g7"}},
        {"a bishop whose checking square lies behind an enemy rook gets the x-ray mark",
         "4k3/8/2r5/8/8/8/8/3BK3 w - - 0 1", generateDirectChecks, {"d1a4x", "d1h5"}},
        {"the x-ray passes an own rook too; rook checks in ascending displacement",
         "4k3/3R4/8/8/8/8/8/4KB2 w - - 0 1", generateDirectChecks, {"f1b5x", "d7e7", "d7d8"}},
        {"a rook's x-ray passes a queen", "4k3/8/8/8/4q3/8/7K/R7 w - - 0 1", generateDirectChecks,
         {"a1e1x", "a1a8"}},
        {"but not a rook", "4k3/8/8/8/4r3/8/7K/R7 w - - 0 1", generateDirectChecks, {"a1a8"}},
        {"pawn pushes and double pushes onto the checking squares", "8/8/8/4k3/8/8/3P1P2/4K3 w - - 0 1",
         generateDirectChecks, {"d2d4", "f2f4"}},
        {"a pawn blocker pushes, then double-pushes", "8/8/8/8/8/8/R2P3k/4K3 w - - 0 1", generateDiscoveredChecks,
         {"d2d3", "d2d4"}},
        {"a blocked pawn blocker does not jump", "8/8/8/8/8/3b4/R2P3k/4K3 w - - 0 1", generateDiscoveredChecks, {}},
        {"blocker moves leave the line", "4k3/8/8/8/8/4N3/8/4R1K1 w - - 0 1", generateDiscoveredChecks,
         {"e3g4", "e3f5", "e3d5", "e3c4", "e3c2", "e3f1", "e3d1", "e3g2"}},
    };
    // One board serves all the cases, so setFen has to replace everything the previous case left,
    // including castling rights and the en-passant square.
    Board b;
    for (const Case& c : cases) {
        ASSERT_EQ(setFen(b, c.fen), 1) << c.name;
        Move list[MaxMoves];
        Move* end = c.generate(b, list);
        EXPECT_EQ(texts(list, end), c.moves) << c.name;
    }
}

TEST_F(Staged, PinnedKnightCaptureIsRejectedByTheExposureTest) {
    Board b;
    ASSERT_EQ(setFen(b, "4r1k1/8/8/3p4/8/4N3/8/4K3 w - - 0 1"), 1);
    // The squares are e3 and d5. The knight stands between the rook on e8 and its king on e1, and
    // d5 is off that file, so the move opens the line.
    EXPECT_TRUE(leavesKingExposed(b, b.kingSquare(White), 0x24, 0x43));
    // The move test refuses this capture by itself, although generateCaptures emits it, so a
    // caller of the generator must filter while a caller of isMove gets the answer directly.
    EXPECT_FALSE(isMove(b, makeMove(0x24, 0x43, b.at(0x43))));
}

// The words are built by hand to resemble moves kept from another position, and many rows differ
// from a valid move in one detail. Castling shows where isMove stops: with a rook on e2 the king
// is in check and the answer is no, but with a rook on f2 the king merely crosses the attacked f1
// and the answer is yes, leaving the refusal to doMove.
TEST_F(Staged, IsMoveHandMadeCases) {
    struct Case {
        const char* name;
        const char* fen;
        // The word is made from the board because a capture must name the exact piece that stands
        // there. For en passant from e5 to d6 that piece is read from d5, 0x43, not from the
        // destination.
        Move (*make)(const Board&);
        bool expected;
    } cases[] = {
        {"quiet move onto a now occupied square", "4k3/8/8/8/8/2p5/8/1N2K3 w - - 0 1",
         [](const Board&) { return makeMove(0x01, 0x22); }, false},
        {"the same move as a capture", "4k3/8/8/8/8/2p5/8/1N2K3 w - - 0 1",
         [](const Board& b) { return makeMove(0x01, 0x22, b.at(0x22)); }, true},
        {"capture of a piece that is gone", "4k3/8/8/8/8/8/8/1N2K3 w - - 0 1",
         [](const Board&) { return makeMove(0x01, 0x22, BlackBit | 20); }, false},
        {"capture naming an own piece", "4k3/8/8/8/8/2P5/8/1N2K3 w - - 0 1",
         [](const Board& b) { return makeMove(0x01, 0x22, b.at(0x22)); }, false},
        {"a piece of the other side", "4k3/8/8/8/8/8/8/1n2K3 w - - 0 1",
         [](const Board&) { return makeMove(0x01, 0x22); }, false},
        {"slider through a piece", "4k3/8/8/8/8/8/1P6/B3K3 w - - 0 1",
         [](const Board&) { return makeMove(0x00, 0x22); }, false},
        {"king onto an attacked square", "4k3/8/8/8/8/8/3r4/4K3 w - - 0 1",
         [](const Board&) { return makeMove(0x04, 0x03); }, false},
        {"pinned bishop off the pin", "4k3/8/8/8/7q/8/5B2/4K3 w - - 0 1",
         [](const Board&) { return makeMove(0x15, 0x24); }, false},
        {"pinned bishop along the pin", "4k3/8/8/8/7q/8/5B2/4K3 w - - 0 1",
         [](const Board&) { return makeMove(0x15, 0x26); }, true},
        {"double push over a piece", "4k3/8/8/8/8/3n4/3P4/4K3 w - - 0 1",
         [](const Board&) { return makeMove(0x13, 0x33, 0, MoveDoublePush); }, false},
        {"double push without its flag", "4k3/8/8/8/8/8/3P4/4K3 w - - 0 1",
         [](const Board&) { return makeMove(0x13, 0x33); }, false},
        {"double push flag on a knight", "4k3/8/8/8/8/8/8/1N2K3 w - - 0 1",
         [](const Board&) { return makeMove(0x01, 0x22, 0, MoveDoublePush); }, false},
        {"pawn push onto the last rank without promotion", "8/3P2k1/8/8/8/8/8/4K3 w - - 0 1",
         [](const Board&) { return makeMove(0x63, 0x73); }, false},
        {"promotion push", "8/3P2k1/8/8/8/8/8/4K3 w - - 0 1",
         [](const Board&) { return makeMove(0x63, 0x73, 0, promotionFlag(Queen)); }, true},
        {"promotion without a pawn step", "8/3P2k1/8/8/8/8/8/4K3 w - - 0 1",
         [](const Board&) { return makeMove(0x63, 0x77, 0, promotionFlag(Queen)); }, false},
        {"promotion onto the own first rank", "4k3/8/8/8/8/8/3P4/K7 w - - 0 1",
         [](const Board&) { return makeMove(0x13, 0x03, 0, promotionFlag(Queen)); }, false},
        {"promotion by a piece", "4k3/3N4/8/8/8/8/8/4K3 w - - 0 1",
         [](const Board&) { return makeMove(0x63, 0x73, 0, promotionFlag(Queen)); }, false},
        {"en passant", "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1",
         [](const Board& b) { return makeMove(0x44, 0x53, b.at(0x43), MoveEnPassant); }, true},
        {"en passant naming another captured piece", "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1",
         [](const Board&) { return makeMove(0x44, 0x53, BlackBit | 9, MoveEnPassant); }, false},
        {"en passant from a pawn not beside the victim", "4k3/8/8/3pP3/8/4P3/8/4K3 w - d6 0 1",
         [](const Board& b) { return makeMove(0x24, 0x53, b.at(0x43), MoveEnPassant); }, false},
        {"en passant without an en-passant square", "4k3/8/8/3pP3/8/8/8/4K3 w - - 0 1",
         [](const Board& b) { return makeMove(0x44, 0x53, b.at(0x43), MoveEnPassant); }, false},
        {"castling", "4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1",
         [](const Board&) { return makeMove(0x04, 0x02, 0, MoveCastle); }, true},
        {"castling without the right", "4k3/8/8/8/8/8/8/R3K2R w K - 0 1",
         [](const Board&) { return makeMove(0x04, 0x02, 0, MoveCastle); }, false},
        {"castling with b1 occupied", "4k3/8/8/8/8/8/8/RN2K2R w KQ - 0 1",
         [](const Board&) { return makeMove(0x04, 0x02, 0, MoveCastle); }, false},
        {"castling out of check", "4k3/8/8/8/8/8/4r3/R3K2R w KQ - 0 1",
         [](const Board&) { return makeMove(0x04, 0x06, 0, MoveCastle); }, false},
        {"castling through check is left to doMove", "4k3/8/8/8/8/8/5r2/R3K2R w KQ - 0 1",
         [](const Board&) { return makeMove(0x04, 0x06, 0, MoveCastle); }, true},
        {"castle flag on a rook move", "4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1",
         [](const Board&) { return makeMove(0x07, 0x05, 0, MoveCastle); }, false},
    };
    Board b;
    for (const Case& c : cases) {
        ASSERT_EQ(setFen(b, c.fen), 1) << c.name;
        // The word can be built only after setFen, since the maker may read the captured piece
        // from the board.
        Move m = c.make(b);
        EXPECT_EQ(isMove(b, m), c.expected) << c.name << ": " << text(m);
    }
}

// With the king on b2 and a bishop on g7, the pawn on e5 is pinned, yet isMove accepts its en
// passant capture and the exposure test is what refuses it. With the king on a5 and a rook on h5,
// both pawns leave the rank. The exposure test looks at the capturing pawn's move, and the victim
// on d5 still shields the king, so the answer is yes and doMove decides.
TEST_F(Staged, IsPlayableMoveRefusesThePinnedEnPassantCapture) {
    struct Case {
        const char* name;
        const char* fen;
        Move (*make)(const Board&);
        // The second answer can be true only when the first is, because a playable move must pass
        // the move test as well as the exposure test.
        bool moveTest, playable;
    } cases[] = {
        {"en passant by a pawn pinned on a diagonal", "4k3/6b1/8/3pP3/8/8/1K6/8 w - d6 0 1",
         [](const Board& b) { return makeMove(0x44, 0x53, b.at(0x43), MoveEnPassant); }, true, false},
        {"en passant along the pinning diagonal", "1b2k3/8/8/3pP3/8/8/7K/8 w - d6 0 1",
         [](const Board& b) { return makeMove(0x44, 0x53, b.at(0x43), MoveEnPassant); }, true, true},
        {"en passant by a free pawn", "4k3/8/8/3pP3/8/8/1K6/8 w - d6 0 1",
         [](const Board& b) { return makeMove(0x44, 0x53, b.at(0x43), MoveEnPassant); }, true, true},
        {"both pawns leave the king's rank: left to doMove", "4k3/8/8/K2pP2r/8/8/8/8 w - d6 0 1",
         [](const Board& b) { return makeMove(0x44, 0x53, b.at(0x43), MoveEnPassant); }, true, true},
        {"black takes en passant with its pawn pinned on the file", "4k3/8/8/8/3Pp3/8/8/4R1K1 b - d3 0 1",
         [](const Board& b) { return makeMove(0x34, 0x23, b.at(0x33), MoveEnPassant); }, true, false},
        {"a knight pinned on the file", "4r1k1/8/8/8/8/8/4N3/4K3 w - - 0 1",
         [](const Board&) { return makeMove(0x14, 0x33); }, false, false},
        {"a king step", "4k3/8/8/8/8/8/8/4K3 w - - 0 1", [](const Board&) { return makeMove(0x04, 0x05); }, true, true},
    };
    Board b;
    for (const Case& c : cases) {
        ASSERT_EQ(setFen(b, c.fen), 1) << c.name;
        Move m = c.make(b);
        EXPECT_EQ(isMove(b, m), c.moveTest) << c.name << ": " << text(m);
        EXPECT_EQ(isPlayableMove(b, m), c.playable) << c.name << ": " << text(m);
    }
}

TEST_F(Staged, DiscoveredAttack) {
    Board b;
    // White: rook e1, knight e3, bishop b2 with a pawn d4 in front; black king e8, pawn on e6.
    ASSERT_EQ(setFen(b, "4k3/8/4p3/8/3P4/4N3/1B6/4R1K1 w - - 0 1"), 1);
    struct Case {
        // The question is whether a piece going from via to the given square opens a line from a
        // slider behind it to the target. The target need not hold a king: e6 holds a pawn and f6
        // is empty. Moving from e3 to f5 clears the rook's file up to e6, but e8 stays shielded by
        // that pawn.
        int target, via, to;
        bool expected;
    } cases[] = {
        {0x74, 0x24, 0x45, false},  // the pawn on e6 still blocks
        {0x54, 0x24, 0x45, true},   // against e6: the knight leaves the file
        {0x54, 0x24, 0x34, false},  // e3-e4 stays on the ray
        {0x54, 0x24, 0x14, false},  // e3-e2: still on the ray beyond via
        {0x55, 0x33, 0x43, true},   // bishop b2 behind d4 looks at f6 once d4 moves
        {0x55, 0x22, 0x43, false},  // via c3: the pawn on d4 still stands in front
        {0x56, 0x24, 0x45, false},  // g6 is on no line through e3
    };
    for (const Case& c : cases)
        EXPECT_EQ(discoveredAttack(b, c.target, c.via, c.to), c.expected)
            << std::hex << c.target << " via " << c.via << " to " << c.to;
}

}  // namespace
