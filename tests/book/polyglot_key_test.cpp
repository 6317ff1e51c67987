// The Polyglot key: its numbers against the published list, the published
// keys of known positions (set up by FEN and reached by playing the moves),
// and the en-passant file, which counts only when a pawn stands ready to take.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "book/polyglotkey.h"
#include "bookfixture.h"
#include "support/testdata.h"

namespace {

TEST(PolyglotKey, NumbersEqualThePublishedList) {
    REQUIRE_SHARED_FILE("polyglot/random64.txt");
    std::ifstream in(testdata::sharedPath("polyglot/random64.txt"));
    std::string line;
    int index = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        ASSERT_LT(index, PolyglotRandomCount) << "more numbers in the list than in the table";
        EXPECT_EQ(PolyglotRandom[index], std::stoull(line, nullptr, 16)) << "index " << index;
        ++index;
    }
    EXPECT_EQ(index, PolyglotRandomCount);
}

struct KnownKey {
    std::string moves, fen;
    uint64_t key;
};

std::vector<KnownKey> knownKeys() {
    std::vector<KnownKey> keys;
    std::ifstream in(testdata::sharedPath("polyglot/keys.txt"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        KnownKey k;
        std::string hex;
        std::getline(fields, k.moves, '\t');
        std::getline(fields, hex, '\t');
        std::getline(fields, k.fen);
        if (k.moves == "(start)") k.moves.clear();
        k.key = std::stoull(hex, nullptr, 16);
        keys.push_back(k);
    }
    return keys;
}

TEST(PolyglotKey, PublishedKeysByFenAndByMoves) {
    REQUIRE_SHARED_FILE("polyglot/keys.txt");
    std::vector<KnownKey> keys = knownKeys();
    ASSERT_EQ(keys.size(), 9u);
    for (const KnownKey& k : keys) {
        SCOPED_TRACE(k.moves + " / " + k.fen);
        EXPECT_EQ(polyglotKey(*bookfx::position("", k.fen.c_str())), k.key);
        EXPECT_EQ(polyglotKey(*bookfx::position(k.moves)), k.key);
    }
}

// The en-passant file enters the key only when a pawn of the side to move
// stands beside the pawn that has just made its double step; whether taking
// would be legal does not matter (books made by Debian's polyglot agree, see
// polyglot_test.cpp).
TEST(PolyglotKey, EnPassantFileOnlyWithACapturerBeside) {
    struct Case {
        const char* withEp;
        const char* withoutEp;
        int file;  // the file whose number enters the key, -1 for none
    } cases[] = {
        // a white pawn beside: counts
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "4k3/8/8/3pP3/8/8/8/4K3 w - - 0 1", 3},
        // no pawn beside the pushed one: never counts
        {"4k3/8/8/3p3P/8/8/8/4K3 w - d6 0 1", "4k3/8/8/3p3P/8/8/8/4K3 w - - 0 1", -1},
        // a pawn on the other edge of the board is not beside it
        {"4k3/8/8/p6P/8/8/8/4K3 w - a6 0 1", "4k3/8/8/p6P/8/8/8/4K3 w - - 0 1", -1},
        // black to move, a black pawn beside
        {"4k3/8/8/8/3Pp3/8/8/4K3 b - d3 0 1", "4k3/8/8/8/3Pp3/8/8/4K3 b - - 0 1", 3},
        // the capturer is pinned along the rank: still counts
        {"4k3/8/8/K2pP2r/8/8/8/8 w - d6 0 1", "4k3/8/8/K2pP2r/8/8/8/8 w - - 0 1", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.withEp);
        uint64_t with = polyglotKey(*bookfx::position("", c.withEp));
        uint64_t without = polyglotKey(*bookfx::position("", c.withoutEp));
        EXPECT_EQ(with ^ without, c.file < 0 ? 0 : PolyglotRandom[PolyglotEnPassantBase + c.file]);
    }
}

// The index layout, term by term: kind and square, castling rights, turn.
TEST(PolyglotKey, KeyIsTheXorOfItsTerms) {
    // Only the two kings, White to move: three numbers.
    uint64_t k = polyglotKey(*bookfx::position("", "4k3/8/8/8/8/8/8/4K3 w - - 0 1"));
    EXPECT_EQ(k, PolyglotRandom[64 * 11 + 4] ^ PolyglotRandom[64 * 10 + 8 * 7 + 4] ^ PolyglotRandom[PolyglotTurnIndex]);
    // Black to move, with the rooks and all four rights.
    uint64_t c = polyglotKey(*bookfx::position("", "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1"));
    uint64_t expected = PolyglotRandom[64 * 11 + 4] ^ PolyglotRandom[64 * 10 + 60] ^ PolyglotRandom[64 * 7 + 0] ^
                        PolyglotRandom[64 * 7 + 7] ^ PolyglotRandom[64 * 6 + 56] ^ PolyglotRandom[64 * 6 + 63];
    for (int i = 0; i < 4; ++i) expected ^= PolyglotRandom[PolyglotCastleBase + i];
    EXPECT_EQ(c, expected);
    // Losing the white short right removes exactly its number.
    uint64_t q = polyglotKey(*bookfx::position("", "r3k2r/8/8/8/8/8/8/R3K2R b Qkq - 0 1"));
    EXPECT_EQ(c ^ q, PolyglotRandom[PolyglotCastleBase + 0]);
    uint64_t bl = polyglotKey(*bookfx::position("", "r3k2r/8/8/8/8/8/8/R3K2R b KQk - 0 1"));
    EXPECT_EQ(c ^ bl, PolyglotRandom[PolyglotCastleBase + 3]);
}

}  // namespace
