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

}  // namespace
