// Conversations with the WinBoard front-end on a real search driver: the
// handshake, commands and their exact answers, clocks, thinking output,
// analysis, pondering, game ends, and take-backs that restore the board
// exactly (also after a long game has re-based the history).
#include "support/testdata.h"
#include "winboard_support.h"

namespace {

using Wb = WinboardFixture;

// The whole output of the session is compared as one vector, so a missing, extra or reordered line
// fails the test. "feature done=1" has to stay last, and its neighbours have to keep this order.
TEST_F(Wb, HandshakeSendsTheFeatureListEndingInDone) {
    ASSERT_TRUE(send("protover 2"));
    std::vector<std::string> expected = {
        "",  // the answer to "xboard"
        "feature ping=1",
        "feature setboard=1",
        "feature usermove=1",
        "feature myname=\"torvan-0.5c\"",
        "feature analyze=1",
        "feature variants=\"normal\"",
        "feature colors=0",
        "feature ics=1",
        "feature name=1",
        "feature pause=0",
        "feature smp=1",
        "feature memory=1",
        "feature egt=0",
        "feature time=1",
        "feature sigint=0",
        "feature nps=1",
        "feature done=1",
    };
    EXPECT_EQ(allLines(), expected);
}

// The return value of send() tells whether the front-end took the line. Taking a line does not
// mean answering it: these twenty lines together add nothing to the output, which the count at the
// end checks.
TEST_F(Wb, CommandWordsAreTakenOthersAreLeftToTheConsole) {
    for (const char* line : {"accepted ping", "rejected egt", "otim 100", "draw", "hint", "bk", "name someone",
                             "rating 2000 2100", "ics -", "computer", "random", "egt syzygy", ".", "easy", "hard",
                             "post", "nopost", "result 1-0 {x}", "force", ""})
        EXPECT_TRUE(send(line)) << line;
    // Near misses matter here. "usermov" and "Go" show that a command word has to match in full
    // and in case, and "pause" and "resume" stay with the console.
    for (const char* line : {"hello", "pause", "resume", "usermov e2e4", "Go", "perft 3"})
        EXPECT_FALSE(send(line)) << line;
    EXPECT_TRUE(newLines().size() == 1);  // only the answer to "xboard"
}

TEST_F(Wb, EmptyLineIsTakenOnlyInWinboardMode) {
    // A second front-end on the same driver, game and output that has never been sent "xboard", so
    // it is still in console mode. The same empty line that it refuses is then taken by the
    // fixture's own front-end.
    WinboardProtocol fresh(driver, game, ProtocolSettings{}, out);
    EXPECT_FALSE(fresh.handleLine(SharedString(""), SharedString("")));
    EXPECT_FALSE(fresh.wbMode());
    EXPECT_TRUE(send(""));
}

TEST_F(Wb, PingAnswersInOrderAlsoWhileThinking) {
    send("ping 7");
    // A ping without a number is answered as if the number were 0.
    send("ping");
    EXPECT_TRUE(waitForLine("pong 7"));
    EXPECT_TRUE(waitForLine("pong 0"));
    // Thinking on its own move: the pong comes at once, before the move.
    sendAll({"new", "st 30", "go", "ping 8"});
    // Collects the lines that arrive ahead of the pong, so that the loop below can show that no
    // move was among them.
    std::vector<std::string> before;
    ASSERT_TRUE(waitForLine("pong 8", 20000, &before));
    // rfind with position 0 can match only at the start of the line, so this reads "does not begin
    // with move". The same idiom is used throughout the file.
    for (const auto& l : before) EXPECT_NE(l.rfind("move ", 0), 0u) << l;
    EXPECT_EQ(wb->status(), WinboardProtocol::Searching);
    // "?" makes it move now.
    auto asked = Clock::now();
    // The search still has most of its 30 seconds from "st 30" left, so a move within the 3
    // seconds allowed below can only come from this command.
    send("?");
    std::string move;
    ASSERT_TRUE(waitForMove(&move, 5000));
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(3));
    // One ply, with Black to move: "go" after "new" made the engine play White's first move, and
    // that move is on the board as well as in the output.
    EXPECT_EQ(board().historyCount, 1u);
    EXPECT_EQ(board().sideToMove, uint32_t(Black));
    send("ping 9");
    EXPECT_TRUE(waitForLine("pong 9"));
}

TEST_F(Wb, NewForceAndGoDecideWhichSideTheEnginePlays) {
    // After "new" the engine plays Black: it answers the user's move.
    sendAll({"new", "sd 2", "usermove e2e4"});
    std::string move;
    ASSERT_TRUE(waitForMove(&move));
    settle();
    // Two plies are the user's move and the engine's reply. The squares are checked next: the
    // reply's origin is empty and its target holds a black piece, so the move was really played
    // and not just printed.
    EXPECT_EQ(gameMoves().size(), 2u);
    EXPECT_EQ(gameMoves()[0], "e2e4");
    EXPECT_EQ(board().at(moveFrom(board().moveHistory[1])), 0);
    EXPECT_EQ(colourOf(board().at(moveTo(board().moveHistory[1]))), Black) << move;

    // In force mode moves are only recorded; "go" makes the engine take the
    // side to move.
    sendAll({"new", "force", "usermove e2e4", "usermove e7e5"});
    settle();
    EXPECT_EQ(gameMoves(), (std::vector<std::string>{"e2e4", "e7e5"}));
    // Recording moves in force mode must not start a search, so no "move" line may have appeared
    // by now.
    for (const auto& l : newLines()) EXPECT_NE(l.rfind("move ", 0), 0u) << l;
    sendAll({"sd 2", "go"});
    ASSERT_TRUE(waitForMove(&move));
    settle();
    ASSERT_EQ(gameMoves().size(), 3u);
    EXPECT_EQ(colourOf(board().at(moveTo(board().moveHistory[2]))), White) << move;
    // The engine keeps White: after Black's reply it moves again.
    char reply[16];
    Move list[MaxMoves];
    // generateAll returns the end of the list it filled. The assertion below guards list[0], which
    // would be uninitialised if there were no moves. Which reply is chosen does not matter, so the
    // first one is sent back as coordinates.
    Move* end = generateAll(board(), list, board().gameLastMove());
    ASSERT_NE(end, list);
    moveToCoordinates(list[0], reply);
    send(std::string("usermove ") + reply);
    ASSERT_TRUE(waitForMove(&move));
    settle();
    // Three plies before, then Black's reply and the engine's next move: 3 + 1 + 1 = 5.
    EXPECT_EQ(gameMoves().size(), 5u);
}

// The board is compared as a whole after each refusal, so a move that was made and only partly
// taken back would show up, even if the number of plies were right.
TEST_F(Wb, IllegalMoveIsRefusedAndChangesNothing) {
    sendAll({"new", "force", "usermove e2e4"});
    settle();
    BoardState before = BoardState::of(board());
    // Black is to move after e2e4. The list covers an origin square that is now empty (e2e5), a
    // pawn step that is too long (e7e4), moves of the side not to move (e4e6, e1g1) and text that
    // is no move at all (zz).
    for (const char* text : {"e2e5", "e7e4", "e4e6", "zz", "e1g1"}) {
        send(std::string("usermove ") + text);
        EXPECT_TRUE(waitForLine(std::string("Illegal move: ") + text, 2000)) << text;
        EXPECT_SAME_BOARD(BoardState::of(board()), before);
        EXPECT_EQ(board().historyCount, 1u);
    }
    // Moves are read in either notation and either promotion case.
    send("usermove Nf6");
    settle();
    EXPECT_EQ(gameMoves(), (std::vector<std::string>{"e2e4", "g8f6"}));
}

// handleBareMove returns whether the text was taken as a move, not whether the move was legal.
// "hello", "0-0" and "1.e4" are passed on, while a well-formed but illegal move is taken and
// answered with an error.
TEST_F(Wb, BareMoveIsTheUsersMoveInWinboardMode) {
    sendAll({"new", "force"});
    EXPECT_TRUE(wb->handleBareMove(SharedString("e2e4"), SharedString("")));
    EXPECT_TRUE(wb->handleBareMove(SharedString("Nc6"), SharedString("")));
    EXPECT_FALSE(wb->handleBareMove(SharedString("hello"), SharedString("")));
    EXPECT_FALSE(wb->handleBareMove(SharedString("0-0"), SharedString("")));
    EXPECT_FALSE(wb->handleBareMove(SharedString("1.e4"), SharedString("")));
    // White is to move after e2e4 Nc6, but the pawn on e4 cannot jump to e6. The text has the form
    // of a move, so the result is true and the refusal appears in the output instead.
    EXPECT_TRUE(wb->handleBareMove(SharedString("e4e6"), SharedString("")));
    EXPECT_TRUE(waitForLine("Illegal move: e4e6", 2000));
    EXPECT_EQ(gameMoves(), (std::vector<std::string>{"e2e4", "b8c6"}));
    // Not in console mode.
    WinboardProtocol console(driver, game, ProtocolSettings{}, out);
    EXPECT_FALSE(console.handleBareMove(SharedString("d2d4"), SharedString("")));
}

// Checks the unit conversions on the way to the search. The base time of "level" is in minutes or
// minutes:seconds, its increment in seconds, "time" in hundredths of a second, and the clock in
// milliseconds. "level 0 2:30 1" gives (2 * 60 + 30) * 1000 = 150000 and 1000, and "time 950"
// replaces the 10000 from "0:10" with 9500.
TEST_F(Wb, LevelTimeStAndSdReachTheSearch) {
    struct Case {
        std::vector<const char*> lines;
        int movesToGo, remaining, increment;
    };
    const Case cases[] = {
        {{"level 40 5 0"}, 40, 300000, 0},
        {{"level 0 2:30 1"}, 0, 150000, 1000},
        {{"level 0 1 0.1"}, 0, 60000, 100},
        {{"level 0 0:10 0.25", "time 950"}, 0, 9500, 250},
        {{"level 40 1 0", "time 0"}, 40, 0, 0},
    };
    for (const Case& c : cases) {
        // Depth 1 keeps each search short; only the limits it was started with are of interest.
        // "force" keeps the engine from moving before "go".
        sendAll({"new", "force", "sd 1"});
        for (const char* l : c.lines) send(l);
        send("go");
        ASSERT_TRUE(waitForMove());
        settle();
        const SearchClock& clock = driver.searchLimits().clock;
        EXPECT_FALSE(clock.isFixed()) << c.lines[0];
        EXPECT_EQ(clock.movesToGo, c.movesToGo) << c.lines[0];
        EXPECT_EQ(clock.remainingMs, c.remaining) << c.lines[0];
        EXPECT_EQ(clock.incrementMs, c.increment) << c.lines[0];
        EXPECT_EQ(clock.timeGap, 0);
    }

    // The moves to the control count down with the game.
    sendAll({"new", "force", "level 40 5 0", "usermove e2e4", "usermove e7e5", "usermove g1f3", "usermove b8c6",
             "sd 1", "go"});
    ASSERT_TRUE(waitForMove());
    settle();
    // Four plies are two moves for White, who is to move again, so 40 - 2 = 38 moves remain to the
    // control.
    EXPECT_EQ(driver.searchLimits().clock.movesToGo, 38);

    // "st" fixes the time per move, whatever the clock says, until "level".
    sendAll({"new", "force", "level 40 5 0", "time 30000", "st 2", "sd 1", "go"});
    ASSERT_TRUE(waitForMove());
    settle();
    // "st 2" becomes 1900 ms, 100 ms less than the two seconds asked for. All five levels get the
    // same value, so a fixed time leaves no room to stop earlier or later.
    for (int k = 0; k < 5; ++k) EXPECT_EQ(driver.searchLimits().levels[k].load(), 1900) << k;
    EXPECT_EQ(driver.searchLimits().clock.fixedMs, 1900);
    sendAll({"force", "level 40 5 0", "sd 1", "go"});
    ASSERT_TRUE(waitForMove());
    settle();
    EXPECT_FALSE(driver.searchLimits().clock.isFixed());
    EXPECT_EQ(driver.searchLimits().clock.remainingMs, 300000);
    // The fixed value has to be gone from the levels too, not only from the clock, or the search
    // would still stop at the old time.
    EXPECT_NE(driver.searchLimits().levels[2].load(), 1900);

    // "sd" limits the depth; "new" lifts the limit.
    send("sd 3");
    EXPECT_EQ(wb->depthLimit(), 3);
    send("new");
    // A depth limit of 0 stands for no limit.
    EXPECT_EQ(wb->depthLimit(), 0);
}

TEST_F(Wb, StReallyLimitsTheTimePerMove) {
    // The clock offers far more than the fixed time: "time 1000000" is 10000 seconds. A move
    // within the 2.5 seconds allowed below therefore shows that "st 1" was what ended the search.
    sendAll({"new", "force", "level 0 100 0", "time 1000000", "st 1"});
    auto started = Clock::now();
    send("go");
    ASSERT_TRUE(waitForMove(nullptr, 10000));
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(2500));
}

TEST_F(Wb, PostWritesThinkingLinesNopostNone) {
    // Neither "post" nor "nopost" has been sent yet, so this first search also shows that thinking
    // output is off by default.
    sendAll({"new", "force", "st 30", "sd 4", "go"});
    std::vector<std::string> lines;
    ASSERT_TRUE(waitForMove(nullptr, 20000, &lines));
    for (const auto& l : lines) EXPECT_FALSE(isThinkingLine(l)) << l;

    sendAll({"new", "force", "post", "st 30", "sd 4", "go"});
    lines.clear();
    ASSERT_TRUE(waitForMove(nullptr, 20000, &lines));
    int thinking = 0;
    for (const auto& l : lines) {
        EXPECT_TRUE(isThinkingLine(l)) << l;
        // Adds 1 for a thinking line and 0 for any other, so the minimum checked after the loop
        // counts real thinking lines only.
        thinking += isThinkingLine(l);
        // Coordinates, lower-case promotion letters.
        EXPECT_EQ(l.find_first_of("NBRQKx=+#"), std::string::npos) << l;
    }
    // Four lines is one for each depth up to the limit set by "sd 4"; more are allowed.
    EXPECT_GE(thinking, 4);
}

TEST_F(Wb, PromotionsAreWrittenInLowerCase) {
    sendAll({"new", "force", "post", "setboard 8/4P1k1/8/8/8/8/8/K7 w - - 0 1", "st 30", "sd 5", "go"});
    std::string move;
    std::vector<std::string> lines;
    ASSERT_TRUE(waitForMove(&move, 20000, &lines));
    EXPECT_EQ(move, "e7e8q");
    ASSERT_FALSE(lines.empty());
    // The leading space makes the move match as the start of a word, in the last line written
    // before the engine moved.
    EXPECT_NE(lines.back().find(" e7e8q"), std::string::npos) << lines.back();
}

// The first move of a thinking line, checked against the position it must
// belong to.
bool firstMoveLegalIn(const std::string& line, const char* fen, const std::vector<const char*>& moves = {}) {
    std::vector<std::string> words;
    for (size_t pos = 0; pos < line.size();) {
        size_t sp = line.find(' ', pos);
        // When no further space is found, sp - pos is a huge count, which substr cuts at the end
        // of the line, so the last word is still stored before the loop breaks.
        words.push_back(line.substr(pos, sp - pos));
        if (sp == std::string::npos) break;
        pos = sp + 1;
    }
    // Four numbers come before the moves in a thinking line, so words[4] is the first move. With
    // fewer than five words there is no move to check.
    if (words.size() < 5) return false;
    Board b;
    if (!setFen(b, fen)) return false;
    for (const char* m : moves) {
        // parseMove gives 0 for text that is no move in this position, so a wrong setup move makes
        // the helper return false and the caller keeps waiting.
        Move mv = parseMove(b, m);
        if (!mv || !playGameMove(b, mv)) return false;
    }
    return parseMove(b, words[4].c_str()) != 0;
}

// Lines of the previous search may still arrive after a command. analysisOf therefore skips lines
// until one fits the new position, instead of judging the first one it sees.
TEST_F(Wb, AnalysisFollowsMovesUndoAndSetboardUntilExit) {
    // Each command below changes the position so that no first move of the
    // previous position's lines is legal in the new one.
    const char* start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
    const char* other = "4k3/8/8/8/8/8/8/4K2R w K - 0 1";
    std::string line;
    auto analysisOf = [&](const char* fen, std::vector<const char*> moves) {
        return waitFor([&](const std::string& l) { return isThinkingLine(l) && firstMoveLegalIn(l, fen, moves); },
                       &line);
    };
    sendAll({"new", "force", "post", "analyze"});
    ASSERT_TRUE(analysisOf(start, {}));
    EXPECT_EQ(wb->status(), WinboardProtocol::Searching);
    EXPECT_TRUE(send("."));

    send("usermove e2e4");
    ASSERT_TRUE(analysisOf(start, {"e2e4"})) << "after usermove";
    send("undo");
    ASSERT_TRUE(analysisOf(start, {})) << "after undo";
    // The take-back must have left the engine analysing, not merely have let one late line
    // through.
    EXPECT_EQ(wb->status(), WinboardProtocol::Searching);
    send(std::string("setboard ") + other);
    ASSERT_TRUE(analysisOf(other, {})) << "after setboard";

    send("exit");
    settle();
    EXPECT_EQ(board().historyCount, 0u);
    // Drops what was written before the search ended. Anything that turns up in the 50 ms after
    // this would mean that the analysis is still running.
    newLines();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(newLines().empty());
    // Looks at the output of the whole session: analysis must never end in a move of the engine's
    // own.
    for (const auto& l : allLines()) EXPECT_NE(l.rfind("move ", 0), 0u) << l;
}

TEST_F(Wb, PonderHitContinuesTheSearchAndPlaysItsMove) {
    // "level 0 0:03 0" with "time 300" gives the engine three seconds for the game, so that both
    // its first move and the answer after the hit come quickly.
    sendAll({"new", "hard", "level 0 0:03 0", "time 300", "usermove e2e4"});
    ASSERT_TRUE(waitForMove());
    // The move is written before pondering has necessarily begun, so the status is polled instead
    // of checked once.
    ASSERT_TRUE(waitUntil([&] { return wb->status() == WinboardProtocol::Pondering; }));
    // The expected reply is already made on the board while the engine ponders. This returns that
    // move, or 0 when there is none.
    Move expected = wb->ponderMoveMade();
    ASSERT_NE(expected, 0u);
    char text[16];
    moveToCoordinates(expected, text);

    auto hit = Clock::now();
    send(std::string("usermove ") + text);
    // After the hit the move belongs to the game and is no longer a guess that has to be taken
    // back.
    EXPECT_EQ(wb->ponderMoveMade(), 0u);
    std::string move;
    ASSERT_TRUE(waitForMove(&move, 10000));
    EXPECT_LT(Clock::now() - hit, std::chrono::milliseconds(2500));
    // Pondering is switched off before the game is read; otherwise the next guessed move could
    // stand on the board as a fifth ply.
    send("easy");
    settle();
    std::vector<std::string> moves = gameMoves();
    ASSERT_EQ(moves.size(), 4u);  // the ponder move stayed, the answer followed
    EXPECT_EQ(moves[2], text);
    EXPECT_EQ(moves[3], move);
}

TEST_F(Wb, PonderMissTakesThePonderMoveBack) {
    sendAll({"new", "hard", "level 0 0:03 0", "time 300", "usermove e2e4"});
    std::string answer;
    ASSERT_TRUE(waitForMove(&answer));
    ASSERT_TRUE(waitUntil([&] { return wb->status() == WinboardProtocol::Pondering; }));
    Move expected = wb->ponderMoveMade();
    ASSERT_NE(expected, 0u);
    char text[16];
    moveToCoordinates(expected, text);
    // Any other legal move of White's
    const char* mine = std::string(text) == "a2a3" ? "h2h3" : "a2a3";
    // Differs from the guess by construction, so the front-end has to take the guess back before
    // it can make this move for the same side.
    send(std::string("usermove ") + mine);
    std::string move;
    ASSERT_TRUE(waitForMove(&move, 10000));
    sendAll({"easy", "force"});
    settle();
    // The guessed move must not appear here: the third ply is the move the user really played, and
    // the fourth the engine's answer to it.
    EXPECT_EQ(gameMoves(), (std::vector<std::string>{"e2e4", answer, mine, move}));
}

TEST_F(Wb, PonderSearchThatEndedIsAnsweredAtOnce) {
    // With a depth limit the ponder search ends by itself and holds its
    // answer. (A fixed time keeps slow builds from stopping the engine's own
    // search before it has a reply to ponder on.)
    sendAll({"new", "hard", "st 30", "sd 3", "usermove d2d4"});
    ASSERT_TRUE(waitForMove());
    // Idle with a ponder move still on the board is the state in question: the search is over, but
    // its answer waits for the user's move.
    ASSERT_TRUE(waitUntil([&] { return wb->ponderMoveMade() != 0 && wb->status() == WinboardProtocol::Idle; }));
    settle();
    char text[16];
    moveToCoordinates(wb->ponderMoveMade(), text);
    send(std::string("usermove ") + text);
    std::string move;
    // Two seconds is far below the 30 of "st 30", so a fresh search that used its fixed time would
    // fail here.
    ASSERT_TRUE(waitForMove(&move, 2000));
    sendAll({"easy", "force"});
    settle();
    EXPECT_EQ(gameMoves().size(), 4u);
    EXPECT_EQ(gameMoves()[2], text);
    EXPECT_EQ(gameMoves()[3], move);
}

TEST_F(Wb, EasyMeansNoPondering) {
    sendAll({"new", "easy", "sd 2", "usermove e2e4"});
    ASSERT_TRUE(waitForMove());
    settle();
    EXPECT_EQ(wb->ponderMoveMade(), 0u);
    // Only the user's move and the reply. A guessed move left on the board would make a third ply.
    EXPECT_EQ(board().historyCount, 2u);
}

TEST_F(Wb, StopDuringPonderingAlwaysLeavesTheGameAsItWas) {
    // Commands that arrive at any moment around the engine's move and the
    // start of pondering: each must find and stop the search, and the game
    // must hold only real moves.
    for (int round = 0; round < 6; ++round) {
        sendAll({"new", "hard", "sd 2", "usermove e2e4"});
        // Only odd rounds wait, for 200, 600 and 1000 microseconds. Over the six rounds each of
        // the three commands is therefore sent once without a delay and once with one.
        if (round % 2) std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
        send(round % 3 == 0 ? "force" : round % 3 == 1 ? "result 1-0" : "new");
        settle();
        EXPECT_EQ(wb->ponderMoveMade(), 0u);
        uint32_t n = board().historyCount;
        // 0 after "new", 1 if the engine was stopped before its move was made, 2 if it had already
        // moved. A count of 3 would mean that a guessed move was left behind.
        EXPECT_TRUE(n == 0 || n == 1 || n == 2) << n;
        EXPECT_FALSE(driver.isSearching());
    }
}

TEST_F(Wb, MatesAndStalemateAreClaimed) {
    struct Case {
        const char* fen;
        const char* move;  // the engine's move, or "" when it has none
        const char* result;
    };
    const Case cases[] = {
        {"6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", "a1a8", "1-0 {White mates}"},
        {"r5k1/8/8/8/8/8/5PPP/6K1 b - - 0 1", "a8a1", "0-1 {Black mates}"},
        {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "", "1/2-1/2 {Stalemate}"},
        {"7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", "", "1-0 {White mates}"},
    };
    for (const Case& c : cases) {
        sendAll({"new", "force", "st 30", "sd 4"});
        send(std::string("setboard ") + c.fen);
        // Discards earlier output, so the lines gathered below belong to this position alone.
        newLines();
        send("go");
        std::vector<std::string> lines;
        // Collects what comes before the result. A mating move must therefore be written before
        // the claim; a move written after it would not be counted.
        ASSERT_TRUE(waitForLine(c.result, 20000, &lines)) << c.fen;
        settle();
        std::vector<std::string> moves;
        for (const auto& l : lines)
            if (l.rfind("move", 0) == 0) moves.push_back(l);
        if (*c.move)
            EXPECT_EQ(moves, std::vector<std::string>{std::string("move ") + c.move}) << c.fen;
        else
            EXPECT_TRUE(moves.empty()) << c.fen;
    }
    // The user's move mates the engine: no move, just the result.
    sendAll({"new", "sd 4", "setboard 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1"});
    newLines();
    send("usermove a1a8");
    std::vector<std::string> lines;
    ASSERT_TRUE(waitForLine("1-0 {White mates}", 20000, &lines));
    settle();
    for (const auto& l : lines) EXPECT_NE(l.rfind("move", 0), 0u) << l;
}

// The refused positions are a board without kings, one with nine ranks, an unknown side to move, a
// black king in check with White to move, and an empty text.
TEST_F(Wb, SetboardRefusesAnIllegalPositionAndKeepsTheGame) {
    sendAll({"new", "force", "usermove e2e4", "usermove c7c5"});
    BoardState before = BoardState::of(board());
    for (const char* fen : {"8/8/8/8/8/8/8/8 w - - 0 1", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR/8 w - -",
                            "4k3/8/8/8/8/8/8/4K2R x - - 0 1", "4k3/8/8/8/8/8/4R3/4K3 w - - 0 1", ""}) {
        send(std::string("setboard ") + fen);
        EXPECT_TRUE(waitForLine("tellusererror Illegal position", 2000)) << fen;
        EXPECT_SAME_BOARD(BoardState::of(board()), before);
        EXPECT_EQ(board().historyCount, 2u);
    }
    // Also while pondering: the ponder search is stopped first.
    sendAll({"new", "hard", "level 0 0:03 0", "time 300", "usermove e2e4"});
    ASSERT_TRUE(waitForMove());
    ASSERT_TRUE(waitUntil([&] { return wb->status() == WinboardProtocol::Pondering; }));
    send("setboard 4k3/8/8/8/8/8/4P3/4K3 w - - 0 1");
    // Checked right after the command and without polling: the search has to be stopped and the
    // guessed move dropped by the time "setboard" returns.
    EXPECT_EQ(wb->status(), WinboardProtocol::Idle);
    EXPECT_EQ(wb->ponderMoveMade(), 0u);
    EXPECT_EQ(board().historyCount, 0u);
    // The shift binds before the mask, so this reads bits 8 to 11 of the entry. They must be 1 for
    // the new position, in which a single white pawn is the only piece besides the kings.
    EXPECT_EQ(board().material[0] >> 8 & 15, 1u);
}

TEST_F(Wb, OtherAnswers) {
    send("variant suicide");
    EXPECT_TRUE(waitForLine("tellusererror variant not supported: suicide", 1000));
    send("variant normal");
    sendAll({"new", "undo"});
    EXPECT_TRUE(waitForLine("tellusererror cannot undo", 1000));
    EXPECT_TRUE(send("cores 2"));
    EXPECT_EQ(driver.threadCount(), 2);
    EXPECT_TRUE(send("smp 1"));
    EXPECT_EQ(driver.threadCount(), 1);
    EXPECT_TRUE(send("memory 2"));
    // The command takes megabytes: 2 * 1024 = 2048 kilobytes. A size of 0 is taken as a command
    // below but leaves the table as it is.
    EXPECT_EQ(tt.kilobytes(), 2048u);
    EXPECT_TRUE(send("memory 0"));
    EXPECT_EQ(tt.kilobytes(), 2048u);
    for (const auto& l : newLines()) EXPECT_EQ(l.rfind("tellusererror", 0), std::string::npos) << l;
}

// Take-backs: each position along the game comes back exactly.
struct TakeBackCase {
    const char* name;
    const char* fen;
    // At least two moves are needed, because the test starts with "remove" and looks up the state
    // two plies before the end.
    std::vector<const char*> moves;
};

TEST_F(Wb, UndoAndRemoveRestoreEveryPositionExactly) {
    const TakeBackCase cases[] = {
        {"capture", "rnbqkbnr/ppp1pppp/8/3p4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2", {"e4d5", "d8d5", "b1c3", "d5e5"}},
        {"promotion with capture", "1n2k3/P7/8/8/8/8/8/4K3 w - - 0 1", {"a7b8q", "e8d7", "b8b7", "d7e6"}},
        {"under-promotion", "4k3/P7/8/8/8/8/7p/4K3 w - - 0 1", {"a7a8N", "h2h1r", "e1d2", "h1h2"}},
        {"en passant", "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", {"e5f6", "g8f6", "d2d4", "c7c5", "d4c5"}},
        {"en passant after a double step", "4k3/8/8/8/1p6/8/P7/4K3 w - - 0 1", {"a2a4", "b4a3", "e1d1", "a3a2"}},
        {"castling", "r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w KQkq - 0 1", {"e1g1", "e8c8", "g1h1", "c8b8"}},
        {"check and evasion", "4k3/8/8/8/8/8/8/R3K3 w Q - 0 1", {"a1a8", "e8e7", "e1d2", "e7d6"}},
        {"rook move loses a castling right", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", {"h1h8", "e8d7", "a1a8", "d7c6"}},
    };
    for (const TakeBackCase& c : cases) {
        SCOPED_TRACE(c.name);
        sendAll({"new", "force"});
        send(std::string("setboard ") + c.fen);
        std::vector<BoardState> states{BoardState::of(board())};
        for (const char* m : c.moves) {
            send(std::string("usermove ") + m);
            // Compared before the new state is added, so both counts equal the number of plies
            // played. A refused move stops the test here instead of shifting the later
            // comparisons.
            ASSERT_EQ(board().historyCount, states.size()) << m;
            states.push_back(BoardState::of(board()));
        }
        for (const auto& l : newLines()) EXPECT_EQ(l.rfind("Illegal", 0), std::string::npos) << l;
        // remove takes back two plies, undo one
        size_t n = c.moves.size();
        send("remove");
        EXPECT_SAME_BOARD(BoardState::of(board()), states[n - 2]);
        // states[k] is the board after k plies. With four moves, "remove" leads to states[2], and
        // the loop then undoes to states[1] and states[0].
        for (size_t k = n - 2; k-- > 0;) {
            send("undo");
            EXPECT_SAME_BOARD(BoardState::of(board()), states[k]);
        }
        EXPECT_EQ(board().historyCount, 0u);
        EXPECT_EQ(board().lastMove, board().setupMove);
        send("undo");
        EXPECT_TRUE(waitForLine("tellusererror cannot undo", 1000));
        // The refused take-back must not have touched the starting position.
        EXPECT_SAME_BOARD(BoardState::of(board()), states[0]);
        // And forward again: the same positions.
        for (size_t i = 0; i < n; ++i) {
            send(std::string("usermove ") + c.moves[i]);
            EXPECT_SAME_BOARD(BoardState::of(board()), states[i + 1]);
        }
    }
}

TEST_F(Wb, TakeBacksStillRestoreAfterTheHistoryWasRebased) {
    // A long game of knight tours with a pawn step now and then: the board
    // re-bases its history on the way; every position that is still in the
    // history must come back exactly, and below that "cannot undo".
    const char* whitePawns[] = {"a2a3", "b2b3", "c2c3", "d2d3", "e2e3", "h2h3", "a3a4", "b3b4", "c3c4", "h3h4"};
    const char* blackPawns[] = {"a7a6", "b7b6", "c7c6", "d7d6", "e7e6", "h7h6", "a6a5", "b6b5", "c6c5", "h6h5"};
    // Both knights go out and return, so a tour leaves the pieces as they were and can be repeated
    // without end. The pawn steps above keep clear of the squares the knights use.
    const char* tour[] = {"g1f3", "g8f6", "f3g1", "f6g8"};
    sendAll({"new", "force"});
    std::vector<BoardState> states{BoardState::of(board())};
    auto play = [&](const char* m) {
        send(std::string("usermove ") + m);
        states.push_back(BoardState::of(board()));
    };
    // 14 rounds of 24 tours make 14 * 24 * 4 = 1344 plies, and the ten pairs of pawn steps bring
    // the total to 1364. The last four rounds have no pawn step, so the distance to the last
    // irreversible move grows well past 100.
    for (int round = 0; round < 14; ++round) {
        for (int t = 0; t < 24; ++t)
            for (const char* m : tour) play(m);
        if (round < 10) {
            play(whitePawns[round]);
            play(blackPawns[round]);
        }
    }
    for (const auto& l : newLines()) ASSERT_EQ(l.rfind("Illegal", 0), std::string::npos) << l;
    ASSERT_LT(board().historyCount, 1024u);
    uint32_t kept = board().historyCount;
    // states holds one entry more than the plies played, so this demands that some of them have
    // been dropped from the history. Without that the test would prove nothing about re-basing.
    ASSERT_LT(kept, states.size() - 1) << "the history was never re-based";
    for (uint32_t k = 0; k < kept; ++k) {
        send("undo");
        // The last entry is the final position, so after k + 1 take-backs the index is size - 1 -
        // (k + 1). With 1365 states the first undo has to give states[1363].
        const BoardState& want = states[states.size() - 2 - k];
        BoardState got = BoardState::of(board());
        // An irreversible move that lay before the kept part of the history
        // counts as the history's first entry: the distance is then the
        // whole history (or above 100 either way).
        uint32_t h = board().historyCount;
        // If the recorded distance is 40 but only 25 plies remain in the history, a distance of 25
        // is accepted. Any other mismatch below 100 still fails, as does a difference in any other
        // field compared.
        if ((want.fiftyDistance > 100 && got.fiftyDistance > 100) ||
            (want.fiftyDistance > h && got.fiftyDistance == h))
            got.fiftyDistance = want.fiftyDistance;
        ASSERT_EQ(describeDifference(got, want), "")
            << "after " << k + 1 << " take-backs; fifty " << got.fiftyDistance << " " << want.fiftyDistance;
    }
    EXPECT_EQ(board().historyCount, 0u);
    EXPECT_EQ(board().lastMove, board().setupMove);
    send("undo");
    EXPECT_TRUE(waitForLine("tellusererror cannot undo", 1000));
    // The engine still plays a legal move from there.
    sendAll({"sd 2", "go"});
    std::string move;
    // Shows that the board is still fit for a search after hundreds of take-backs, not merely
    // equal to a recorded state.
    ASSERT_TRUE(waitForMove(&move));
    settle();
}

}  // namespace
