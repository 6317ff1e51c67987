// The child-process harness that the end-to-end tests stand on, checked with
// /bin/cat and /bin/sh so that its faults are not mistaken for the engine's.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "support/matchgames.h"
#include "support/process.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts on the steady clock, so a change of the system time during a test cannot distort a limit.
// Fractions are cut off: 199.9 ms gives 199.
long long msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Running and not a zombie.
bool alive(pid_t pid) {
    // The kernel removes this file once the process has been reaped, so a failed read means that
    // it is gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The line reads "pid (name) state ...", and the name may itself hold spaces or brackets.
    // Searching from the right finds the bracket that closes it: in "42 (a) b) S 1" the state is
    // the S two places after the last one.
    size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
}

// The script travels as one argument, so it needs no quoting beyond C++'s own. A failed start is
// recorded but does not end the calling test, because ASSERT_ macros work only in functions
// returning void.
ChildProcess& startShell(ChildProcess& p, const std::string& script) {
    EXPECT_TRUE(p.start({"/bin/sh", "-c", script})) << p.error();
    return p;
}

TEST(Harness, CatEchoesLinesAndEndsWithItsInput) {
    ChildProcess cat;
    ASSERT_TRUE(cat.start({"/bin/cat"})) << cat.error();
    EXPECT_TRUE(cat.running());
    std::string line;
    // The empty text, the outer blanks and the tab show that lines arrive untrimmed, and that an
    // empty line is not taken for the end of output.
    for (const std::string text : {"hello", "", "  two  words\t", "% "}) {
        ASSERT_TRUE(cat.send(text));
        ASSERT_TRUE(cat.readLine(line, 5000)) << "no echo of '" << text << "'";
        EXPECT_EQ(line, text);
    }
    cat.closeStdin();
    // With its input closed cat exits, so this read fails at the end of the output and should not
    // need its five seconds.
    EXPECT_FALSE(cat.readLine(line, 5000)) << "unexpected output: " << line;
    EXPECT_EQ(cat.wait(5000), 0);
    EXPECT_FALSE(cat.running());
    EXPECT_FALSE(cat.send("late")) << "a write after the child ended must fail, not kill us";
}

// More than a pipe holds in both directions at once: send() must keep
// draining the child's output or both sides block forever.
TEST(Harness, LargeEchoDoesNotDeadlock) {
    ChildProcess cat;
    ASSERT_TRUE(cat.start({"/bin/cat"}));
    std::string block;
    for (int i = 0; i < 20000; ++i) block += "line " + std::to_string(i) + " ....................\n";
    // A Linux pipe holds 65536 bytes by default. 262144 is more than the pipes to and from cat
    // take together, so the block cannot be sent unless echoed text is stored meanwhile.
    ASSERT_GT(block.size(), 256u * 1024);
    ASSERT_TRUE(cat.sendRaw(block));
    std::string line;
    for (int i = 0; i < 20000; ++i) {
        ASSERT_TRUE(cat.readLine(line, 5000)) << "at line " << i;
        ASSERT_EQ(line, "line " + std::to_string(i) + " ....................");
    }
    cat.closeStdin();
    EXPECT_EQ(cat.wait(5000), 0);
}

TEST(Harness, ExitStatusAndSignals) {
    // A normal exit gives its own code, and death by a signal gives 128 plus its number, as shells
    // report it: 137 for KILL, 143 for TERM. "$$" is the shell itself, so the harness sees the
    // signal directly.
    const struct {
        const char* script;
        int status;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -9 $$", 128 + 9},
        {"kill -TERM $$", 128 + 15},
    };
    for (const auto& c : cases) {
        ChildProcess sh;
        startShell(sh, c.script);
        EXPECT_EQ(sh.wait(5000), c.status) << c.script;
        // The process is already reaped and cannot be waited for again, so the answer must come
        // from the stored status, even with no time allowed.
        EXPECT_EQ(sh.wait(0), c.status) << "status is kept after the first wait";
    }
}

TEST(Harness, StdoutAndStderrAreSeparate) {
    ChildProcess sh;
    startShell(sh, "echo out1; echo err1 >&2; echo out2; echo err2 >&2; exit 4");
    std::string line;
    ASSERT_TRUE(sh.readLine(line, 5000));
    EXPECT_EQ(line, "out1");
    ASSERT_TRUE(sh.readLine(line, 5000));
    EXPECT_EQ(line, "out2");
    EXPECT_EQ(sh.wait(5000), 4);
    // Read after wait(), when the shell can write no more. output() below still holds the lines
    // that readLine() has handed out.
    EXPECT_EQ(sh.stderrText(), "err1\nerr2\n");
    EXPECT_EQ(sh.output(), "out1\nout2\n");
}

TEST(Harness, UnterminatedOutput) {
    ChildProcess sh;
    // The shell's "read" blocks until the test answers, which keeps the prompt unterminated for as
    // long as needed. "%%" prints a single percent sign.
    startShell(sh, "printf 'a\\nb\\n%% '; read x; printf 'got %s\\nlast' \"$x\"");
    ASSERT_TRUE(sh.waitForText("% ", 5000)) << "a prompt without a line-feed";
    // waitForText() consumes everything up to and including the match, here "a", "b" and the
    // prompt.
    EXPECT_EQ(sh.unread(), "");
    ASSERT_TRUE(sh.send("it"));
    std::string line;
    ASSERT_TRUE(sh.readLine(line, 5000));
    EXPECT_EQ(line, "got it");
    ASSERT_TRUE(sh.readLine(line, 5000)) << "the last piece without a line-feed is a line";
    EXPECT_EQ(line, "last");
    EXPECT_FALSE(sh.readLine(line, 1000));
    EXPECT_EQ(sh.wait(5000), 0);
    // The full record includes text skipped by waitForText(), but not the "it" that was sent, and
    // adds no line-feed at the end.
    EXPECT_EQ(sh.output(), "a\nb\n% got it\nlast");
}

TEST(Harness, WaitForCollectsSeenLines) {
    ChildProcess sh;
    startShell(sh, "echo one; echo two; echo three; echo four");
    std::string matched;
    std::vector<std::string> seen;
    // rfind with position 0 tests for a prefix: "two" fails, "three" matches. The matching line is
    // collected too, and "four" stays unread for the next call.
    ASSERT_TRUE(sh.waitFor([](const std::string& l) { return l.rfind("th", 0) == 0; }, &matched, 5000,
                           &seen));
    EXPECT_EQ(matched, "three");
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_FALSE(sh.waitFor([](const std::string& l) { return l == "five"; }, nullptr, 5000, &seen))
        << "the output ends before a match";
    EXPECT_EQ(seen.back(), "four");
}

TEST(Harness, TimeoutsReturnAndKill) {
    ChildProcess sh;
    startShell(sh, "echo started; sleep 30");
    std::string line;
    ASSERT_TRUE(sh.readLine(line, 5000));
    auto t = Clock::now();
    EXPECT_FALSE(sh.readLine(line, 200));
    EXPECT_FALSE(sh.waitForText("never", 200));
    // The predicate accepts any line, so a false result means that none came.
    EXPECT_FALSE(sh.waitFor([](const std::string&) { return true; }, nullptr, 200));
    // -1 cannot be mistaken for an exit status, as those run from 0 to 255.
    EXPECT_EQ(sh.wait(200), -1) << "time-out";
    // The four time-outs add up to about 800 ms. The bound leaves room for a slow machine, yet is
    // far below the 30 seconds a call would take if it waited for the sleep.
    EXPECT_LT(msSince(t), 5000);
    EXPECT_FALSE(sh.running()) << "killed after the time-out";
}

TEST(Harness, DestructionKillsTheProcessGroup) {
    pid_t child, grandchild;
    {
        ChildProcess sh;
        // "$!" is the process number of the background sleep, and "wait" keeps the shell alive as
        // its parent until the block ends.
        startShell(sh, "sleep 30 & echo $!; wait");
        std::string line;
        ASSERT_TRUE(sh.readLine(line, 5000));
        child = sh.pid();
        grandchild = pid_t(std::stoi(line));
        // Without this check, a sleep that never ran would pass the test below.
        EXPECT_TRUE(alive(grandchild));
    }
    // Checked without polling: the child must be dead by the time the destructor returns.
    EXPECT_FALSE(alive(child));
    // The grandchild was reparented; a zombie waiting for its new parent counts as gone.
    auto t = Clock::now();
    while (alive(grandchild) && msSince(t) < 5000) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(alive(grandchild)) << "grandchild survived";
}

TEST(Harness, WorkdirAndEnvironment) {
    // Declared before the child, so it is destroyed after it and the directory outlives the
    // process working there.
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(dir.write("probe.txt", "inside\n"));
    ChildProcess sh;
    // The relative name is found only if the child starts in the directory. The blank in the
    // second value shows that entries are not split.
    ASSERT_TRUE(sh.start({"/bin/sh", "-c", "cat probe.txt; echo \"$HARNESS_A|$HARNESS_B\""}, dir.path(),
                         {"HARNESS_A=1", "HARNESS_B=two words"}));
    std::string line;
    ASSERT_TRUE(sh.readLine(line, 5000));
    EXPECT_EQ(line, "inside");
    ASSERT_TRUE(sh.readLine(line, 5000));
    EXPECT_EQ(line, "1|two words");
    EXPECT_EQ(sh.wait(5000), 0);

    // An extra entry replaces an inherited one.
    setenv("HARNESS_C", "inherited", 1);
    ChildProcess sh2;
    ASSERT_TRUE(sh2.start({"sh", "-c", "echo $HARNESS_C"}, "", {"HARNESS_C=replaced"}));
    ASSERT_TRUE(sh2.readLine(line, 5000));
    EXPECT_EQ(line, "replaced");
    unsetenv("HARNESS_C");
}

TEST(Harness, StartFailures) {
    // Paths that are missing for sure: names inside a scratch directory of our own.
    TempDir scratch;
    ASSERT_TRUE(scratch.ok());
    // file() is used only to form a path here; nothing is created at it.
    const std::string missingProgram = scratch.file("missing/program");
    const std::string missingDir = scratch.file("missing-dir");
    ChildProcess p;
    // A program that cannot be executed must make start() itself fail with the system's error
    // text, not look like a child that started and exited.
    EXPECT_FALSE(p.start({missingProgram}));
    EXPECT_NE(p.error().find("No such file"), std::string::npos) << p.error();
    EXPECT_FALSE(p.start({"/bin/cat"}, missingDir));
    EXPECT_NE(p.error().find("No such file"), std::string::npos) << p.error();
    EXPECT_FALSE(p.start({}));
    EXPECT_FALSE(p.running());
    // Without a child, wait() gives the same -1 as a time-out.
    EXPECT_EQ(p.wait(100), -1);
    // The object is reusable after a failure.
    ASSERT_TRUE(p.start({"/bin/sh", "-c", "exit 7"}));
    EXPECT_EQ(p.wait(5000), 7);
}

// The rule the match tests judge games by: a real result passes at any
// length; a fault, or no result, fails.
TEST(Harness, MatchGamesPassOnAnyRealResult) {
    // White makes four moves and Black three, hence 7 plies. Scores and "book" in braces are not
    // moves, and the last comment before the result is the one kept.
    const std::string quickMate =
        "[Event \"m\"]\n[White \"torvan-0.5c\"]\n[Black \"Fairy-Max 5.0b\"]\n[Result \"1-0\"]\n\n"
        "1. e4 {+0.20/8} e5 2. Bc4 {book} Nc6 3. Qh5 Nf6 4. Qxf7#\n{Xboard adjudication: Checkmate} 1-0\n\n";
    // Two games in one text check that the reader splits them at the right place.
    auto games = matchgames::readGames(quickMate + quickMate);
    ASSERT_EQ(games.size(), 2u);
    EXPECT_EQ(games[0].plies, 7);
    EXPECT_EQ(games[0].engineMoves("torvan"), 4);
    EXPECT_EQ(games[0].comment, "Xboard adjudication: Checkmate");
    EXPECT_EQ(matchgames::endingFault(games[1]), "");

    // The same result appears with passing and failing comments, so the score alone cannot decide.
    // An unfinished "*" fails, and so does a win without a stated reason.
    const struct {
        const char* result;
        const char* comment;
        bool passes;
    } cases[] = {
        {"1-0", "White mates", true},
        {"0-1", "White resigns", true},
        {"1/2-1/2", "Draw by repetition", true},
        {"1/2-1/2", "Xboard adjudication: 50-move rule", true},
        {"1/2-1/2", "Insufficient mating material", true},
        {"1/2-1/2", "Xboard adjudication: Stalemate", true},
        {"0-1", "White wins on time", false},
        {"1-0", "Black forfeits on time", false},
        {"0-1", "Xboard: Forfeit due to invalid move: e1g3 (e1g3) res=0", false},
        {"1-0", "False illegal-move claim", false},
        {"0-1", "White's connection lost (disconnect)", false},
        {"1-0", "Black's engine crashed", false},
        {"*", "xboard exit", false},
        {"*", "", false},
        {"1-0", "", false},
    };
    for (const auto& c : cases) {
        matchgames::Game g;
        g.result = c.result;
        g.comment = c.comment;
        // One fixed length for all cases, so only the result and the comment vary.
        g.plies = 9;
        EXPECT_EQ(matchgames::endingFault(g).empty(), c.passes) << c.result << " {" << c.comment << "}";
    }
}

TEST(Harness, BinaryPathIsKnown) {
    EXPECT_FALSE(torvanBinary().empty()) << "set TORVAN_BINARY or build through CMake";
}

}  // namespace
