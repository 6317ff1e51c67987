// The evaluation driver and the material terms: tempo, exact draws, scale
// factors of drawish material, the evaluation cache and the imbalance table.
#include <cstring>

#include "board/movegen.h"
#include "board/notation.h"
#include "eval/material.h"
#include "eval_support.h"

namespace {

using evaltest::evalFen;
using evaltest::mirrorFen;
using evaltest::Position;

class Evaluate : public evaltest::QuietLog {};

TEST_F(Evaluate, StartPositionIsTheTempoForEitherSideToMove) {
    EXPECT_EQ(evalFen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -"), 6);
    EXPECT_EQ(evalFen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq -"), 6);
}

TEST_F(Evaluate, KnightsMovedOutAndBackGiveTheSameScore) {
    Board b;
    ASSERT_EQ(setFen(b, startFen()), 1);
    Evaluator e(b);
    for (const char* text : {"g1f3", "g8f6", "f3g1", "f6g8"}) {
        Move m = parseMove(b, text);
        ASSERT_NE(m, 0u) << text;
        ASSERT_NE(doMove(b, m), 0u) << text;
        evaluate(e);
    }
    EXPECT_EQ(evaluate(e), 6);
    e.useCache = false;
    EXPECT_EQ(evaluate(e), 6);
}

// Exact draws return 0 at once: no tempo, and nothing is cached.
TEST_F(Evaluate, ExactDrawsAreZeroAndNotCached) {
    const char* draws[] = {
        "4k3/8/8/8/8/8/8/1NN1K3 w - -",  // two knights
        "4k3/8/8/8/8/8/8/1NN1K3 b - -",
        "k7/8/8/8/8/8/P7/K1B5 w - -",    // rook pawn, bishop not of the corner's colour
        "7k/8/8/8/8/8/7P/5B1K w - -",
        "k7/8/8/8/8/8/P7/K7 w - -",      // rook pawn alone
        "8/1k6/p7/P7/8/8/8/2B1K3 w - -", // blocked rook pawn: the most advanced one counts
    };
    for (const char* fen : draws) {
        for (const std::string& f : {std::string(fen), mirrorFen(fen)}) {
            Position p(f);
            EXPECT_EQ(p.evaluate(), 0) << f;
            const EvalCacheEntry& slot = p.e().cache[(uint32_t(p.board.key) + p.board.sideToMove) & (EvalCacheSize - 1)];
            EXPECT_NE(slot.keyLow, uint32_t(p.board.key)) << f << ": a draw is not cached";
        }
    }
}

TEST_F(Evaluate, RookPawnWinsWhenTheDefenceFails) {
    const char* wins[] = {
        "k7/8/8/8/8/8/P7/KB6 w - -",      // bishop of the corner's colour
        "8/8/8/P7/8/8/k7/2B1K3 w - -",    // defending king below the pawn
        "8/2k5/p7/P7/8/8/8/2B1K3 w - -",  // defending king two files from the corner
        "4k3/8/8/8/8/1NB5/8/4K3 w - -",   // bishop and knight against a bare king
    };
    for (const char* fen : wins) {
        EXPECT_GT(evalFen(fen), 0) << fen;
        EXPECT_GT(evalFen(mirrorFen(fen)), 0) << mirrorFen(fen);
    }
}

TEST_F(Evaluate, RookPawnRaceTermComesThrough) { EXPECT_GT(evalFen("k7/8/8/8/7P/8/8/K7 w - -"), 400); }

// evaluate = (t + 6) * scale / 1024 with t the term sum for the side to move.
TEST_F(Evaluate, DrawishMaterialIsScaled) {
    struct Case {
        const char* fen;
        int scale;
    } cases[] = {
        {"4k3/8/8/8/8/4B3/8/2B1K3 w - -", 256},           // two bishops of one colour
        {"4k3/8/8/8/8/4B3/8/2B1K3 b - -", 256},
        {"4k3/8/8/8/8/8/8/2B1KB2 w - -", 1024},           // bishops of both colours
        {"4k3/8/8/8/8/8/8/1NB1K3 w - -", 1024},           // bishop and knight
        {"4k3/r5pp/8/8/8/8/5PPP/3R2K1 w - -", 900},       // rook ending, 3 against 2 pawns
        {"4k3/r6p/8/8/8/8/5PPP/3R2K1 w - -", 1024},       // 3 against 1 pawn: unscaled
        {"4k3/r7/8/8/8/8/8/3R2K1 w - -", 100},            // bare rooks
        {"4k3/1b3ppp/8/8/8/8/4PPPP/2B3K1 w - -", 412 + 16 * 7},  // opposite bishops
        {"4k3/5ppp/8/2b5/8/8/4PPPP/2B3K1 w - -", 1024},   // bishops of one colour
        {"q3k3/6pp/8/8/8/8/6PP/3Q2K1 w - -", 768},        // queens, 2 pawns each
        {"q3k3/7p/8/8/8/8/6PP/3Q2K1 w - -", 1024},        // queens, 2 against 1
        {"4k3/n7/8/8/8/8/4P3/2B3K1 w - -", 128},          // a lone pawn against a minor
        {"4k3/8/8/8/8/8/r3P3/2B1K3 w - -", 64},           // the pawn side behind on material
        {"4k3/8/8/8/8/8/8/2B1KN2 b - -", 1024},
    };
    for (const Case& c : cases) {
        for (const std::string& fen : {std::string(c.fen), mirrorFen(c.fen)}) {
            Position p(fen);
            p.e().useCache = false;
            const int s = termSum(p.e());
            const int t = p.board.sideToMove == White ? s : -s;
            EXPECT_EQ(p.evaluate(), (t + 6) * c.scale / 1024) << fen << " (sum " << s << ")";
        }
    }
}

// A cache hit returns the stored score and still makes the pawn entry of the
// position current, even when another structure has taken its pawn slot.
TEST_F(Evaluate, CacheHitKeepsThePawnEntryCurrent) {
    const char* fenA = "r1bqkb1r/pppp1ppp/2n2n2/4p3/4P3/2N2N2/PPPP1PPP/R1BQKB1R w KQkq -";
    const char* fenB = "4k3/pp6/8/3P4/8/8/6PP/4K3 w - -";
    Board b;
    Evaluator e(b);  // one pawn slot: every structure shares it
    ASSERT_EQ(setFen(b, fenA), 1);
    const uint64_t pawnKeyA = b.pawnKey;
    const int a = evaluate(e);
    EXPECT_EQ(e.pawnHash.misses, 1u);
    EXPECT_EQ(e.evalCount, 1u);

    ASSERT_EQ(setFen(b, fenB), 1);
    evaluate(e);
    EXPECT_EQ(e.pawnEntry->check, uint32_t(b.pawnKey >> 32));

    ASSERT_EQ(setFen(b, fenA), 1);
    EXPECT_EQ(evaluate(e), a);
    EXPECT_EQ(e.evalCount, 3u);
    EXPECT_EQ(e.pawnHash.misses, 3u) << "the hit recomputed the pawn entry of A";
    EXPECT_EQ(e.pawnEntry, e.pawnHash.slot(pawnKeyA));
    EXPECT_EQ(e.pawnEntry->check, uint32_t(pawnKeyA >> 32));
    Position reference(fenA);
    const PawnEntry& expected = reference.pawns();
    EXPECT_EQ(e.pawnEntry->mg, expected.mg);
    EXPECT_EQ(e.pawnEntry->eg, expected.eg);
    EXPECT_EQ(memcmp(e.pawnEntry->side, expected.side, sizeof expected.side), 0);
    EXPECT_EQ(evaluate(e), a);
    EXPECT_EQ(e.pawnHash.hits, 1u);

    // The stored score is the computed one.
    e.useCache = false;
    EXPECT_EQ(evaluate(e), a);
    e.resetCounters();
    EXPECT_EQ(e.evalCount, 0u);
    EXPECT_EQ(e.pawnHash.hits + e.pawnHash.misses, 0u);
}

// Hand-computed imbalance values; the mirror has the opposite sign.
TEST_F(Evaluate, Imbalance) {
    struct Case {
        const char* fen;
        int value;
        const char* what;
    } cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -", 0, "equal material words"},
        {"r3k2r/pp6/8/8/8/8/PPPPPPPP/R3K2R w - -", -39, "only pawns differ: by-pawns terms, scaled by the leader"},
        {"rn2k1n1/pppp4/8/8/8/8/PPPP4/RB2KB2 w - -", 59, "bishop pair against none"},
        {"4k3/pppppp2/8/8/2b5/8/PPPPP3/R3K3 w - -", 24, "the exchange against a bishop"},
        {"r3k2r/ppp5/8/8/8/8/PPP5/Q3KN2 w - -", 21, "queen against two rooks"},
        {"r3kb2/pppp4/8/8/8/8/PPPP4/Q3K3 w - -", 5, "queen against rook and bishop"},
        // Promoted pieces: counts past the tables' listed entries read 0.
        {"6rk/7r/8/8/8/BB6/NNNNN3/K1QNNNNN w - -", 81, "queen and twelve minors against two rooks"},
        {"6rk/6rr/rrrrrrr1/8/8/RRRRRR1Q/RR6/KR6 w - -", -26, "queen and nine rooks against ten rooks"},
    };
    for (const Case& c : cases) {
        Board b, m;
        ASSERT_EQ(setFen(b, c.fen), 1) << c.fen;
        ASSERT_EQ(setFen(m, mirrorFen(c.fen).c_str()), 1) << mirrorFen(c.fen);
        EXPECT_EQ(imbalance(b), c.value) << c.what << ": " << c.fen;
        EXPECT_EQ(imbalance(m), -c.value) << c.what << " (mirrored)";
    }
}

// Material sets for one side (pawns and pieces), from bare king to a few
// pieces, and a position of two sets: pawns on the second rank, pieces on the
// first beside the king on e1, Black the mirror.
const char* const materialSets[] = {"", "P", "PP", "N", "B", "R", "Q", "NB", "BB", "RR", "PPPN", "QR", "NNB", "RBP",
                                    "PB", "PPR", "PPPQ", "PPNB"};

std::string materialFen(const std::string& white, const std::string& black) {
    auto ranks = [](const std::string& set, bool forWhite) {
        std::string pawns, pieces;
        for (char c : set) (c == 'P' ? pawns : pieces) += char(forWhite ? c : tolower(c));
        std::string back;
        for (int file = 0; file < 8; ++file) {
            if (file == 4) {
                back += forWhite ? 'K' : 'k';
            } else if (!pieces.empty()) {
                back += pieces.back();
                pieces.pop_back();
            } else {
                back += '1';
            }
        }
        return std::pair(back, pawns + (pawns.size() < 8 ? std::to_string(8 - pawns.size()) : ""));
    };
    const auto [whiteBack, whitePawns] = ranks(white, true);
    const auto [blackBack, blackPawns] = ranks(black, false);
    return blackBack + "/" + blackPawns + "/8/8/8/8/" + whitePawns + "/" + whiteBack + " w - -";
}

// The table of material pairs answers each pair with its own entry: two
// pairs that share a slot, evaluated in turn through one evaluator, give the
// values that fresh evaluators give.
TEST_F(Evaluate, MaterialTableKeepsPairsOfOneSlotApart) {
    struct Pair {
        std::string fen;
        uint32_t slot;
        int imbalance;
    };
    std::vector<Pair> pairs;
    for (const char* white : materialSets)
        for (const char* black : materialSets) {
            const std::string fen = materialFen(white, black);
            Board b;
            ASSERT_EQ(setFen(b, fen.c_str()), 1) << fen;
            pairs.push_back({fen, Evaluator::materialSlotOf(b.material[White], b.material[Black]), imbalance(b)});
        }
    int checked = 0;
    for (size_t i = 0; i < pairs.size(); ++i)
        for (size_t j = i + 1; j < pairs.size(); ++j) {
            const Pair &a = pairs[i], &c = pairs[j];
            if (a.slot != c.slot || a.imbalance == c.imbalance) continue;
            Position fresh[2] = {Position(a.fen), Position(c.fen)};
            Board shared;
            Evaluator e(shared);
            for (int turn = 0; turn < 4; ++turn) {
                Position& p = fresh[turn % 2];
                shared.copyFrom(p.board);
                EXPECT_EQ(termSum(e), termSum(p.e())) << p.board.material[White] << " " << p.board.material[Black];
                EXPECT_EQ(::evaluate(e), p.evaluate()) << p.board.material[White] << " " << p.board.material[Black];
            }
            ++checked;
        }
    EXPECT_GT(checked, 0) << "no two material pairs of the sets share a slot";
}

// Plain material (the evaluation skips the drawish-material tests) is only
// material on which every one of those tests answers "unscaled", for any sum
// and either colour; and the common middlegame and ending material is plain.
TEST_F(Evaluate, PlainMaterialNeedsNoDrawishScale) {
    int plain = 0, other = 0;
    for (const char* white : materialSets)
        for (const char* black : materialSets)
            for (const std::string& fen : {materialFen(white, black), mirrorFen(materialFen(white, black))}) {
                Position p(fen);
                const Board& b = p.board;
                if (!plainMaterial(b)) {
                    ++other;
                    continue;
                }
                ++plain;
                const PawnEntry& entry = p.pawns();
                for (int s : {-300, -1, 0, 1, 300}) {
                    EXPECT_EQ(materialScale(b, s), 1024) << fen << " sum " << s;
                    EXPECT_FALSE(rookPawnDraw(b, entry, s)) << fen << " sum " << s;
                }
                EXPECT_EQ(specialEndingScale(b), -1) << fen;
            }
    EXPECT_GT(plain, 0);
    EXPECT_GT(other, 0);
    EXPECT_TRUE(plainMaterial(Position(startFen()).board));

    // Pawns on both sides, and still a drawish test fires: never plain.
    struct Case {
        const char* fen;
        const char* what;
    } drawish[] = {
        {"k7/7p/8/8/8/8/P7/K1B5 w - -", "a rook pawn and the bishop of the wrong colour"},
        {"kr6/7p/8/8/8/8/P7/K1B5 w - -", "the same against a rook"},
        {"4k3/r5pp/8/8/8/8/6PP/R5K1 w - -", "rook against rook"},
        {"q3k3/6pp/8/8/8/8/6PP/3Q2K1 w - -", "queens and equal pawns"},
        {"4k3/1b3ppp/8/8/8/8/4PPPP/2B3K1 w - -", "opposite bishops"},
    };
    for (const Case& c : drawish)
        for (const std::string& fen : {std::string(c.fen), mirrorFen(c.fen)}) {
            Position p(fen);
            const Board& b = p.board;
            const PawnEntry& entry = p.pawns();
            const bool fires = materialScale(b, 100) != 1024 || materialScale(b, -100) != 1024 ||
                               rookPawnDraw(b, entry, 100) || rookPawnDraw(b, entry, -100) || specialEndingScale(b) >= 0;
            EXPECT_TRUE(fires) << c.what << ": " << fen;
            EXPECT_FALSE(plainMaterial(b)) << c.what << ": " << fen;
        }
}

}  // namespace
