// The console by its texts: each case feeds a few lines to the engine in
// console mode (fresh working directory) and looks for the exact output.
#include <gtest/gtest.h>

#include <algorithm>

#include <regex>
#include <sstream>

#include "support/process.h"
#include "support/threads.h"

namespace {

struct Result {
    int status = -1;
    std::string out, err;
};

Result console(const std::string& input, const std::string& ini = "") {
    TempDir dir;
    if (!ini.empty() && !dir.write("torvan.ini", ini)) ADD_FAILURE() << "cannot write torvan.ini";
    ChildProcess p;
    Result r;
    if (!p.start({torvanBinary()}, dir.path())) {
        ADD_FAILURE() << p.error();
        return r;
    }
    p.sendRaw(input);
    p.closeStdin();
    r.status = p.wait(120000);
    r.out = p.output();
    r.err = p.stderrText();
    return r;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

TEST(Console, SearchWithDepthLimitPrintsIterationsAndReport) {
    Result r = console("md 4\ng\nq\n", "search.nthreads=1\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, "eval=6\n")) << r.out;
    for (int d = 1; d <= 4; ++d) EXPECT_TRUE(has(r.out, "  [" + std::to_string(d) + "/")) << d << "\n" << r.out;
    EXPECT_FALSE(has(r.out, "  [5/")) << r.out;
    std::regex iteration(R"(  \[4/\d+\] +\d+\.\d{3} +\d+[ kmg] +-?\d+  ok/\d+\.\d)");
    EXPECT_TRUE(std::regex_search(r.out, iteration)) << r.out;
    for (const char* line : {"nodes  : i=", "inodes : pv=", "tt     : probes=", "order  : 1stpv=", "killers: ",
                             "null   : ", "iid    : ", "reduce :  tries=", "smp    : splits=", "master :"})
        EXPECT_TRUE(has(r.out, line)) << line;
    EXPECT_FALSE(has(r.out, "slave")) << "one thread";
}

// With four threads (or as many as the processors allow) the report has a
// line for each: the master and the slaves.
TEST(Console, ReportHasALinePerThread) {
    const int n = std::min(4, allowedProcessors());
    if (n < 2) GTEST_SKIP() << "one processor: one search thread";
    Result r = console("md 6\ng\nq\n", "search.nthreads=" + std::to_string(n) + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, "--using parallel search with " + std::to_string(n) + " threads\n")) << r.out;
    EXPECT_TRUE(has(r.out, "  [6/")) << r.out;
    EXPECT_EQ(countOf(r.out, "master :"), 1) << r.out;
    for (int i = 1; i < n; ++i) {
        std::string line = "slave" + std::to_string(i) + " :";
        EXPECT_EQ(countOf(r.out, line), 1) << line << "\n" << r.out;
    }
    EXPECT_FALSE(has(r.out, "slave" + std::to_string(n) + " :")) << r.out;
}

TEST(Console, SettingsAndTimeLevels) {
    Result r = console("set\nset book 0\nset\nset foo 1\nmt 60\nmt 60 40 2\nmd x\nmd 3\n");
    EXPECT_TRUE(has(r.out, "async  =0\nbook   =1\ncleartt=1\nthreads=")) << r.out;
    EXPECT_TRUE(has(r.out, "book   =0\n")) << r.out;
    EXPECT_TRUE(has(r.out, "set: unknown parameter: foo\n")) << r.out;
    EXPECT_TRUE(has(r.out, "millis=60000\n  easy=60000\n  next=60000\n  hi  =60000\n  lo  =60000\n")) << r.out;
    EXPECT_TRUE(has(r.out, "illegal arg: x\n")) << r.out;
    // 60 s for 40 moves with 2 s increment: nominal 1.5*60000/41 + 2000 = 4195
    EXPECT_TRUE(has(r.out, "millis=4195\n")) << r.out;
}

TEST(Console, MovesDivideAndPerft) {
    Result r = console("moves\ndivide 1\ndivide x\nperft 3\nperft x\n");
    EXPECT_TRUE(has(r.out, "#moves = 20\n")) << r.out;
    EXPECT_EQ(countOf(r.out, "----divide---\n"), 2);
    EXPECT_EQ(countOf(r.out, "total            20\n"), 2) << "divide x runs divide 1";
    EXPECT_TRUE(has(r.out, "perft 1=        20\n")) << r.out;
    EXPECT_TRUE(has(r.out, "perft 3=      8902\n")) << r.out;
    EXPECT_TRUE(has(r.out, "illegal arg: x\n")) << r.out;
    std::regex timing(R"( {22}\d+ ops in \d+\.\d{3} seconds  ops/ms= *\d+,  ticks/op=    0)");
    EXPECT_TRUE(std::regex_search(r.out, timing)) << r.out;
}

TEST(Console, MoveLinesFensAndErrors) {
    Result r = console("1. e4 e5 2. Nf3 Nc6 10. Bb5\n1.e4\nNz3\nNf9\nhello\n8/8/8/4k3/8/8/8/4K3 w - -\nfen\nfen 8/8/8/8/8/8/8/8 w - -\n");
    EXPECT_TRUE(has(r.out, "   3. f1b5   ...") || has(r.out, "   3. f1b5")) << r.out;
    EXPECT_TRUE(has(r.out, "r1bqkbnr/pppp1ppp/2n5/1B2p3/4P3/5N2/PPPP1PPP/RNBQK2R b KQkq - 3 5")) << r.out;
    EXPECT_TRUE(has(r.out, "illegal char in move 1.e4: 46\ninvalid move: 1.e4\nno such command: 1.e4\n")) << r.out;
    EXPECT_TRUE(has(r.out, "invalid move: Nz3\nno such command: Nz3\n")) << r.out;
    EXPECT_TRUE(has(r.out, "no such command: Nf9\n")) << r.out;
    EXPECT_FALSE(has(r.out, "invalid move: Nf9")) << r.out;
    EXPECT_TRUE(has(r.out, "no such command: hello\n")) << r.out;
    EXPECT_TRUE(has(r.out, "8/8/8/4k3/8/8/8/4K3 w - - 0 0\n")) << r.out;
    EXPECT_TRUE(has(r.out, "fen is required\n")) << r.out;
    EXPECT_TRUE(has(r.out, "setfen failed\n")) << r.out;
    // The refused FEN leaves the kings where they were.
    EXPECT_EQ(countOf(r.out, "8/8/8/4k3/8/8/8/4K3 w - - 0 0\n"), 2) << r.out;
}

TEST(Console, HelpText) {
    Result r = console("help\n");
    EXPECT_TRUE(has(r.out, "help\n--------------------------------------------------------\n"
                           "[p]<sq>         move piece p to square sq\n")) << r.out;
    EXPECT_TRUE(has(r.out, "q(uit)          exit\n--------------------------------------------------------\n\n"));
    EXPECT_TRUE(has(r.out, "% ")) << "the prompt";
}

TEST(Console, AfterACheckOnlyRepliesAreListed) {
    Result r = console("e4 e5 Qh5 Nc6 Bc4 Nf6 Qxf7\nmoves\n");
    EXPECT_TRUE(has(r.out, "#moves = 0\n")) << r.out;
    Result check = console("e4 f5 Qh5\nmoves\n");
    EXPECT_TRUE(has(check.out, "#moves = 1\n")) << check.out;
}

}  // namespace
