// The race between the engine's move and the commands that arrive with it:
// "?" (move now) sent the moment the engine has moved and is about to ponder,
// and a stop-and-wait on the driver in the same moment (as the console and
// the fuzz harness do). Neither may leave the front-end pondering with no
// search behind it, which would leave the next ponder hit unanswered.
// Bounded in time: a few seconds in every build.
#include "winboard_support.h"

namespace {

using WbRace = WinboardFixture;

constexpr auto StressTime = std::chrono::milliseconds(2500);

// A consistent front-end: idle with nothing running, or pondering on a search
// that runs (a queued ponder search starts within microseconds).
bool consistent(WinboardProtocol& wb, SearchDriver& driver) {
    auto s = wb.status();
    if (s == WinboardProtocol::Idle) return !driver.isSearching();
    return s == WinboardProtocol::Pondering && driver.isSearching();
}

TEST_F(WbRace, MoveNowAsTheEngineMovesNeverStrandsThePonderSearch) {
    const auto end = Clock::now() + StressTime;
    int rounds = 0, hits = 0;
    while (Clock::now() < end) {
        ++rounds;
        sendAll({"new", "hard", "sd 2", "st 5"});
        std::string user = "e2e4";
        for (int move = 0; move < 6; ++move) {
            send("usermove " + user);
            // Spin, without sleeping, until the engine's own search is over:
            // then finished has moved (or is moving) and starts pondering.
            auto deadline = Clock::now() + std::chrono::seconds(20);
            while (wb->status() == WinboardProtocol::Searching && Clock::now() < deadline) {
            }
            ASSERT_NE(wb->status(), WinboardProtocol::Searching) << "the search did not end";
            if (rounds % 2)
                send("?");
            else
                driver.stopAndWait();
            ASSERT_TRUE(waitUntil([&] { return consistent(*wb, driver); }, 5000))
                << "status " << wb->status() << " with no search, round " << rounds;
            if (Move pondered = wb->ponderMoveMade()) {
                // The hit: the engine must answer it.
                char text[16];
                moveToCoordinates(pondered, text);
                user = text;
                ++hits;
                continue;
            }
            settle();
            // Nothing to ponder on: any legal move of the user's.
            Move list[MaxMoves];
            Move* last = generateAll(board(), list, board().gameLastMove());
            user.clear();
            for (Move* m = list; m != last && user.empty(); ++m)
                if (game.isLegal(*m)) {
                    char text[16];
                    moveToCoordinates(*m, text);
                    user = text;
                }
            if (user.empty()) break;  // the game is over
        }
        // As the fuzz target checks: after stopping, the front-end is idle.
        do driver.stopAndWait();
        while (driver.isSearching());
        ASSERT_EQ(wb->status(), WinboardProtocol::Idle) << "round " << rounds;
    }
    EXPECT_GT(hits, 0);
    RecordProperty("rounds", rounds);
}

}  // namespace
