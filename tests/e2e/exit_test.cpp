// The process ends cleanly whatever is running: a WinBoard game that ponders
// on after the engine's move, at end of input and on "q"; and a line the UCI
// front-end does not know leaves its search running.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/process.h"

namespace {

int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

TEST(Exit, WhilePonderingAfterTheEnginesMove) {
    for (const char* last : {"", "q\n", "quit\n"}) {
        TempDir dir;
        ChildProcess p;
        ASSERT_TRUE(p.start({torvanBinary()}, dir.path()));
        p.sendRaw("xboard\nprotover 2\nnew\nhard\nlevel 0 0:10 0\ngo\n");
        std::string move;
        ASSERT_TRUE(p.waitFor([](const std::string& l) { return l.rfind("move ", 0) == 0; }, &move, 30000))
            << p.output();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the ponder search is under way
        p.sendRaw(last);
        p.closeStdin();
        EXPECT_EQ(p.wait(30000), 0) << "ending with '" << last << "'\n" << p.stderrText();
        EXPECT_EQ(p.stderrText().find("Sanitizer"), std::string::npos) << p.stderrText();
    }
}

TEST(Exit, UnknownUciLineKeepsTheSearchRunning) {
    TempDir dir;
    ChildProcess p;
    ASSERT_TRUE(p.start({torvanBinary()}, dir.path()));
    p.send("uci");
    ASSERT_TRUE(p.waitForText("uciok", 30000));
    p.send("position startpos");
    p.send("go infinite");
    p.send("hello");
    p.send("isready");
    ASSERT_TRUE(p.waitForText("readyok", 30000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(countOf(p.output(), "bestmove"), 0) << "an unknown line must not end the search\n" << p.output();
    p.send("stop");
    std::string line;
    ASSERT_TRUE(p.waitFor([](const std::string& l) { return l.rfind("bestmove ", 0) == 0; }, &line, 30000));
    p.send("quit");
    EXPECT_EQ(p.wait(30000), 0);
    EXPECT_EQ(countOf(p.output(), "bestmove"), 1) << p.output();
}

// Quit, q and end of input in the middle of an eight-thread search: every
// thread stops and the process exits with status 0, round after round.
TEST(Exit, DuringAnEightThreadSearch) {
    TempDir dir;
    ASSERT_TRUE(dir.write("torvan.ini", "search.nthreads=8\ntt.cachemb=1\n"));
    const char* endings[] = {"quit\n", "q\n", ""};
    for (int i = 0; i < 200; ++i) {
        const char* last = endings[i % 3];
        ChildProcess p;
        ASSERT_TRUE(p.start({torvanBinary()}, dir.path()));
        p.sendRaw(i % 2 ? "uci\nposition startpos moves e2e4\ngo infinite\n" : "uci\nposition startpos\ngo depth 40\n");
        if (i % 4 == 0) {
            ASSERT_TRUE(p.waitForText("info depth 2", 30000)) << p.output();
        }
        p.sendRaw(last);
        p.closeStdin();
        ASSERT_EQ(p.wait(30000), 0) << "round " << i << " ending with '" << last << "'\n" << p.stderrText();
        ASSERT_EQ(p.stderrText().find("Sanitizer"), std::string::npos) << p.stderrText();
        ASSERT_LE(countOf(p.output(), "bestmove"), 1) << p.output();
    }
}

}  // namespace
