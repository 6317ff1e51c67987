// The FEN reader: keys and material of the set-up position, castling and
// en-passant fields with their warnings, the pseudo last move that explains a
// check, every rejection (which leaves the board as it was), hostile input
// from the destruction suite, and a game longer than the history.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/display.h"
#include "board/invariants.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "support/testdata.h"

namespace {

constexpr const char* StandardStart = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
constexpr const char* Kiwipete = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";

int sq(const char* name) { return makeSquare(name[0] - 'a', name[1] - '1'); }

// Runs setFen with standard output captured.
struct FenRun {
    int result;
    std::string output;
};
FenRun readFen(Board& b, const char* fen) {
    testing::internal::CaptureStdout();
    int r = setFen(b, fen);
    fflush(stdout);
    return {r, testing::internal::GetCapturedStdout()};
}

std::unique_ptr<Board> boardFrom(const char* fen) {
    auto b = std::make_unique<Board>();
    FenRun run = readFen(*b, fen);
    EXPECT_EQ(run.result, 1) << fen << "\n" << run.output;
    return b;
}

Move play(Board& b, const char* text) {
    Move m = parseMove(b, text);
    EXPECT_NE(m, 0u) << text;
    return m ? playGameMove(b, m) : 0;
}

TEST(SetFen, StartPositionKeysAndMaterial) {
    auto b = boardFrom(startFen());
    EXPECT_EQ(b->material[White], 0x71222820u);  // 7 pieces, 1 Q, 2 R, 2 B, 2 N, 8 P, 32 points
    EXPECT_EQ(b->material[Black], 0x71222820u);
    EXPECT_EQ(b->key, b->computeKey());
    EXPECT_EQ(b->pawnKey, b->computePawnKey());
    EXPECT_NE(b->key, 0u);
    EXPECT_NE(b->pawnKey, 0u);
    EXPECT_EQ(b->castleRights, 15);
    EXPECT_EQ(b->epSquare, 0);
    EXPECT_EQ(b->sideToMove, uint32_t(White));
    EXPECT_EQ(b->historyCount, 0u);
    EXPECT_EQ(b->lastMove, 0u);
    EXPECT_EQ(b->setupMove, 0u);
    EXPECT_EQ(b->at(sq("e1")), WhiteBit | 4);
    EXPECT_EQ(b->at(sq("e8")), BlackBit | 4);
    EXPECT_EQ(boardcheck::invariantFault(*b), "");

    // The empty-segment form read by startFen() is the same position, and a
    // short rank is filled with empty squares.
    for (const char* same : {StandardStart, "rnbqkbnr/pppppppp/////PPPPPPPP/RNBQKBNR w KQkq - -",
                             "rnbqkbnr/pppppppp/4/2/1/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
                             "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR/ w KQkq - 0 1",
                             "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR   w   KQkq   -   0   1"}) {
        auto other = boardFrom(same);
        EXPECT_EQ(boardcheck::boardDifference(*b, *other), "") << same;
    }
}

TEST(SetFen, MissingFieldsDefault) {
    auto b = boardFrom("4k3/8/8/8/8/8/8/R3K2R");
    EXPECT_EQ(b->sideToMove, uint32_t(White));
    EXPECT_EQ(b->castleRights, 0);
    EXPECT_EQ(b->epSquare, 0);
    EXPECT_EQ(b->key, b->computeKey());
}

TEST(SetFen, SideToMoveIsNotInTheKey) {
    auto w = boardFrom(Kiwipete);
    auto bl = boardFrom("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b KQkq - 0 1");
    EXPECT_EQ(w->key, bl->key);
    EXPECT_EQ(w->pawnKey, bl->pawnKey);
    EXPECT_NE(w->sideToMove, bl->sideToMove);
}

struct CastleCase {
    const char* fen;
    int rights;
    const char* warnings;  // expected log text, in order
};

TEST(SetFen, CastlingRightsAndWarnings) {
    const CastleCase cases[] = {
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", 15, ""},
        {"1r2k2r/8/8/8/8/8/8/R3K2R w Kq - 0 1", 1, "castling q invalid\n"},
        {"r3k2r/8/8/8/8/8/8/R4K1R w KQkq - 0 1", 10, "castling K invalid\ncastling Q invalid\n"},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQAb - 0 1", 5,
         "setFen(): illegal castling char: A\nsetFen(): illegal castling char: b\n"},
        {"r3k2r/8/8/8/8/8/8/R3K2R w - - 0 1", 0, ""},
        {"r3k2r/8/8/8/8/8/8/R3K2n w K - 0 1", 0, "castling K invalid\n"},  // a knight is no rook
        {"r3kb1R/8/8/8/8/8/8/R3K3 w k - 0 1", 0, "castling k invalid\n"},  // nor a white rook
        {"nrbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 7, "castling q invalid\n"},
    };
    for (const auto& c : cases) {
        Board b;
        FenRun run = readFen(b, c.fen);
        ASSERT_EQ(run.result, 1) << c.fen << "\n" << run.output;
        EXPECT_EQ(b.castleRights, c.rights) << c.fen;
        EXPECT_EQ(run.output, c.warnings) << c.fen;
        EXPECT_EQ(boardcheck::invariantFault(b), "") << c.fen;
    }
}

struct EpCase {
    const char* fen;
    const char* ep;        // expected epSquare, "" for none
    const char* warnings;  // expected log text
};

TEST(SetFen, EnPassantKeptOnlyWhereACaptureIsPossible) {
    const EpCase cases[] = {
        // 1.e4 with no black pawn beside: no square, as doMove records it
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", "", ""},
        {"rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", "e3", ""},
        {"rnbqkbnr/ppp1pppp/8/8/4Pp2/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", "e3", ""},
        {"4k3/8/8/3PpP2/8/8/8/4K3 w - e6 0 1", "e6", ""},
        {"4k3/8/8/P3p3/8/8/8/4K3 w - e6 0 1", "", ""},             // no white pawn beside e5
        {"4k3/8/4p3/3Pp3/8/8/8/4K3 w - e6 0 1", "", ""},           // e6 occupied
        {"4k3/4p3/8/3Pp3/8/8/8/4K3 w - e6 0 1", "", ""},           // e7 occupied: no double step
        {"4k3/8/8/3PP3/8/8/8/4K3 w - e6 0 1", "", ""},             // no black pawn on e5
        {"4k3/8/8/3Pp3/8/8/8/4K3 w - e4 0 1", "", "setFen() ep square on wrong row: 3\n"},
        {"4k3/8/8/8/3pP3/8/8/4K3 w - e3 0 1", "", "setFen() ep square on wrong row: 2\n"},  // wrong side
        {"4k3/8/8/3Pp3/8/8/8/4K3 w - i6 0 1", "", "FEN: invalid ep square: 58\n"},
        {"4k3/8/8/3Pp3/8/8/8/4K3 w - ~~ 0 1", "", "FEN: invalid ep square: 4ed\n"},
        {"4k3/8/8/3Pp3/8/8/8/4K3 w - e9 0 1", "", "FEN: invalid ep square: 84\n"},
    };
    for (const auto& c : cases) {
        Board b;
        FenRun run = readFen(b, c.fen);
        ASSERT_EQ(run.result, 1) << c.fen << "\n" << run.output;
        EXPECT_EQ(b.epSquare, *c.ep ? sq(c.ep) : 0) << c.fen;
        EXPECT_EQ(run.output, c.warnings) << c.fen;
        EXPECT_EQ(boardcheck::invariantFault(b), "") << c.fen;
    }
}

// Set-up and played positions have the same key, with and without an
// en-passant square.
TEST(SetFen, KeysOfSetUpAndPlayedPositionsAgree) {
    struct Case {
        const char* from;
        const char* moves[4];
        const char* fen;
    } cases[] = {
        {StandardStart, {"e4"}, "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1"},
        {StandardStart, {"d4", "Nf6", "d5", "e5"}, "rnbqkb1r/pppp1ppp/5n2/3Pp3/8/8/PPP1PPPP/RNBQKBNR w KQkq e6 0 3"},
        {"rnbqkbnr/ppp1pppp/8/8/3p4/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", {"e4"},
         "rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1"},
        {Kiwipete, {"O-O", "Kd8"}, "r2k3r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R4RK1 w - - 2 2"},
    };
    for (const auto& c : cases) {
        auto played = boardFrom(c.from);
        for (const char* m : c.moves)
            if (m) play(*played, m);
        auto setUp = boardFrom(c.fen);
        EXPECT_EQ(played->key, setUp->key) << c.fen;
        EXPECT_EQ(played->pawnKey, setUp->pawnKey) << c.fen;
        EXPECT_EQ(played->epSquare, setUp->epSquare) << c.fen;
        EXPECT_EQ(played->castleRights, setUp->castleRights) << c.fen;
    }
}

struct CheckCase {
    const char* fen;
    Move lastMove;
    uint64_t perft1, perft3;  // stockfish's counts (the file's for the impossible position)
};

TEST(SetFenCheck, PseudoLastMoveExplainsTheCheck) {
    const CheckCase cases[] = {
        // single checker, no double step: from = to = the checker
        {"4k3/8/8/8/8/8/8/4RK2 b - - 0 1", makeMove(sq("e1"), sq("e1"), 0, MoveCheck), 4, 0},
        // the double-stepped pawn gives the check (and can be taken e.p.)
        {"8/8/8/3k4/4P3/8/8/4K3 b - e3 0 1", makeMove(sq("e2"), sq("e4"), 0, MoveCheck | MoveDoublePush), 8, 303},
        {"8/8/8/3k4/4Pp2/8/8/4K3 b - e3 0 1", makeMove(sq("e2"), sq("e4"), 0, MoveCheck | MoveDoublePush), 9, 364},
        // the double step uncovers a bishop
        {"8/8/7k/8/3P4/8/8/2B1K3 b - d3 0 1", makeMove(sq("d2"), sq("d4"), 0, MoveDiscovered | MoveDoublePush), 4, 277},
        {"8/8/7k/8/3Pp3/8/8/2B1K3 b - d3 0 1", makeMove(sq("d2"), sq("d4"), 0, MoveDiscovered | MoveDoublePush), 5, 366},
        // knight + bishop: both bits, from on the bishop's line, to on the knight
        {"4k3/8/3N4/8/B7/8/8/4K3 b - - 0 1", makeMove(sq("b5"), sq("d6"), 0, MoveCheck | MoveDiscovered), 3, 214},
        // rook + bishop (as after Be2-b5+): accepted, both lines closed
        {"4k3/8/8/1B6/8/8/8/4R2K b - - 0 1", makeMove(sq("c6"), sq("e1"), 0, MoveCheck | MoveDiscovered), 3, 263},
        // sliders next to the king: the lines behind the king stay closed
        {"8/8/8/4k3/3B4/5N2/8/K7 b - - 0 1", makeMove(sq("d4"), sq("f3"), 0, MoveCheck | MoveDiscovered), 6, 718},
        {"2Nq4/2K5/1b6/8/7R/3k4/7P/8 w - -", makeMove(sq("b6"), sq("d8"), 0, MoveCheck | MoveDiscovered), 3, 1217},
        // an en-passant field unrelated to the check (a position no game reaches)
        {"rnbqk1nr/bb3p1p/1q2r3/2pPp3/3P4/7P/1PP1NpPP/R1BQKBNR w KQkq c6", makeMove(sq("f2"), sq("f2"), 0, MoveCheck), 2,
         2528},
    };
    for (const auto& c : cases) {
        Board b;
        FenRun run = readFen(b, c.fen);
        ASSERT_EQ(run.result, 1) << c.fen << "\n" << run.output;
        EXPECT_EQ(b.lastMove, c.lastMove) << c.fen;
        EXPECT_EQ(b.setupMove, c.lastMove) << c.fen;
        EXPECT_EQ(b.gameLastMove(), c.lastMove) << c.fen;
        char text[16];
        moveToText(b, text, c.lastMove);
        EXPECT_NE(run.output.find(std::string("fen: pseudo last move=") + text + "\n"), std::string::npos)
            << c.fen << "\n" << run.output;
        EXPECT_EQ(perft(b, 1, b.lastMove), c.perft1) << c.fen;
        if (c.perft3) {
            EXPECT_EQ(perft(b, 3, b.lastMove), c.perft3) << c.fen;
        }
        EXPECT_EQ(boardcheck::invariantFault(b), "") << c.fen;
    }
    // The unrelated en-passant field stays (a capture is possible) but plays no part.
    auto b = boardFrom("rnbqk1nr/bb3p1p/1q2r3/2pPp3/3P4/7P/1PP1NpPP/R1BQKBNR w KQkq c6");
    EXPECT_EQ(b->epSquare, sq("c6"));
    EXPECT_EQ(perft(*b, 2, b->lastMove), 92u);
}

struct Rejection {
    const char* fen;
    const char* message;  // the line setFen prints
};

// Every refused FEN prints its reason and leaves the board byte for byte as
// it was, history included.
TEST(SetFen, RejectionsLeaveTheBoardUnchanged) {
    const Rejection cases[] = {
        {"rnbqkbnr/ppppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "Illegal FEN: rank 7 describes more than 8 files\n"},
        {"rnbqkbn1/ppppppppr/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "Illegal FEN: rank 7 describes more than 8 files\n"},
        {"4k3/8/8/54/8/8/8/4K3 w - - 0 1", "Illegal FEN: rank 5 describes more than 8 files\n"},
        {"4k3/8/8/8/8/8/8/4K2R1 w - - 0 1", "Illegal FEN: rank 1 describes more than 8 files\n"},
        {"4k3/8/8/8/8/8/8/4K3/8 w - - 0 1", "Illegal FEN: too many rows\n"},
        {"4k3/8/8/8/8/8/8/4K3// w - - 0 1", "Illegal FEN: too many rows\n"},
        {"NNNNNNNN/NNN5/8/8/8/8/8/k6K w - - 0 1", "Illegal FEN: too many pieces of type N\n"},
        {"QQQQQQQQ/QQ6/8/8/8/8/8/k6K w - - 0 1", "Illegal FEN: too many pieces of type Q\n"},
        {"4k3/pppppppp/p7/8/8/8/8/4K3 w - - 0 1", "Illegal FEN: too many pieces of type p\n"},
        {"rnkqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "Illegal FEN: too many pieces of type k\n"},
        {"QQQ1k3/8/8/8/8/8/PPPPPPPP/4K3 w - - 0 1", "Illegal FEN: more white pieces than promotions can explain\n"},
        {"4k3/pppppppp/8/8/8/8/8/rrrrK3 w - - 0 1", "Illegal FEN: more black pieces than promotions can explain\n"},
        {"rnbqkbnr/ppppNNpp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
         "Illegal FEN: more white pieces than promotions can explain\n"},
        {"rnbq1bnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "Illegal FEN: black king missing\n"},
        {"8/8/8/8/8/8/8/8 w - - 0 1", "Illegal FEN: white king missing\n"},
        {"", "Illegal FEN: white king missing\n"},
        {"8/8/8/8/8/8/8/3kK3 w - - 0 1", "Illegal FEN: the kings touch\n"},
        {"8/8/8/4k3/4K3/8/8/8 b - - 0 1", "Illegal FEN: the kings touch\n"},
        {"pnbqkbnr/ppprpppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "Illegal FEN: pawn on the first or last rank\n"},
        {"4k3/8/8/8/8/8/8/P3K3 w - - 0 1", "Illegal FEN: pawn on the first or last rank\n"},
        {"4k3/8/8/8/8/8/8/4RK2 w - - 0 1", "Illegal FEN: the side not to move is in check\n"},
        {"rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR b KQkq - 0 1",
         "Illegal FEN: the side not to move is in check\n"},
        {"4k3/8/3N4/8/B7/8/8/4R2K b - - 0 1", "Illegal FEN: triple check?!\n"},
        {"rnbqkbnr/ppppippp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "invalid char in fen: i\n"},
        {"rnbqkbnr.pppppppp.8.8.8.8.PPPPPPPP.RNBQKBNR w KQkq - 0 1", "invalid char in fen: .\n"},
        {"rnbqk0nr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "invalid char in fen: 0\n"},
        {"rnbqk9nr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "invalid char in fen: 9\n"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR K KQkq - 0 1", "fen: invalid stm: K\n"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR - KQkq - 0 1", "fen: invalid stm: -\n"},
    };
    // A board in the middle of a game: any stray write shows.
    auto b = boardFrom(Kiwipete);
    for (const char* m : {"Bxa6", "bxc3", "Bxc3", "O-O"}) play(*b, m);
    ASSERT_EQ(b->historyCount, 4u);
    std::vector<unsigned char> before(sizeof(Board));
    memcpy(before.data(), b.get(), sizeof(Board));
    for (const auto& c : cases) {
        FenRun run = readFen(*b, c.fen);
        EXPECT_EQ(run.result, 0) << c.fen;
        EXPECT_EQ(run.output, c.message) << c.fen;
        EXPECT_EQ(memcmp(before.data(), b.get(), sizeof(Board)), 0) << "board changed by " << c.fen;
    }
    EXPECT_EQ(readFen(*b, nullptr).result, 0);
    EXPECT_EQ(memcmp(before.data(), b.get(), sizeof(Board)), 0);
}

// Lists at capacity (10 knights, bishops, rooks; 9 queens) are accepted and
// consistent.
TEST(SetFen, FullPieceListsAccepted) {
    for (const char* fen : {"NNNNNNNN/NN6/8/8/8/8/8/k6K w - - 0 1", "BBBBBBBB/BB6/8/8/8/8/8/K3k3 w - - 0 1",
                            "RRRRRRRR/RR6/8/8/8/8/8/k6K b - - 0 1", "QQQQQQQQ/Q7/8/8/8/8/8/k6K b - - 0 1",
                            "rnbqkbnr/qqqqqqqq/8/8/8/8/QQQQQQQQ/RNBQKBNR w KQkq - 0 1",
                            "8/6kR/8/8/8/bq6/1rqqqqqq/K1nqnbrq b - -"}) {
        Board b;
        FenRun run = readFen(b, fen);
        ASSERT_EQ(run.result, 1) << fen << "\n" << run.output;
        EXPECT_EQ(boardcheck::invariantFault(b), "") << fen;
        Move list[MaxMoves];
        Move* end = generateAll(b, list, b.lastMove);
        EXPECT_LE(end - list, MaxMoves) << fen;
    }
}

// ---------------------------------------------------------------------------
// The destruction suite: FEN readers' torture lines, each with its verdict in
// free text.

enum class Verdict { Accept, Refuse, Either };

// Lines whose verdict the file leaves open or that this reader's rules decide
// against the file's wording, matched by a distinctive part of the line.
struct VerdictException {
    const char* part;
    Verdict verdict;
    const char* reason;
};
const VerdictException destructionExceptions[] = {
    {"rnbqkbnr/pppppppp/8/6/8/8/PPPPPPPP/RNBQKBNR w", Verdict::Accept,
     "'cull' in the file, but a short rank is filled with empty squares"},
    {"RNBQKBNR w KQAb", Verdict::Accept, "'cull (or override)': unknown castling letters are ignored with a warning"},
};

Verdict fileVerdict(const std::string& line) {
    for (const auto& e : destructionExceptions)
        if (line.find(e.part) != std::string::npos) return e.verdict;
    if (line.find("should be OK") != std::string::npos || line.find("should be not a problem") != std::string::npos)
        return Verdict::Accept;
    if (line.find("; garbage") != std::string::npos || line.find("; bad EPD") != std::string::npos)
        return Verdict::Refuse;
    size_t cull = line.find("cull");
    if (cull != std::string::npos && line.find("or ", cull) == std::string::npos &&
        line.find("else cull") == std::string::npos)
        return Verdict::Refuse;
    return Verdict::Either;
}

TEST(SetFenDestruction, EveryLineIsHandled) {
    REQUIRE_SHARED_FILE("epd/destruction-test.epd");
    std::ifstream in(testdata::sharedPath("epd/destruction-test.epd"), std::ios::binary);
    std::string line;
    int number = 0, accepted = 0, refused = 0;
    int verdicts[3] = {0, 0, 0};
    auto b = std::make_unique<Board>();
    while (std::getline(in, line)) {
        ++number;
        line = line.substr(0, line.find('\0'));  // each line ends in a NUL byte
        if (line.empty()) continue;
        Verdict expected = fileVerdict(line);
        ++verdicts[int(expected)];
        std::string fenPart = line.substr(0, line.find(';'));
        for (const std::string& text : {fenPart, line}) {
            ASSERT_EQ(setFen(*b, StandardStart), 1);
            std::vector<unsigned char> before(sizeof(Board));
            memcpy(before.data(), b.get(), sizeof(Board));
            FenRun run = readFen(*b, text.c_str());
            std::string where = "line " + std::to_string(number) + ": " + text + "\n" + run.output;
            if (run.result) {
                ++accepted;
                EXPECT_NE(expected, Verdict::Refuse) << where;
                EXPECT_EQ(boardcheck::invariantFault(*b), "") << where;
                // A usable position: its moves can be generated and counted.
                EXPECT_GT(perft(*b, 2, b->gameLastMove()), 0u) << where;
            } else {
                ++refused;
                EXPECT_NE(expected, Verdict::Accept) << where;
                EXPECT_EQ(memcmp(before.data(), b.get(), sizeof(Board)), 0) << where;
            }
        }
    }
    EXPECT_GE(number, 100);
    EXPECT_GE(verdicts[int(Verdict::Accept)], 20);  // the file's own verdicts were found
    EXPECT_GE(verdicts[int(Verdict::Refuse)], 60);
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
}

// ---------------------------------------------------------------------------
// A game longer than the history: the board re-bases its history and keeps
// playing; the plies still held can all be taken back exactly.

// A game played the way a front-end plays it: every ply keeps its UndoInfo
// for a later take-back, and a re-base of the board's history shifts the
// kept lastIrreversible values with it.
struct GameRecord {
    struct Ply {
        Move move;
        UndoInfo undo;
        uint64_t keyBefore;
    };
    std::vector<Ply> plies;
    uint32_t dropped = 0;  // plies the board no longer holds

    // Plays `count` plies of the cycle of moves, checking each one.
    void play(Board& b, const std::vector<const char*>& cycle, int count) {
        for (int i = 0; i < count; ++i) {
            const char* text = cycle[size_t(i) % cycle.size()];
            Move m = parseMove(b, text);
            ASSERT_NE(m, 0u) << "ply " << plies.size() << ": " << text;
            Ply p{m, b.undoInfo(), b.key};
            uint32_t n = 0;
            Move r = playGameMove(b, m, &n);
            ASSERT_NE(r, 0u) << "ply " << plies.size() << " (" << text << ") refused, historyCount " << b.historyCount;
            if (n) {
                dropped += n;
                for (auto& kept : plies) kept.undo.lastIrreversible = uint16_t(std::max(0, kept.undo.lastIrreversible - int(n)));
                p.undo.lastIrreversible = uint16_t(std::max(0, p.undo.lastIrreversible - int(n)));
            }
            plies.push_back(p);
            ASSERT_EQ(b.historyCount + dropped, plies.size());
            ASSERT_LE(b.historyCount + Board::HistoryReserve, uint32_t(HistorySize));
            ASSERT_EQ(b.moveHistory[b.historyCount - 1], m);
            ASSERT_EQ(b.keyHistory[b.historyCount - 1], p.keyBefore);
            ASSERT_LE(b.lastIrreversible, b.historyCount);
        }
    }

    // Takes back every ply the board still holds, checking the key, the
    // restored fields and the invariants at each step.
    void takeBackAll(Board& b) {
        while (b.historyCount > 0) {
            size_t ply = b.historyCount - 1 + dropped;
            const Ply& p = plies[ply];
            ASSERT_EQ(b.moveHistory[b.historyCount - 1], p.move) << "ply " << ply;
            takeBack(b, p.move, p.undo);
            ASSERT_EQ(b.key, p.keyBefore) << "ply " << ply;
            ASSERT_EQ(boardcheck::invariantFault(b), "") << "ply " << ply;
            ASSERT_EQ(b.epSquare, p.undo.epSquare);
            ASSERT_EQ(b.castleRights, p.undo.castleRights);
        }
    }
};

TEST(LongGame, ReversibleKnightMovesBeyondTheHistory) {
    auto b = boardFrom(startFen());
    GameRecord game;
    game.play(*b, {"Nf3", "Nf6", "Ng1", "Ng8"}, 1500);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GT(game.dropped, 0u);
    // 1500 plies, a whole number of cycles: the start position again.
    auto start = boardFrom(startFen());
    EXPECT_EQ(b->key, start->key);
    EXPECT_EQ(perft(*b, 3, b->gameLastMove()), 8902u);
    game.takeBackAll(*b);
}

TEST(LongGame, GameWithPawnMovesBeyondTheHistory) {
    // Every 300 plies a pawn move makes the older history droppable.
    auto b = boardFrom(startFen());
    GameRecord game;
    const char* pawnMoves[][2] = {{"a3", "a6"}, {"h3", "h6"}, {"b3", "b6"}, {"g3", "g6"}, {"a4", "a5"}};
    for (auto& pair : pawnMoves) {
        game.play(*b, {"Nc3", "Nc6", "Nb1", "Nb8"}, 300);
        ASSERT_FALSE(HasFatalFailure());
        game.play(*b, {pair[0], pair[1]}, 2);
        ASSERT_FALSE(HasFatalFailure());
    }
    EXPECT_EQ(game.plies.size(), 5u * 302);
    EXPECT_GT(game.dropped, 0u);
    EXPECT_EQ(b->historyCount - b->lastIrreversible, 0u);
    auto setUp = boardFrom("rnbqkbnr/2pppp2/1p4pp/p7/P7/1P4PP/2PPPP2/RNBQKBNR w KQkq - 0 1");
    EXPECT_EQ(b->key, setUp->key);
    game.takeBackAll(*b);
}

}  // namespace
