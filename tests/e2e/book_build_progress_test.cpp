// The build's progress: on a terminal (the engine run under script(1), which
// gives it a pseudo-terminal) one line of games read, rate and runs written,
// rewritten in place and taken away before the report goes on, with no dots;
// into a pipe the dot of every 1000 games and no progress line. Both on one
// thread and on several.
#include <gtest/gtest.h>

#include <string>

#include "support/console.h"
#include "support/process.h"
#include "support/testdata.h"

namespace {

const char* const OpenCriteria =
    "book.build.minelo=0\nbook.build.maxelodelta=0\nbook.build.minply=1\nbook.build.mingames=1\n"
    "book.build.minquality=0\nbook.build.minscorew=0\nbook.build.minscoreb=0\nbook.build.keeppct=100\n";

std::string fixture(int games) {
    std::string pgn;
    for (int i = 0; i < games; ++i)
        pgn += "[Result \"1-0\"]\n\n1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6 1-0\n\n";
    return pgn;
}

TEST(BookBuildProgress, ALineOnATerminalDotsElsewhere) {
    const std::string script = testdata::peerPath("script");
    if (script.empty()) GTEST_SKIP() << "script (util-linux) is missing";
    for (const char* threads : {"1", "3"}) {
        SCOPED_TRACE(std::string("threads ") + threads);
        TempDir dir;
        // The last game has an illegal move: its messages come whole.
        ASSERT_TRUE(dir.write("games.pgn", fixture(2600) + "[Result \"1-0\"]\n\n1. e4 e5 2. Ke3 Nc6 1-0\n"));
        ASSERT_TRUE(dir.write("torvan.ini", std::string(OpenCriteria) + "book.build.threads=" + threads + "\n"));
        const std::string input = "buildbook games.pgn\nq\n";

        ConsoleRun piped = runConsole(dir, input);
        EXPECT_TRUE(has(piped.out, "processing.....\n   +---+")) << piped.out;
        EXPECT_FALSE(has(piped.out, "games read,")) << piped.out;

        ChildProcess p;
        ASSERT_TRUE(p.start({script, "-qec", torvanBinary(), "/dev/null"}, dir.path())) << p.error();
        p.sendRaw(input);
        p.closeStdin();
        EXPECT_EQ(p.wait(120000), 0);
        const std::string out = p.output();
        EXPECT_TRUE(has(out, " games read, ")) << out;
        EXPECT_TRUE(has(out, " games/s, 0 runs written")) << out;
        EXPECT_TRUE(has(out, "illegal move: Ke3\r\n-->error in line 10403, game 2600\r\n")) << out;
        EXPECT_TRUE(has(piped.out, "illegal move: Ke3\n-->error in line 10403, game 2600\n")) << piped.out;
        // The line is taken away before the figures, and the dots are gone.
        size_t figures = out.find("games.read  =    2601");
        ASSERT_NE(figures, std::string::npos) << out;
        EXPECT_NE(out.rfind("\r\033[K", figures), std::string::npos) << out;
        EXPECT_FALSE(has(out, "processing...\r\n\r\n")) << out;
        EXPECT_FALSE(has(out, "processing....")) << out;
    }
}

}  // namespace
