// The legal move generators on the situations where a 0x88 generator goes
// wrong: pins, en passant that exposes the king, castling through attacked
// squares, king steps along a checking line, double checks with a pawn.
// Each position's complete legal move list is compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/display.h"
#include "board/invariants.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "foundation/logger.h"
#include "support/boardtext.h"
#include "support/testdata.h"

namespace {

std::string sortedWords(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    std::string s;
    for (const auto& w : v) s += (s.empty() ? "" : " ") + w;
    return s;
}

std::string legalList(Board& b) {
    Move list[MaxMoves];
    Move* end = generateAll(b, list, b.gameLastMove());
    UndoInfo saved = b.undoInfo();
    std::vector<std::string> out;
    for (Move* it = list; it != end; ++it) {
        if (!doMove(b, *it)) continue;
        takeBack(b, *it, saved);
        char t[16];
        moveToCoordinates(*it, t);
        out.push_back(t);
    }
    return sortedWords(out);
}

std::string sorted(const char* words) {
    std::istringstream in(words);
    std::vector<std::string> v;
    for (std::string w; in >> w;) v.push_back(w);
    return sortedWords(v);
}

struct Case {
    const char* what;
    const char* fen;
    const char* legal;  // the complete legal list (stockfish's)
};

TEST(MoveGeneration, CompleteListsInTrickySituations) {
    const Case cases[] = {
        {"a pinned rook takes its pinner or slides along the pin, never sideways", "4r1k1/8/8/8/8/8/4R3/4K3 w - - 0 1",
         "e1d1 e1d2 e1f1 e1f2 e2e3 e2e4 e2e5 e2e6 e2e7 e2e8"},
        {"en passant that opens the rank to the king", "8/8/8/KPp4r/8/8/8/7k w - c6 0 1", "a5a4 a5a6 a5b6 b5b6"},
        {"castling through an attacked square", "4k3/8/8/8/8/8/5r2/R3K2R w KQ - 0 1",
         "a1a2 a1a3 a1a4 a1a5 a1a6 a1a7 a1a8 a1b1 a1c1 a1d1 e1c1 e1d1 e1f2 h1f1 h1g1 h1h2 h1h3 h1h4 h1h5 h1h6 h1h7 "
         "h1h8"},
        {"castling with only the rook's square attacked", "4k2r/8/8/8/8/8/8/R3K2R w KQ - 0 1",
         "a1a2 a1a3 a1a4 a1a5 a1a6 a1a7 a1a8 a1b1 a1c1 a1d1 e1c1 e1d1 e1d2 e1e2 e1f1 e1f2 e1g1 h1f1 h1g1 h1h2 h1h3 "
         "h1h4 h1h5 h1h6 h1h7 h1h8"},
        {"queen-side castling with b1 attacked", "1r2k3/8/8/8/8/8/8/R3K2R w KQ - 0 1",
         "a1a2 a1a3 a1a4 a1a5 a1a6 a1a7 a1a8 a1b1 a1c1 a1d1 e1c1 e1d1 e1d2 e1e2 e1f1 e1f2 e1g1 h1f1 h1g1 h1h2 h1h3 "
         "h1h4 h1h5 h1h6 h1h7 h1h8"},
        {"no king step away along the checking rank", "7k/8/8/8/8/8/8/r3K3 w - - 0 1", "e1d2 e1e2 e1f2"},
        {"pawn and rook double check: the step away from the pawn is allowed", "8/8/8/4k3/3P4/8/8/K3R3 b - - 0 1",
         "e5d4 e5d5 e5d6 e5f4 e5f5 e5f6"},
        {"knight and bishop double check: king moves only", "4k3/8/3N4/8/B7/8/8/4K3 b - - 0 1", "e8d8 e8e7 e8f8"},
        {"rook and bishop double check", "4k3/8/8/1B6/8/8/8/4R2K b - - 0 1", "e8d8 e8f7 e8f8"},
        {"a checking pawn taken en passant", "8/8/8/3k4/4Pp2/8/8/4K3 b - e3 0 1",
         "d5c4 d5c5 d5c6 d5d4 d5d6 d5e4 d5e5 d5e6 f4e3"},
    };
    Logger::setSink(nullptr);
    auto b = std::make_unique<Board>();
    for (const Case& c : cases) {
        ASSERT_EQ(setFen(*b, c.fen), 1) << c.fen;
        EXPECT_EQ(legalList(*b), sorted(c.legal)) << c.what << "\n" << c.fen;
    }
    Logger::setSink(stdout);
}

// The moves left to doMove: it refuses them and leaves the board unchanged.
TEST(MoveGeneration, DoMoveRefusesExposingEnPassantAndCastlingThroughCheck) {
    struct Refusal {
        const char* fen;
        int from, to;
        Move flag;
    } cases[] = {
        {"8/8/8/KPp4r/8/8/8/7k w - c6 0 1", 0x41, 0x52, MoveEnPassant},
        {"4k3/8/8/8/8/8/5r2/R3K2R w KQ - 0 1", 0x04, 0x06, MoveCastle},
        {"r3k2r/8/8/8/8/8/8/2R1K3 b kq - 0 1", 0x74, 0x72, MoveCastle},
        {"4k3/8/8/8/8/8/8/R3K1r1 w Q - 0 1", 0x04, 0x02, 0},  // in check: no castling generated at all
    };
    Logger::setSink(nullptr);
    auto b = std::make_unique<Board>();
    auto before = std::make_unique<Board>();
    for (const auto& c : cases) {
        ASSERT_EQ(setFen(*b, c.fen), 1) << c.fen;
        Move list[MaxMoves];
        Move* end = generateAll(*b, list, b->gameLastMove());
        Move* it = std::find_if(list, end, [&](Move m) { return moveFrom(m) == c.from && moveTo(m) == c.to; });
        if (!c.flag) {
            EXPECT_EQ(it, end) << c.fen;
            continue;
        }
        ASSERT_NE(it, end) << "the generator leaves this move to doMove: " << c.fen;
        EXPECT_TRUE(*it & c.flag);
        *before = *b;
        EXPECT_EQ(doMove(*b, *it), 0u) << c.fen;
        EXPECT_EQ(boardcheck::boardDifference(*b, *before), "") << c.fen;
    }
    Logger::setSink(stdout);
}

// A double step records an en-passant square only when an enemy pawn stands
// beside the arrival square.
TEST(MoveGeneration, DoubleStepRecordsEnPassantOnlyBesideAnEnemyPawn) {
    Logger::setSink(nullptr);
    auto b = std::make_unique<Board>();
    ASSERT_EQ(setFen(*b, "4k3/8/8/8/5p2/8/PP2P3/4K3 w - - 0 1"), 1);
    uint64_t key = b->key;
    for (auto [text, ep] : {std::pair{"a2a4", 0}, {"b2b4", 0}, {"e2e4", 0x24}}) {
        Move m = parseMove(*b, text);
        ASSERT_NE(m, 0u) << text;
        UndoInfo saved = b->undoInfo();
        Move r = doMove(*b, m);
        EXPECT_EQ(b->epSquare, ep) << text;
        EXPECT_EQ(boardcheck::invariantFault(*b), "") << text;  // the key has the square exactly when it is set
        takeBack(*b, r, saved);
        EXPECT_EQ(b->key, key);
    }
    Logger::setSink(stdout);
}

// After captures and promotions, compacting the lists drops the captured
// entries and renumbers the survivors without changing the position; a copy
// is the same position with the same history.
TEST(MoveGeneration, CompactPieceListsAndCopy) {
    Logger::setSink(nullptr);
    auto b = std::make_unique<Board>();
    ASSERT_EQ(setFen(*b, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"), 1);
    for (const char* text : {"Bxa6", "Nxe4", "Nxe4", "hxg2", "Nxd7", "gxh1=Q+", "Bf1", "Qxf1+", "Kxf1"}) {
        Move m = parseMove(*b, text);
        ASSERT_NE(m, 0u) << text;
        ASSERT_EQ(playGameMove(*b, m), m) << text;
    }
    uint64_t count = perft(*b, 3, b->gameLastMove());
    auto copy = std::make_unique<Board>();
    copy->copyFrom(*b);
    EXPECT_EQ(boardcheck::boardDifference(*copy, *b), "");
    uint64_t key = b->key;
    b->compactPieceLists();
    EXPECT_EQ(boardcheck::invariantFault(*b), "");
    for (int i = 1; i < 192; ++i)
        EXPECT_TRUE(b->pieceSquares[i] == EndOfList || !(b->pieceSquares[i] & 0x88)) << "captured entry left at " << i;
    EXPECT_EQ(b->key, key);
    EXPECT_EQ(perft(*b, 3, b->gameLastMove()), count);
    Logger::setSink(stdout);
}

// keyAfter predicts the child's key for the table prefetch: over the perft
// suites' positions and one ply below them, it must equal the key doMove
// leaves for every move that keeps the castling rights, makes no en-passant
// square and is no castling, promotion or en passant (for the others it is
// only a hint, but it must still be computed without reading off the board).
int checkKeyAfter(Board& b, Move last, int depth) {
    Move list[MaxMoves];
    Move* end = generateAll(b, list, last);
    UndoInfo saved = b.undoInfo();
    int checked = 0;
    for (Move* it = list; it != end; ++it) {
        Move m = *it;
        uint64_t predicted = keyAfter(b, m);
        uint8_t rights = b.castleRights;
        Move r = doMove(b, m);
        if (!r) continue;
        if (!(m & MoveSpecialMask) && b.castleRights == rights && b.epSquare == 0) {
            EXPECT_EQ(predicted, b.key) << boardtext::fen(b) << " after " << boardtext::coordinates(m);
            ++checked;
        }
        if (depth > 1) checked += checkKeyAfter(b, r, depth - 1);
        takeBack(b, m, saved);
    }
    return checked;
}

// Runs check(board, depth) from every position of the perft suites; the
// number of cases the checks counted.
template <typename Check>
int overPerftSuites(int depth, Check check) {
    auto b = std::make_unique<Board>();
    int checked = 0;
    Logger::setSink(nullptr);
    for (const std::string& f : testdata::perftSuiteFens()) {
        EXPECT_TRUE(setFen(*b, f.c_str())) << f;
        checked += check(*b, b->gameLastMove(), depth);
    }
    Logger::setSink(stdout);
    return checked;
}

TEST(MoveGeneration, KeyAfterPredictsTheKeyOfPlainMoves) {
    for (const char* f : testdata::PerftSuiteFiles) REQUIRE_SHARED_FILE(f);
    EXPECT_GT(overPerftSuites(2, checkKeyAfter), 10000);
}

// perft counts castling and en passant at the last ply with the tests doMove
// makes, without the move (the published counts check the verdicts): over
// the suites and two plies below them the tests must leave the board exactly
// as it was (the en-passant test lifts pawns) and keep agreeing with doMove.
int checkSpecialLegality(Board& b, Move last, int depth) {
    Move list[MaxMoves];
    Move* end = generateAll(b, list, last);
    UndoInfo saved = b.undoInfo();
    int checked = 0;
    for (Move* it = list; it != end; ++it) {
        Move m = *it;
        const bool special = (m & (MoveCastle | MoveEnPassant)) != 0;
        std::string before;
        bool legal = false;
        if (special) {
            before = boardtext::fen(b);
            legal = (m & MoveCastle) ? castlingLegal(b, m) : enPassantLegal(b, m);
            EXPECT_EQ(boardtext::fen(b), before);
        }
        Move r = doMove(b, m);
        if (special) {
            EXPECT_EQ(legal, r != 0) << before << " " << boardtext::coordinates(m);
            ++checked;
        }
        if (!r) continue;
        if (depth > 1) checked += checkSpecialLegality(b, r, depth - 1);
        takeBack(b, m, saved);
    }
    return checked;
}

TEST(MoveGeneration, CastlingAndEnPassantTestsAgreeWithDoMove) {
    for (const char* f : testdata::PerftSuiteFiles) REQUIRE_SHARED_FILE(f);
    EXPECT_GT(overPerftSuites(3, checkSpecialLegality), 1000);
}

// The last perft ply is counted by the generator itself, without a list
// (castling's path and en passant judged there), and the king's steps are
// tested in one walk around the king. Over the suites and two plies below
// them: the count equals the number of listed moves doMove accepts and leaves
// the cells and piece lists as they were; out of check, a king step is listed
// exactly when its square holds no own piece and isAttacked finds it free.
int checkCountMoves(Board& b, Move last, int depth) {
    Move list[MaxMoves];
    Move* end = generateAll(b, list, last);
    UndoInfo saved = b.undoInfo();
    uint64_t accepted = 0;
    int checked = 1;
    for (Move* it = list; it != end; ++it) {
        Move r = doMove(b, *it);
        if (!r) continue;
        ++accepted;
        if (depth > 1) checked += checkCountMoves(b, r, depth - 1);
        takeBack(b, *it, saved);
    }
    uint8_t cells[sizeof b.squares], lists[sizeof b.pieceSquares];
    memcpy(cells, b.squares, sizeof cells);
    memcpy(lists, b.pieceSquares, sizeof lists);
    EXPECT_EQ(countMoves(b, last), accepted) << boardtext::fen(b);
    EXPECT_EQ(memcmp(cells, b.squares, sizeof cells), 0) << boardtext::fen(b);
    EXPECT_EQ(memcmp(lists, b.pieceSquares, sizeof lists), 0) << boardtext::fen(b);

    if (!(last & MoveCheckMask)) {
        int us = int(b.sideToMove), king = b.kingSquare(us);
        for (int step : kingSteps) {
            int to = king + step, cell = b.at(to);
            bool free = !(cell & colourBit(us)) && !isAttacked(b, us ^ 1, to);  // OffBoard counts as own
            bool listed = std::find(list, end, makeMove(king, to, cell)) != end;
            EXPECT_EQ(listed, free) << boardtext::fen(b) << " king step " << step;
        }
    }
    return checked;
}

TEST(MoveGeneration, CountedLastPlyAgreesWithTheMovesDoMoveAccepts) {
    for (const char* f : testdata::PerftSuiteFiles) REQUIRE_SHARED_FILE(f);
    EXPECT_GT(overPerftSuites(3, checkCountMoves), 50000);
}

}  // namespace
