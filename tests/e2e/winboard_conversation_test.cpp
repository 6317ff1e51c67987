// The engine binary in WinBoard mode, through its pipes: the handshake, a
// short game, clocks, thinking output, game ends, refusals and quit.
#include <gtest/gtest.h>

#include <regex>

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
        "feature analyze=1",    "feature variants=\"normal\"", "feature colors=0", "feature ics=1",
        "feature name=1",       "feature pause=0",    "feature smp=1",      "feature memory=1",
        "feature egt=0",        "feature time=1",     "feature sigint=0",   "feature done=1",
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
}

}  // namespace
