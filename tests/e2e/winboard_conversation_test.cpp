// The engine binary in WinBoard mode, through its pipes: the handshake, a
// short game, clocks, thinking output, game ends, refusals and quit.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "support/process.h"

namespace {

constexpr int Timeout = 30000;  // generous: sanitizer builds are slow

class WinboardBinary : public ::testing::Test {
protected:
    void SetUp() override {
        std::string binary = torvanBinary();
        ASSERT_FALSE(binary.empty()) << "TORVAN_BINARY not set";
        ASSERT_EQ(access(binary.c_str(), X_OK), 0) << "engine binary missing: " << binary;
        ASSERT_TRUE(dir.ok());
        ASSERT_TRUE(engine.start({binary}, dir.path())) << engine.error();
        ASSERT_TRUE(engine.waitForText("% ", Timeout)) << engine.output();
        ASSERT_TRUE(engine.send("xboard"));
        std::string line;
        ASSERT_TRUE(engine.readLine(line, Timeout));
        EXPECT_EQ(line, "");
    }
    void TearDown() override {
        if (engine.running()) {
            engine.send("quit");
            EXPECT_EQ(engine.wait(Timeout), 0) << engine.stderrText();
        }
        std::string out = engine.output();
        EXPECT_EQ(out.find("no such command"), std::string::npos) << out;
    }

    bool waitLine(const std::string& want, std::vector<std::string>* seen = nullptr) {
        return engine.waitFor([&](const std::string& l) { return l == want; }, nullptr, Timeout, seen);
    }
    bool waitMatch(const std::regex& pattern, std::string* found = nullptr, std::vector<std::string>* seen = nullptr) {
        return engine.waitFor([&](const std::string& l) { return std::regex_match(l, pattern); }, found, Timeout,
                              seen);
    }
    void sendAll(std::initializer_list<const char*> lines) {
        for (const char* l : lines) ASSERT_TRUE(engine.send(l)) << l;
    }

    TempDir dir;
    ChildProcess engine;
};

const std::regex MoveLine(R"(^move [a-h][1-8][a-h][1-8][qrbn]?$)");
const std::regex ThinkingLine(R"(^\d+ -?\d+ \d+ \d+( \S+)+$)");

TEST_F(WinboardBinary, ProtoverListsTheFeatures) {
    sendAll({"protover 2", "ping 1"});
    std::vector<std::string> seen;
    ASSERT_TRUE(waitLine("pong 1", &seen));
    std::vector<std::string> expected = {
        "feature ping=1",       "feature setboard=1", "feature usermove=1", "feature myname=\"torvan-0.5c\"",
        "feature analyze=1",    "feature variants=\"normal,fischerandom\"", "feature colors=0", "feature ics=1",
        "feature name=1",       "feature pause=0",    "feature smp=1",      "feature memory=1",
        "feature egt=0",        "feature time=1",     "feature sigint=0",   "feature nps=1",
        "feature done=1",
        "pong 1",
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(WinboardBinary, ShortGameWithRefusals) {
    sendAll({"protover 2", "new", "random", "level 40 1 0", "post", "hard", "time 500", "otim 500",
             "usermove e2e4"});
    std::vector<std::string> seen;
    std::string move;
    ASSERT_TRUE(waitMatch(MoveLine, &move, &seen)) << engine.output();
    // The move answered "usermove e2e4": a Black piece's move.
    EXPECT_TRUE(move[6] == '7' || move[6] == '8') << move;
    sendAll({"time 450", "otim 450", "usermove e2e5", "ping 2"});
    seen.clear();
    ASSERT_TRUE(waitLine("pong 2", &seen));
    EXPECT_NE(std::find(seen.begin(), seen.end(), "Illegal move: e2e5"), seen.end()) << engine.output();
    for (const auto& l : seen) EXPECT_FALSE(std::regex_match(l, MoveLine)) << l;

    sendAll({"variant suicide", "cores 2", "memory 16", "setboard 8/8/8/8/8/8/8/8 w - - 0 1", "ping 3"});
    seen.clear();
    ASSERT_TRUE(waitLine("pong 3", &seen));
    for (const char* want : {"tellusererror variant not supported: suicide", "tellusererror Illegal position"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), want), seen.end()) << want << "\n" << engine.output();
}

TEST_F(WinboardBinary, ThinkingOutputMatesAndStalemate) {
    sendAll({"protover 2", "new", "post", "level 0 1 0", "time 500", "go"});
    std::vector<std::string> seen;
    ASSERT_TRUE(waitMatch(MoveLine, nullptr, &seen)) << engine.output();
    int thinking = 0;
    for (const auto& l : seen) thinking += std::regex_match(l, ThinkingLine);
    EXPECT_GT(thinking, 0) << engine.output();

    sendAll({"force", "nopost", "setboard 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", "go"});
    seen.clear();
    ASSERT_TRUE(waitLine("1-0 {White mates}", &seen)) << engine.output();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[seen.size() - 2], "move a1a8");

    sendAll({"force", "setboard 7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "go"});
    seen.clear();
    ASSERT_TRUE(waitLine("1/2-1/2 {Stalemate}", &seen)) << engine.output();
    for (const auto& l : seen) EXPECT_NE(l.rfind("move", 0), 0u) << l;
}

// Chess960 for the game after "variant fischerandom": castling read as O-O,
// O-O-O or the king taking its rook, sent as O-O; "new" brings standard
// chess back, where the king-takes-rook text is no move.
TEST_F(WinboardBinary, FischerandomCastlingBothWays) {
    auto refusals = [&](int ping) {
        std::vector<std::string> seen;
        EXPECT_TRUE(waitLine("pong " + std::to_string(ping), &seen)) << engine.output();
        std::vector<std::string> illegal;
        for (const auto& l : seen)
            if (l.rfind("Illegal", 0) == 0 || l.rfind("tellusererror", 0) == 0) illegal.push_back(l);
        return illegal;
    };
    // Each second move is legal only where the castling put the rook.
    sendAll({"protover 2", "new", "variant fischerandom", "force", "setboard 4k3/8/8/8/8/8/8/1K5R w H - 0 1",
             "usermove O-O", "usermove e8d8", "usermove f1f8", "ping 1"});
    EXPECT_EQ(refusals(1), std::vector<std::string>{});
    sendAll({"setboard 1r2k3/8/8/8/8/8/8/4K3 b b - 0 1", "usermove O-O-O", "usermove e1e2", "usermove d8d3",
             "setboard 1r2k3/8/8/8/8/8/8/4K3 b b - 0 1", "usermove e8b8", "usermove e1e2", "usermove d8d3", "ping 2"});
    EXPECT_EQ(refusals(2), std::vector<std::string>{});
    sendAll({"setboard nnrbkrbq/pppppppp/8/8/8/8/PPPPPPPP/NNRBKRBQ w FCfc - 0 1", "usermove f2f3", "f7f6",
             "usermove g1f2", "usermove g8f7", "e1f1", "usermove e8f8", "usermove e1e2", "usermove f1e1",
             "usermove f8e8", "ping 3"});
    EXPECT_EQ(refusals(3), std::vector<std::string>{"Illegal move: e1e2"});

    // The engine castles: the only mate, its king already on g1.
    sendAll({"setboard 4rkr1/4p1p1/8/8/8/8/8/6KR w H - 0 1", "sd 3", "go"});
    std::vector<std::string> seen;
    ASSERT_TRUE(waitLine("1-0 {White mates}", &seen)) << engine.output();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2], "move O-O");

    // Standard chess again after "new": e1h1 is no move, e1g1 castles.
    sendAll({"new", "force", "setboard r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "usermove e1h1", "usermove e1g1",
             "usermove e8c8", "ping 4"});
    EXPECT_EQ(refusals(4), std::vector<std::string>{"Illegal move: e1h1"});
    sendAll({"variant crazyhouse", "ping 5"});
    EXPECT_EQ(refusals(5), std::vector<std::string>{"tellusererror variant not supported: crazyhouse"});
}

TEST_F(WinboardBinary, BareMovesAndTakeBacks) {
    // Interfaces that ignore "usermove" send the move alone.
    sendAll({"protover 2", "new", "force", "b2b3", "e7e5", "undo", "undo", "undo", "ping 4"});
    std::vector<std::string> seen;
    ASSERT_TRUE(waitLine("pong 4", &seen));
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2], "tellusererror cannot undo");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "tellusererror cannot undo"), 1);
    sendAll({"d2d4", "sd 3", "go"});
    std::string move;
    ASSERT_TRUE(waitMatch(MoveLine, &move)) << engine.output();
    EXPECT_TRUE(move[6] == '7' || move[6] == '8') << move;
}

TEST_F(WinboardBinary, QuitWhileThinkingEndsAtOnce) {
    sendAll({"protover 2", "new", "analyze"});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(engine.send("quit"));
    EXPECT_EQ(engine.wait(Timeout), 0) << engine.stderrText();
}

// The depth and node limits of a client that gives no clock.
TEST_F(WinboardBinary, SdWithoutAClockSearchesToThatDepth) {
    sendAll({"protover 2", "new", "force", "sd 6", "post", "go"});
    std::vector<std::string> seen;
    ASSERT_TRUE(waitMatch(MoveLine, nullptr, &seen)) << engine.output();
    int deepest = 0;
    for (const auto& l : seen)
        if (std::regex_match(l, ThinkingLine)) deepest = std::max(deepest, std::stoi(l));
    EXPECT_EQ(deepest, 6) << engine.output();
}

// Thinking lines: depth score centiseconds nodes pv...
long long thinkingNodes(const std::string& line) {
    std::istringstream in(line);
    long long depth, score, time, nodes;
    in >> depth >> score >> time >> nodes;
    return nodes;
}

TEST_F(WinboardBinary, NpsCountsTheTimeInNodes) {
    struct Case {
        std::vector<const char*> lines;  // before "go"
        long long nodes;                 // the budget
    };
    const Case cases[] = {
        // st 5000 s at 1 node a second: 5000 nodes, and no 5000 s of thinking.
        {{"nps 1", "st 5000"}, 5000},
        // 60 s for the whole game less the 3 s reserve: 57000 * 1.5 / 41 ms,
        // twice that on the first move out of book, at 1000 nodes a second.
        {{"nps 1000", "level 0 1 0", "time 6000"}, 4170},
    };
    for (const Case& c : cases) {
        sendAll({"protover 2", "new", "force", "post"});
        for (const char* l : c.lines) ASSERT_TRUE(engine.send(l));
        auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(engine.send("go"));
        std::vector<std::string> seen;
        ASSERT_TRUE(waitMatch(MoveLine, nullptr, &seen)) << engine.output();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        long long most = 0;
        for (const auto& l : seen)
            if (std::regex_match(l, ThinkingLine)) most = std::max(most, thinkingNodes(l));
        EXPECT_GT(most, 0) << engine.output();
        // The search notices the limit within a few hundred nodes.
        EXPECT_LE(most, c.nodes + 1000) << c.lines.front();
    }
    // nps 0: the clock is the wall clock again; st 1 ends the search in a second.
    sendAll({"new", "force", "nps 0", "st 1"});
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(engine.send("go"));
    ASSERT_TRUE(waitMatch(MoveLine)) << engine.output();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The margin off the clock, as the log's nominal-time line shows it: the
// 3 s gap on long clocks and at 60 s, a twentieth of a shorter clock, the
// same for a moves-to-go control. The first move out of book gets double
// time: 10 s + 0.1 s keeps 500 ms, (9500 * 1.5 / 41 + 100) * 2 = 894 ms.
TEST(WinboardLog, NominalTimeShowsTheMarginUsed) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(dir.write("torvan.ini", "search.nthreads=1\nwinboard.logdir=logs\n"));
    ChildProcess engine;
    ASSERT_TRUE(engine.start({torvanBinary()}, dir.path())) << engine.error();
    struct Case {
        const char* level;
        const char* time;
        const char* nominal;
    };
    const Case cases[] = {
        {"level 0 15 0", "time 90000", "65.63 seconds, infinite=0, timegap=3000ms"},
        {"level 0 0:10 0.1", "time 1000", "0.89 seconds, infinite=0, timegap=500ms"},
        {"level 40 1 0", "time 6000", "4.17 seconds, infinite=0, timegap=3000ms"},
        {"level 20 0:10 0", "time 1000", "1.36 seconds, infinite=0, timegap=500ms"},
        {"level 0 0:10 0.1", "time 100", "0.27 seconds, infinite=0, timegap=60ms"},
    };
    ASSERT_TRUE(engine.send("xboard"));
    ASSERT_TRUE(engine.send("protover 2"));
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        for (const char* l : {"new", "force", c.level, c.time, "otim 1000", "go", "?"}) ASSERT_TRUE(engine.send(l));
        ASSERT_TRUE(engine.waitFor([](const std::string& l) { return std::regex_match(l, MoveLine); }, nullptr,
                                   Timeout))
            << engine.output();
        expected.push_back(std::string("Nominal search time is ") + c.nominal);
    }
    ASSERT_TRUE(engine.send("quit"));
    EXPECT_EQ(engine.wait(Timeout), 0);
    std::ifstream in(dir.file("logs/torvan-0000.log"));
    std::vector<std::string> logged;
    for (std::string l; std::getline(in, l);) {
        size_t at = l.find("Nominal search time is");
        if (at != std::string::npos) logged.push_back(l.substr(at));
    }
    EXPECT_EQ(logged, expected);
}

TEST_F(WinboardBinary, UnknownCommandsAnswerInTheProtocolsForm) {
    // A console command word that is not the protocol's is no move either.
    sendAll({"protover 2", "new", "force", "frobnicate now", "1.", "5n2/6P1/8/8/8/8/8/K6k", "ping 5"});
    std::vector<std::string> seen;
    ASSERT_TRUE(waitLine("pong 5", &seen));
    for (const char* want : {"Error (unknown command): frobnicate", "Error (unknown command): 1.",
                             "Error (unknown command): 5n2/6P1/8/8/8/8/8/K6k"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), want), seen.end()) << want << "\n" << engine.output();
    // The game was not touched: the start position still has its 20 moves.
    sendAll({"e2e4", "undo", "undo", "ping 6"});
    seen.clear();
    ASSERT_TRUE(waitLine("pong 6", &seen));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "tellusererror cannot undo"), 1) << engine.output();
}

// Coordinate text ends in nothing or a promotion letter (usermove and bare moves).
TEST_F(WinboardBinary, MalformedCoordinateMovesAreIllegal) {
    sendAll({"protover 2", "setboard 5n2/6P1/8/8/8/8/8/K6k w - - 0 1", "force"});
    for (const char* text : {"usermove g7f8x", "usermove g7f8qq", "usermove g7f8k", "usermove a1a2q", "g7f8=q",
                             "g7f8x", "a1b1+"})
        ASSERT_TRUE(engine.send(text));
    ASSERT_TRUE(engine.send("ping 7"));
    std::vector<std::string> seen;
    ASSERT_TRUE(waitLine("pong 7", &seen));
    for (const char* want : {"Illegal move: g7f8x", "Illegal move: g7f8qq", "Illegal move: g7f8k",
                             "Illegal move: a1a2q", "Illegal move: g7f8=q", "Illegal move: a1b1+"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), want), seen.end()) << want << "\n" << engine.output();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "Illegal move: g7f8x"), 2);
    // Nothing was played: one take-back of a real move, then none.
    sendAll({"usermove g7f8N", "undo", "undo", "ping 8"});
    seen.clear();
    ASSERT_TRUE(waitLine("pong 8", &seen));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "tellusererror cannot undo"), 1) << engine.output();
    for (const auto& l : seen) EXPECT_NE(l.rfind("Illegal move", 0), 0u) << l;
}

// "?" the moment the engine's move arrives, with pondering on, then the
// predicted reply: the engine must answer every time (a stop that reached the
// ponder search queued after the move left it pondering on nothing, and the
// ponder hit then went unanswered). Bounded to a few seconds.
TEST_F(WinboardBinary, MoveNowAsTheMoveArrivesThenThePonderHit) {
    sendAll({"protover 2", "new", "hard", "post", "sd 2", "st 5"});
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    std::string user = "e2e4";
    int moves = 0;
    while (std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(engine.send("usermove " + user));
        std::vector<std::string> seen;
        std::string move;
        // The engine's move, or the result when the game is over.
        auto answer = [](const std::string& l) { return std::regex_match(l, MoveLine) || l.find(" {") != l.npos; };
        ASSERT_TRUE(engine.waitFor(answer, &move, 15000, &seen))
            << "no answer to " << user << " after " << moves << " moves\n" << engine.output();
        ASSERT_TRUE(engine.send("?"));
        ++moves;
        // The reply the engine expects: the second move of its last line.
        std::string expected;
        for (const auto& l : seen)
            if (std::regex_match(l, ThinkingLine)) {
                std::istringstream in(l);
                std::string w[6];
                for (auto& x : w) in >> x;
                if (w[4] == move.substr(5)) expected = w[5];
            }
        if (move.rfind("move ", 0) != 0 || expected.empty() || moves % 12 == 0) {
            sendAll({"new", "hard", "post", "sd 2", "st 5"});
            user = "e2e4";
            continue;
        }
        user = expected;
    }
    EXPECT_GT(moves, 3);
}

// egtpath opens the bitbases again; what it reports goes out as comment
// lines, and a directory that cannot be used leaves the engine playing.
TEST_F(WinboardBinary, EgtpathReportsInCommentsAndPlayOnGoes) {
    std::string missing = dir.file("no-bitbases");
    ASSERT_TRUE(engine.send("egtpath any " + missing));
    sendAll({"ping 7"});
    std::vector<std::string> seen;
    ASSERT_TRUE(waitLine("pong 7", &seen));
    seen.pop_back();
    ASSERT_FALSE(seen.empty());
    for (const auto& l : seen) EXPECT_EQ(l.rfind("# EGBB: ", 0), 0u) << l;
    sendAll({"new", "sd 2", "go"});
    EXPECT_TRUE(waitMatch(MoveLine));

    // The project's bitbases load as at start-up.
    const char* tables = std::getenv("TORVAN_EGBB_DIR");
    if (!tables || !*tables) GTEST_SKIP() << "no bitbases: set TORVAN_EGBB_DIR (./run-tests generates them)";
    sendAll({"force"});
    ASSERT_TRUE(engine.send(std::string("egtpath any ") + tables));
    EXPECT_TRUE(waitLine("# EGBB: loaded, maxmen=4, ram=4"));
}

}  // namespace
