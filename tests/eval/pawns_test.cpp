// Pawn structure on small fixtures (values worked out by hand), the facts the
// pawn entry keeps for other terms, the dynamic passed-pawn term and the pawn
// hash itself.
#include <sys/resource.h>

#include <cstdint>

#include "eval_support.h"

namespace {

using evaltest::mirrorFen;
using evaltest::Position;

class PawnStructure : public evaltest::QuietLog {};

// The scores are from the pawn side's own view: the same pair is expected when the fixture is
// mirrored and scored for Black, with no change of sign.
struct StructureCase {
    const char* fen;
    int mg, eg;
    const char* what;
};

TEST_F(PawnStructure, WhiteStructureValues) {
    const StructureCase cases[] = {
        {"4k3/8/8/8/2P5/2P5/8/4K3 w - -", -29, -44, "c3/c4: the front pawn is doubled, open, passed, isolated"},
        {"4k3/8/8/8/2P5/1PP5/8/4K3 w - -", 15, 12, "c4 defended from b3 takes no doubled penalty; c3 is backward"},
        {"4k3/8/2p5/8/3P4/8/8/4K3 w - -", -2, -22, "isolated open d4: isolated plus -16/-12, nothing more"},
        {"4k3/8/1p6/8/1PP5/8/8/4K3 w - -", -2, 6, "c4 backward but a candidate: one helper beside, one sentry"},
        {"4k3/8/1p6/8/2P5/1P6/8/4K3 w - -", -3, -6, "a pawn diagonally behind is no candidate helper"},
    };
    for (const StructureCase& c : cases) {
        for (bool mirrored : {false, true}) {
            Board b;
            const std::string fen = mirrored ? mirrorFen(c.fen) : std::string(c.fen);
            ASSERT_EQ(setFen(b, fen.c_str()), 1) << fen;
            PawnSideInfo info;
            // Non-zero start values show that pawnStructure assigns both scores. Had it added to
            // them, the first case would give 1205 and 1190 instead of -29 and -44.
            int mg = 1234, eg = 1234;
            pawnStructure(b, mirrored ? Black : White, info, mg, eg);
            EXPECT_EQ(mg, c.mg) << c.what << (mirrored ? " (as Black)" : "");
            EXPECT_EQ(eg, c.eg) << c.what << (mirrored ? " (as Black)" : "");
        }
    }
}

TEST_F(PawnStructure, PassedPawnsAreListed) {
    // Nothing stands on the e-file ahead of e4, but the Black pawns on d5 and f5 guard its path
    // from the neighbouring files, which keeps it off the list.
    Position blocked("4k3/8/8/3p1p2/4P3/8/8/4K3 w - -");
    EXPECT_EQ(blocked.pawns().side[White].passedCount, 0);
    EXPECT_EQ(blocked.pawns().side[White].passedFiles, 0);

    Position alone("4k3/8/8/8/4P3/8/8/4K3 w - -");
    const PawnSideInfo& w = alone.pawns().side[White];
    ASSERT_EQ(w.passedCount, 1);
    // A square holds the rank in the high four bits and the file in the low four, both counted
    // from 0: e4 is rank 3, file 4, hence 0x34. File masks use bit 0 for the a-file, so the e-file
    // is 0x10.
    EXPECT_EQ(w.passedSquares[0], 0x34);
    EXPECT_EQ(w.passedFiles, 0x10);
    EXPECT_EQ(w.noPawnFiles, 0xEF);
}

// Every field of an entry on a fixture with passed pawns, shelter and storm
// for both sides. Passed pawns keep the Board's pawn-list order (the FEN's
// order: rank 8 first).
TEST_F(PawnStructure, EntryFields) {
    // In the first fixture the White pawns on a4, c5 and e4 occupy bits 0, 2 and 4 (0x15), so
    // noPawnFiles is the complement, 0xEA. The passed pawns on c5 and a4 give 0x05 and the squares
    // 0x42 and 0x30. Both masks describe the side's own pawns.
    struct SideFields {
        uint8_t noPawnFiles, passedFiles;
        std::vector<int> passed;
        int shelter[3], storm[3];
    };
    struct Case {
        const char* fen;
        SideFields side[2];
    } cases[] = {
        {"4k3/7p/6p1/2P1p3/P3P3/8/8/4K3 w - -",
         {{0xEA, 0x05, {0x42, 0x30}, {3, 2, 0}, {0, 1, 0}},      // the e4 pawn blocked: storm -1
          {0x2F, 0xC0, {0x67, 0x56}, {0, 1, 10}, {3, 4, 0}}}},
        {"6k1/8/8/7p/6p1/7P/5PP1/6K1 w - -",                     // g4 next to h3: storm +1
         {{0x1F, 0, {}, {0, 2, 15}, {0, 0, 4}}, {0x3F, 0, {}, {0, 0, 3}, {0, 0, 0}}}},
        {"6k1/8/8/8/6pp/6P1/8/6K1 w - -",                        // g4 blocked with h4 beside: +1
         {{0xBF, 0, {}, {0, 0, 5}, {0, 0, 6}}, {0x3F, 0, {}, {0, 0, 2}, {0, 0, 0}}}},
        {"4k3/8/8/8/8/8/8/4K3 w - -", {{0xFF, 0, {}, {0, 0, 0}, {0, 0, 0}}, {0xFF, 0, {}, {0, 0, 0}, {0, 0, 0}}}},
    };
    for (const Case& c : cases) {
        Position p(c.fen);
        const PawnEntry& entry = p.pawns();
        for (int side = 0; side < 2; ++side) {
            SCOPED_TRACE(std::string(c.fen) + (side ? " black" : " white"));
            const PawnSideInfo& info = entry.side[side];
            const SideFields& want = c.side[side];
            EXPECT_EQ(info.noPawnFiles, want.noPawnFiles);
            EXPECT_EQ(info.passedFiles, want.passedFiles);
            // Fatal on a mismatch, so that the loop below, bounded by the expected count, does not
            // compare squares the entry never listed.
            ASSERT_EQ(info.passedCount, want.passed.size());
            for (size_t i = 0; i < want.passed.size(); ++i) EXPECT_EQ(info.passedSquares[i], want.passed[i]) << i;
            for (int z = 0; z < 3; ++z) {
                EXPECT_EQ(info.shelter[z], want.shelter[z]) << "shelter zone " << z;
                EXPECT_EQ(info.storm[z], want.storm[z]) << "storm zone " << z;
            }
        }
    }
}

TEST_F(PawnStructure, PositionWithoutPawnsHasAnEntry) {
    Position p("4k3/8/8/8/8/8/8/R3K3 w - -");
    ASSERT_EQ(p.board.pawnKey, 0u);
    EXPECT_EQ(p.e().pawnHash.misses, 0u);
    // A board without pawns has key 0, which a zeroed slot would match if its check were 0 too.
    // The 1 that resize puts in slot 0 (see HashResize) makes this first probe compute the entry
    // instead of taking an empty one as a hit.
    const PawnEntry& entry = p.pawns();
    EXPECT_EQ(p.e().pawnHash.misses, 1u) << "the first probe after resize misses";
    EXPECT_EQ(p.e().pawnHash.hits, 0u);
    EXPECT_EQ(entry.mg, 0);
    EXPECT_EQ(entry.eg, 0);
    EXPECT_EQ(entry.side[White].noPawnFiles, 0xFF);
    EXPECT_EQ(entry.side[Black].noPawnFiles, 0xFF);
    EXPECT_EQ(probePawns(p.e()), 0);
    EXPECT_EQ(p.e().pawnHash.hits, 1u);
}

// The request is rounded down to a power of two, with a minimum of one entry, so that the mask can
// select a slot: 1000 gives 512, 65537 gives 65536 and 0 gives 1. One object goes through all the
// sizes, so each resize must also replace the table before it.
TEST_F(PawnStructure, HashResize) {
    PawnHash hash;
    for (size_t wanted : {size_t(0), size_t(1), size_t(1000), size_t(65536), size_t(65537)}) {
        hash.resize(wanted);
        size_t expect = 1;
        while (expect * 2 <= wanted) expect *= 2;
        EXPECT_EQ(hash.entries, expect) << wanted;
        EXPECT_EQ(hash.mask, expect - 1);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(hash.table) % 256, 0u);
        EXPECT_EQ(hash.table[0].check, 1u);
        // With a single entry the last slot is slot 0, whose check is 1, so the zero test applies
        // to larger tables only.
        if (hash.mask) {
            EXPECT_EQ(hash.table[hash.mask].check, 0u);
        }
        EXPECT_EQ(hash.hits + hash.misses, 0u);
    }
    hash.release();
    EXPECT_EQ(hash.table, nullptr);
    hash.release();  // twice is harmless
}

// 2 GB of entries in a process limited to 1 GB of address space.
void allocateTooMuch() {
    // This runs in the child process of the death test, so the limit does not reach the other
    // tests.
    rlimit limit{size_t(1) << 30, size_t(1) << 30};
    setrlimit(RLIMIT_AS, &limit);
    PawnHash hash;
    hash.resize(size_t(1) << 25);
}

TEST(PawnHashDeath, FailedAllocationIsFatal) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator and shadow memory do not run under an address-space limit";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The byte count is 2^25 entries of 64 bytes, which is 2^31, plus 256 bytes, the alignment
    // that HashResize checks.
    EXPECT_DEATH(allocateTooMuch(), "failed to allocate 2147483904 bytes for pawnhash");
}

// The dynamic passed-pawn term, worked out by hand.
TEST_F(PawnStructure, PassedPawnTerm) {
    // The first two pairs each isolate the promotion bonus: 278 - 48 and 302 - 72 are both 230. In
    // the second pair only the side to move changes.
    struct Case {
        const char* fen;
        int white;
        const char* what;
    } cases[] = {
        {"8/1P6/8/6k1/4K3/8/8/7r w - -", 278, "free promotion against a lone rook: 230, plus king distances"},
        {"7r/1P6/8/6k1/4K3/8/8/8 w - -", 48, "promotion square guarded by the rook: king distances only"},
        {"7r/1P1K4/8/6k1/8/8/8/8 w - -", 72, "king two files beside, White to move: no bonus"},
        {"7r/1P1K4/8/6k1/8/8/8/8 b - -", 302, "king two files beside, Black to move: the bonus"},
        {"4k3/8/8/3n4/3P4/8/8/3R2K1 w - -", 2, "blocked by a knight (twice), own rook behind"},
        {"4k3/8/8/3n4/3P4/8/8/3r3K w - -", -18, "blocked by a knight (twice), enemy rook behind"},
    };
    for (const Case& c : cases) {
        Position p(c.fen);
        // The term works from the current pawn entry, so the probe has to come first.
        p.pawns();
        EXPECT_EQ(passedPawnTerm(p.e(), White), c.white) << c.what << ": " << c.fen;
    }
    // The Black-to-move rule switched off.
    Position p("7r/1P1K4/8/6k1/8/8/8/8 b - -");
    // With the rule off, Black to move scores like White to move: the 302 above loses its 230 and
    // becomes 72.
    p.e().blackToMoveKingRule = false;
    p.pawns();
    EXPECT_EQ(passedPawnTerm(p.e(), White), 72);
}

}  // namespace
