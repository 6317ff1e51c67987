// Move generation against a referee: from positions reached by seeded random
// play (from the start position and from the perft suites), the per-move
// counts of divide equal stockfish's "go perft" counts. Along the walks every
// make/take-back pair must restore the board exactly, incremental keys must
// equal keys computed from scratch, and every legal move must read back from
// its own text (display and coordinate forms).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/chess960_start.h"
#include "board/display.h"
#include "board/invariants.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/perft_data.h"
#include "board/referee.h"
#include "foundation/logger.h"
#include "support/process.h"
#include "support/testdata.h"

namespace {

enum Feature { EnPassant, Castling, Promotion, InCheck, DoubleCheck, FeatureCount };
const char* featureNames[FeatureCount] = {"en passant available", "castling available", "promotion available",
                                          "in check", "double check"};

struct Coverage {
    int count[FeatureCount] = {};
    int checked = 0;
    int walkPositions = 0;
    int pairs = 0;
    int failures = 0;
    uint64_t refereeNodes = 0;
};

// Every legal move, made and taken back: the child position is consistent,
// the parent is restored exactly, and the move reads back from its texts.
void checkMakeTakeBack(Board& b, const std::vector<LegalMove>& moves, Coverage& cov) {
    static thread_local Board before;
    before = b;
    UndoInfo saved = b.undoInfo();
    for (const LegalMove& m : moves) {
        if (cov.failures > 20) return;
        char text[16], coords[16];
        moveToText(b, text, m.played);
        moveToCoordinates(b, m.played, coords);
        Move r = doMove(b, m.generated);
        ++cov.pairs;
        std::string fault = boardcheck::invariantFault(b);
        if (r != m.played || !fault.empty()) {
            ADD_FAILURE() << refereeFen(before) << " after " << text << ": " << (r != m.played ? "different word" : fault);
            ++cov.failures;
        }
        takeBack(b, m.generated, saved);
        std::string diff = boardcheck::boardDifference(b, before);
        if (!diff.empty()) {
            ADD_FAILURE() << refereeFen(before) << ": take-back of " << text << " leaves a different " << diff;
            ++cov.failures;
            b = before;
        }
        Move fromText = parseMove(b, text), fromCoords = parseMove(b, coords);
        if (fromText != m.played || fromCoords != m.played) {
            char back[16];
            moveToText(b, back, fromText ? fromText : fromCoords);
            ADD_FAILURE() << refereeFen(before) << ": " << text << " / " << coords << " read back as "
                          << std::hex << fromText << " / " << fromCoords << " (" << back << "), expected " << m.played;
            ++cov.failures;
        }
        if (!boardcheck::boardDifference(b, before).empty()) {
            ADD_FAILURE() << refereeFen(before) << ": parseMove changed the board";
            ++cov.failures;
            b = before;
        }
    }
}

int pieceTotal(const Board& b) {
    return 2 + pieceCount(b.material[0]) + pieceCount(b.material[1]) + pawnCount(b.material[0]) +
           pawnCount(b.material[1]);
}

// divide at `depth` against the referee's counts.
void compareWithReferee(Board& b, Referee& referee, int depth, Coverage& cov) {
    uint64_t nodes = 0;
    std::string difference = divideDifference(b, referee, depth, &nodes);
    ++cov.checked;
    cov.refereeNodes += nodes;
    if (difference.empty()) return;
    if (!nodes) FAIL() << difference;  // no answer
    ADD_FAILURE() << difference;
    ++cov.failures;
}

// Weights of the random walk: it prefers the moves that lead to rare
// situations (promotions, en passant, castling, checks) and pawn play.
int weightOf(const Board& b, const LegalMove& m) {
    Move r = m.played;
    if (movePromotion(r)) return 8;
    if (r & MoveEnPassant) return 8;
    if (r & MoveCastle) return 6;
    if ((r & MoveCheckMask) == MoveCheckMask) return 12;
    if (r & MoveCheckMask) return 5;
    if (moveCaptured(r)) return 3;
    if (r & MoveDoublePush) {
        // beside an enemy pawn: an en-passant capture becomes possible
        uint8_t enemyPawn = uint8_t(0x41 << (b.sideToMove ^ 1));
        int to = moveTo(r);
        return kindFlags(b.at(to - 1)) == enemyPawn || kindFlags(b.at(to + 1)) == enemyPawn ? 10 : 4;
    }
    if (isPawnIndex(b.at(moveFrom(r)))) return 2;
    return 1;
}

void onlyLegal(const std::vector<LegalMove>& moves, bool features[FeatureCount]) {
    for (const LegalMove& m : moves) {
        if (m.played & MoveEnPassant) features[EnPassant] = true;
        if (m.played & MoveCastle) features[Castling] = true;
        if (movePromotion(m.played)) features[Promotion] = true;
    }
}

class RefereeWalks : public ::testing::Test {
protected:
    void SetUp() override { Logger::setSink(nullptr); }
    void TearDown() override { Logger::setSink(stdout); }
};

// The fullest positions known (218 legal moves, queens on every line) and
// their colour mirrors: the move lists come closest to MaxMoves there, which
// the generators' branch-free writes rely on having room in.
TEST_F(RefereeWalks, CrowdedPositionsMatchStockfish) {
    REQUIRE_PEER("stockfish", stockfishPath);
    Referee referee;
    ASSERT_TRUE(referee.start(stockfishPath)) << "cannot start " << stockfishPath;
    const char* fens[] = {
        "R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - - 0 1",
        "Kbnn1kb1/PP1q4/q4q2/2q4q/4q3/1q4q1/3q4/r6r b - - 0 1",
        "3Q4/1Q4Q1/4Q3/2Q4R/Q4Q2/3Q4/1Q4Rp/1K1BBNNk w - - 0 1",
        "1k1bbnnK/1q4rP/3q4/q4q2/2q4r/4q3/1q4q1/3q4 b - - 0 1",
    };
    Coverage cov;
    auto b = std::make_unique<Board>();
    for (const char* fen : fens) {
        ASSERT_EQ(setFen(*b, fen), 1) << fen;
        EXPECT_EQ(perft(*b, 1, b->gameLastMove()), 218u) << fen;
        compareWithReferee(*b, referee, 3, cov);
    }
    EXPECT_EQ(cov.failures, 0);
}

TEST_F(RefereeWalks, DivideMatchesStockfish) {
    REQUIRE_PEER("stockfish", stockfishPath);
    REQUIRE_SHARED_FILE("perft/perftsuite_ethereal.epd");
    REQUIRE_SHARED_FILE("perft/perft_special_sedlak.epd");
    REQUIRE_SHARED_FILE("perft/ferdy_double_checks.epd");
    Referee referee;
    ASSERT_TRUE(referee.start(stockfishPath)) << "cannot start " << stockfishPath;

    // Seeds: the start position many times, then the suite positions (all of
    // them reachable in play, so stockfish sees legal positions only).
    std::vector<std::string> seeds(60, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
    for (const char* f : {"perftsuite_ethereal.epd", "perft_special_sedlak.epd", "ferdy_double_checks.epd"})
        for (const auto& p : perftdata::readEpdPerft(testdata::sharedPath(std::string("perft/") + f), f))
            seeds.push_back(p.fen);

    // Positions picked for the referee, per feature; ordinary ones fill up.
    constexpr int Quota = 60, OrdinaryQuota = 200;
    int picked[FeatureCount + 1] = {};
    std::set<std::pair<uint64_t, uint32_t>> seen;
    Coverage cov;
    std::mt19937 rng(20240611);
    auto b = std::make_unique<Board>();
    int seedIndex = 0;
    for (const std::string& seed : seeds) {
        ASSERT_EQ(setFen(*b, seed.c_str()), 1) << seed;
        bool fromStart = seedIndex++ < 60;
        int length = fromStart ? 20 + int(rng() % 100) : int(rng() % 16);
        for (int ply = 0; ply <= length && cov.failures <= 20; ++ply) {
            std::vector<LegalMove> moves = legalMoves(*b);
            ++cov.walkPositions;
            bool features[FeatureCount] = {};
            onlyLegal(moves, features);
            Move last = b->gameLastMove();
            features[InCheck] = (last & MoveCheckMask) != 0;
            features[DoubleCheck] = (last & MoveCheckMask) == MoveCheckMask;

            bool pick = false;
            if (seen.insert({b->key, b->sideToMove}).second) {
                for (int f = 0; f < FeatureCount; ++f)
                    if (features[f] && picked[f] < Quota) pick = true;
                bool ordinary = std::none_of(features, features + FeatureCount, [](bool x) { return x; });
                if (ordinary && picked[FeatureCount] < OrdinaryQuota && rng() % 8 == 0) pick = true;
                if (pick) {
                    for (int f = 0; f < FeatureCount; ++f) picked[f] += features[f];
                    picked[FeatureCount] += ordinary;
                    for (int f = 0; f < FeatureCount; ++f) cov.count[f] += features[f];
                }
            }
            checkMakeTakeBack(*b, moves, cov);
            if (pick) {
                int depth = pieceTotal(*b) <= 10 ? 4 : 3;
                compareWithReferee(*b, referee, depth, cov);
                ASSERT_FALSE(HasFatalFailure());
            }
            if (moves.empty() || b->historyFull()) break;
            int sum = 0;
            for (const LegalMove& m : moves) sum += weightOf(*b, m);
            int x = int(rng() % unsigned(sum));
            const LegalMove* choice = &moves.back();
            for (const LegalMove& m : moves)
                if ((x -= weightOf(*b, m)) < 0) {
                    choice = &m;
                    break;
                }
            ASSERT_EQ(playGameMove(*b, choice->played), choice->played);
        }
    }
    std::ostringstream summary;
    summary << cov.checked << " positions checked against stockfish, " << cov.walkPositions << " walk positions, "
            << cov.pairs << " make/take-back pairs, " << cov.refereeNodes << " referee nodes;";
    for (int f = 0; f < FeatureCount; ++f) summary << " " << featureNames[f] << ": " << cov.count[f] << ";";
    std::printf("%s\n", summary.str().c_str());
    RecordProperty("coverage", summary.str());
    for (int f = 0; f < FeatureCount; ++f) EXPECT_GE(cov.count[f], 30) << featureNames[f] << "\n" << summary.str();
    EXPECT_GE(cov.checked, 200);
    EXPECT_GT(cov.refereeNodes, uint64_t(cov.checked) * 100);
}

// Random Chess960 games from random start positions, weighted toward castling
// and its corners (rooks moving, rooks captured, kings walking): every
// position passes the make/take-back checks, and those where a castling is
// legal, and a share of the others, are divided against stockfish.
TEST_F(RefereeWalks, Chess960WalksMatchStockfish) {
    REQUIRE_PEER("stockfish", stockfishPath);
    Referee referee;
    ASSERT_TRUE(referee.start(stockfishPath, true)) << "cannot start " << stockfishPath;
    Coverage cov;
    std::mt19937 rng(20270102);
    auto b = std::make_unique<Board>();
    int castlingPositions = 0, rightsLost = 0;
    for (int game = 0; game < 60 && cov.failures <= 20; ++game) {
        std::string fen = startPosition(int(rng() % 960));
        ASSERT_EQ(setFen(*b, fen.c_str(), true), 1) << fen;
        int length = 10 + int(rng() % 70);
        for (int ply = 0; ply <= length && cov.failures <= 20; ++ply) {
            std::vector<LegalMove> moves = legalMoves(*b);
            ++cov.walkPositions;
            checkMakeTakeBack(*b, moves, cov);
            bool castling = std::any_of(moves.begin(), moves.end(), [](const LegalMove& m) { return m.played & MoveCastle; });
            castlingPositions += castling;
            if (castling || rng() % 6 == 0) {
                compareWithReferee(*b, referee, 3, cov);
                ASSERT_FALSE(HasFatalFailure());
            }
            if (moves.empty() || b->historyFull()) break;
            auto weight = [&](const LegalMove& m) {
                int w = weightOf(*b, m);
                // Rooks and kings on the back rank: rights change hands.
                int type = pieceTypeOf(b->at(moveFrom(m.played)));
                if ((type == Rook || type == King) && !(m.played & MoveCastle)) w += 2;
                if (moveCaptured(m.played) && pieceTypeOf(moveCaptured(m.played)) == Rook) w += 6;
                return w;
            };
            int sum = 0;
            for (const LegalMove& m : moves) sum += weight(m);
            int x = int(rng() % unsigned(sum));
            const LegalMove* choice = &moves.back();
            for (const LegalMove& m : moves)
                if ((x -= weight(m)) < 0) {
                    choice = &m;
                    break;
                }
            uint8_t rights = b->castleRights;
            ASSERT_EQ(playGameMove(*b, choice->played), choice->played);
            rightsLost += (rights & ~b->castleRights) != 0 && !(choice->played & MoveCastle);
        }
    }
    std::printf("%d Chess960 positions checked against stockfish, %d walk positions, %d with castling, "
                "%d rights lost without castling\n",
                cov.checked, cov.walkPositions, castlingPositions, rightsLost);
    EXPECT_EQ(cov.failures, 0);
    EXPECT_GE(castlingPositions, 100);
    EXPECT_GE(rightsLost, 40);
}

}  // namespace
