// The replay's move reader against parseMove: the same move (or none) for
// every move text of the shared game collections, and for the forms where a
// shortcut goes wrong first (en passant, pins, promotions, ambiguity, check).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "board/movegen.h"
#include "board/notation.h"
#include "book/gamemove.h"
#include "foundation/logger.h"
#include "foundation/textfile.h"
#include "pgn/reader.h"
#include "support/testdata.h"

namespace {

// Feeds the same move text to parseGameMove and parseMove, each on a board of its own, and demands
// the same Move from both, with parseMove as the reference. The first test sets up each position
// from a FEN and also compares the board keys afterwards. The second walks the games of the PGN
// collections and plays the reference move on both boards, so that both read the next text in the
// same position.
TEST(GameMove, SameMoveAsParseMoveInTrickyPositions) {
    // No expected move is stored: whatever parseMove answers, none included, is what parseGameMove
    // must answer.
    struct Case {
        const char* fen;
        const char* text;
    } cases[] = {
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2", "exd6"},              // en passant
        {"4k3/8/8/K2pP2r/8/8/8/8 w - d6 0 2", "exd6"},              // en passant pinned on the rank
        {"4k3/8/8/3pP3/8/8/8/4K3 w - - 0 2", "exd6"},               // no en-passant square
        {"4k3/4r3/8/8/8/8/4N3/4K3 w - - 0 1", "Nf4"},               // pinned knight
        {"4k3/8/8/8/8/8/4B3/r3K3 w - - 0 1", "Bd3"},                // in check: no block from e2
        {"4k3/8/8/8/8/8/8/r2BK3 w - - 0 1", "Bc2"},                 // in check, no reply by the bishop
        {"4k3/8/8/8/8/8/8/r3K3 w - - 0 1", "Kd1"},                  // king steps along the check
        {"4k3/8/8/8/8/8/8/r3K3 w - - 0 1", "Ke2"},
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a8=N"},
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a8Q"},
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a8"},                   // a queen when none is named
        {"1n2k3/P7/8/8/8/8/8/4K3 w - - 0 1", "axb8=R+"},
        {"4k3/8/8/8/8/8/8/1N1NK3 w - - 0 1", "Nc3"},                // ambiguous
        {"4k3/8/8/8/8/8/8/1N1NK3 w - - 0 1", "Nbc3"},
        {"4k3/8/8/8/8/N7/8/N3K3 w - - 0 1", "N1b3"},
        {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", "e4"},
        {"4k3/8/8/8/8/4p3/4P3/4K3 w - - 0 1", "e4"},                // blocked
        {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", "e5"},
        {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", "O-O"},
        {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", "Rxh8"},
        {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", "Qh2"},
        {"r3k3/8/8/8/8/8/8/4K3 b q - 0 1", "Rxa1"},
        {"4k3/8/8/8/8/8/3p4/5K2 b - - 0 1", "d1=Q+"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fen) + " " + c.text);
        Board a, b;
        ASSERT_EQ(setFen(a, c.fen), 1);
        ASSERT_EQ(setFen(b, c.fen), 1);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        Move fast = parseGameMove(a, c.text), slow = parseMove(b, c.text);
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(fast, slow);
        // Both boards came from one FEN, so different keys mean that a parser left its board
        // changed.
        EXPECT_EQ(a.key, b.key);
    }
}

TEST(GameMove, SameMoveAsParseMoveInTheSharedCollections) {
    REQUIRE_SHARED_FILE("pgn/twic0920.pgn");
    Logger::setSink(nullptr);
    long moves = 0;
    for (const char* name : {"pgn/twic0920.pgn", "pgn/world_matches_annotated.pgn", "pgn/dortmund1928_annotated_latin1.pgn",
                             "pgn/immortal_games_annotated.pgn", "pgn/carlsen_crlf.pgn", "pgn/edge/torture_carlowood.pgn"}) {
        SCOPED_TRACE(name);
        FILE* f = fopen(testdata::sharedPath(name).c_str(), "rb");
        ASSERT_NE(f, nullptr);
        TextFile file(f);
        PgnReader reader(file);
        Board a, b;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Counted per file: after five mismatches the file's remaining games are still read, but
        // their moves are no longer compared.
        int mismatches = 0;
        while (PgnGame* g = reader.nextGame()) {
            // Both boards are set to the start position below, so a game with a FEN of its own
            // would be replayed from the wrong one.
            if (!g->fen.empty()) continue;
            setFen(a, startFen());
            setFen(b, startFen());
            for (int i = 0; i < g->moves.count() && mismatches < 5; ++i) {
                Move fast = parseGameMove(a, g->moves[i]), slow = parseMove(b, g->moves[i]);
                if (fast != slow) {
                    ++mismatches;
                    ADD_FAILURE() << "game line " << reader.lineNumber << " move " << g->moves[i];
                }
                ++moves;
                // A text that parseMove cannot read ends the game, after the comparison and the
                // count above; going on would read the later moves in the wrong position. The test
                // of slow comes first, so a null move is not played.
                if (!slow || !playGameMove(a, slow) || !playGameMove(b, slow)) break;
            }
        }
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        fclose(f);
    }
    // Without this floor, a reader that returned few or no games would let the test pass with
    // hardly a comparison made.
    EXPECT_GT(moves, 300000);
    Logger::setSink(stdout);
}

}  // namespace
