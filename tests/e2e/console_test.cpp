// The console by its texts: each case feeds a few lines to the engine in
// console mode (fresh working directory) and looks for the exact output.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "support/console.h"
#include "support/process.h"
#include "support/threads.h"

namespace {

using Result = ConsoleRun;

// Runs the console in `dir` (a fresh directory when none is given).
Result console(const std::string& input, const TempDir* where = nullptr) {
    // Constructed on every call, even when the caller passes its own directory, and it stays alive
    // until the run is over. The result holds the output, so a test can check it after this
    // directory's lifetime has ended.
    TempDir fresh;
    return runConsole(where ? *where : fresh, input);
}

TEST(Console, SearchWithDepthLimitPrintsIterationsAndReport) {
    TempDir dir;
    // One search thread is forced here so that the check at the end for the absence of any slave
    // line holds on a machine with many processors.
    ASSERT_TRUE(dir.write("torvan.ini", "search.nthreads=1\n"));
    Result r = console("md 4\ng\nq\n", &dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, "eval=6\n")) << r.out;
    for (int d = 1; d <= 4; ++d) EXPECT_TRUE(has(r.out, "  [" + std::to_string(d) + "/")) << d << "\n" << r.out;
    EXPECT_FALSE(has(r.out, "  [5/")) << r.out;
    // Only the layout is fixed, because times and counts differ from run to run. A line such as "
    // [4/9] 0.012 850k 6  ok/1.5" matches: three decimals in the time, one unit character or a
    // space after the count, and an optional minus on the score.
    std::regex iteration(R"(  \[4/\d+\] +\d+\.\d{3} +\d+[ kmg] +-?\d+  ok/\d+\.\d)");
    EXPECT_TRUE(std::regex_search(r.out, iteration)) << r.out;
    for (const char* line : {"nodes  : i=", "inodes : pv=", "tt     : probes=", "order  : 1stpv=", "killers: ",
                             "null   : ", "iid    : ", "reduce :  tries=", "smp    : splits=", "master :"})
        EXPECT_TRUE(has(r.out, line)) << line;
    EXPECT_FALSE(has(r.out, "slave")) << "one thread";
}

// A rate of nothing counted (no split on one thread, no node at all in a
// mated position, a search too short to time) is 0.00%, never nan or inf.
TEST(Console, ReportRatesOfNothingCountedAreZero) {
    const struct {
        const char* name;
        std::string input;
    } cases[] = {
        {"one thread, depth 3", "md 3\ng\n"},
        {"one thread, depth 1", "md 1\ng\n"},
        {"mated, nothing to search", "fen 7k/5Q2/6K1/8/8/8/8/8 b - - 0 1\nmd 2\ng\n"},
        {"stalemate", "fen 7k/5Q2/5K2/8/8/8/8/8 b - - 0 1\nmd 2\ng\n"},
    };
    TempDir dir;
    ASSERT_TRUE(dir.write("torvan.ini", "search.nthreads=1\n"));
    const std::regex rate(R"(([=:]) *([^ ,=:]*)%)");
    for (const auto& c : cases) {
        Result r = console(c.input + "q\n", &dir);
        SCOPED_TRACE(std::string(c.name) + "\n" + r.out);
        EXPECT_EQ(r.status, 0);
        size_t from = r.out.find("nodes  : i="), to = r.out.find("master :", from);
        ASSERT_NE(to, std::string::npos);
        std::string report = r.out.substr(from, r.out.find('\n', to) - from);
        EXPECT_TRUE(has(report, "smp    : splits=0 , fail= 0.00%\n"));
        int rates = 0;
        for (auto m = std::sregex_iterator(report.begin(), report.end(), rate); m != std::sregex_iterator(); ++m) {
            ++rates;
            EXPECT_TRUE(std::regex_match((*m)[2].str(), std::regex(R"(\d+\.\d\d)"))) << (*m)[0];
        }
        EXPECT_EQ(rates, 24) << "every rate of the report checked";
    }
}

// With four threads (or as many as the processors allow) the report has a
// line for each: the master and the slaves.
TEST(Console, ReportHasALinePerThread) {
    // Capped at the processors this process may use, so the expected count stays reachable: with
    // two processors n is 2, and the loop below looks for slave1 alone.
    const int n = std::min(4, allowedProcessors());
    if (n < 2) GTEST_SKIP() << "one processor: one search thread";
    TempDir dir;
    ASSERT_TRUE(dir.write("torvan.ini", "search.nthreads=" + std::to_string(n) + "\n"));
    Result r = console("md 6\ng\nq\n", &dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, "--using parallel search with " + std::to_string(n) + " threads\n")) << r.out;
    EXPECT_TRUE(has(r.out, "  [6/")) << r.out;
    EXPECT_EQ(countOf(r.out, "master :"), 1) << r.out;
    // The master is one of the n threads, so the slaves are numbered 1 to n-1. For n = 4 that is
    // slave1 to slave3, each exactly once, and slave4 must not appear. The " :" suffix keeps
    // slave1 from matching a longer number.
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
    // 60 s for 40 moves with 2 s increment, less the 60 ms reserve every
    // clock keeps: nominal 1.5*59940/41 + 2000 = 4192
    EXPECT_TRUE(has(r.out, "millis=4192\n")) << r.out;
}

// "set chess960 1": Chess960 FENs set up, counted, played (O-O and the king
// taking its rook) and searched; the switch shows in the listing.
TEST(Console, Chess960SetUpCountedPlayedAndSearched) {
    Result r = console(
        "set\nset chess960 1\nset\nfen nnrbkrbq/pppppppp/8/8/8/8/PPPPPPPP/NNRBKRBQ w FCfc - 0 1\nperft 3\n"
        "divide 2\nf2f3 f7f6 g1f2 g8f7 O-O\n\nmd 3\ng\ne8f8\n\nset chess960 0\n\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_search(r.out, std::regex("threads=\\d+\nchess960=0\n"))) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("threads=\\d+\nchess960=1\n"))) << r.out;
    EXPECT_TRUE(has(r.out, "nnrbkrbq/pppppppp/8/8/8/8/PPPPPPPP/NNRBKRBQ w KQkq - 0 0\n")) << r.out;
    EXPECT_TRUE(has(r.out, "perft 3=      7670\n")) << r.out;
    EXPECT_TRUE(has(r.out, "total           361\n")) << r.out;
    EXPECT_TRUE(has(r.out, "nnrbkr1q/pppppbpp/5p2/8/8/5P2/PPPPPBPP/NNRB1RKQ b kq - 3 5\n")) << r.out;
    EXPECT_TRUE(has(r.out, "  [3/")) << r.out;
    EXPECT_TRUE(has(r.out, "nnrb1rkq/pppppbpp/5p2/8/8/5P2/PPPPPBPP/NNRB1RKQ w - - 4 6\n")) << r.out;
    EXPECT_FALSE(has(r.out, "invalid move")) << r.out;
}

TEST(Console, MovesDivideAndPerft) {
    Result r = console("moves\ndivide 1\ndivide x\nperft 3\nperft x\n");
    EXPECT_TRUE(has(r.out, "#moves = 20\n")) << r.out;
    EXPECT_EQ(countOf(r.out, "----divide---\n"), 2);
    EXPECT_EQ(countOf(r.out, "total            20\n"), 2) << "divide x runs divide 1";
    EXPECT_TRUE(has(r.out, "perft 1=        20\n")) << r.out;
    EXPECT_TRUE(has(r.out, "perft 3=      8902\n")) << r.out;
    EXPECT_TRUE(has(r.out, "illegal arg: x\n")) << r.out;
    // The timings vary and are matched by shape, but the tick figure is a literal 0.
    std::regex timing(R"( {22}\d+ ops in \d+\.\d{3} seconds  ops/ms= *\d+,  ticks/op=    0)");
    EXPECT_TRUE(std::regex_search(r.out, timing)) << r.out;
}

// A count deeper than the move history can hold from the position is
// refused before it starts, as are negative depths and depths beyond an int.
TEST(Console, PerftAndDivideRefuseDepthsTheHistoryCannotHold) {
    // Setting a FEN starts the history afresh, so all 1024 plies are free and 1025 is the first
    // depth refused. Two moves played from the start leave 1022, so 1023 is refused there.
    const std::string kings = "fen 8/8/8/4k3/8/8/4K3/8 w - - 0 1\n";
    std::string longGame;  // 1000 plies; the console re-bases the history to 618 entries
    // Each round takes both knights out and back, so 250 rounds give 1000 plies and end in the
    // starting position. With 618 entries kept, 1024 - 618 = 406 plies remain, which makes 407 the
    // smallest depth refused.
    for (int i = 0; i < 250; ++i) longGame += (i ? " " : "") + std::string("g1f3 g8f6 f3g1 f6g8");
    longGame += "\n";
    // The last cases guard against narrowing to a 32-bit int: 4294967297 is 2^32 + 1 and would
    // become a harmless-looking 1, while -2147483649 would wrap to a large positive depth. The
    // message must therefore repeat the number as typed.
    const struct {
        const char* name;
        std::string input;
        std::string message;
    } cases[] = {
        {"divide 1025", kings + "divide 1025\n", "depth 1025 is too deep: the move history holds 1024 more plies from this position\n"},
        {"perft 1025", kings + "perft 1025\n", "depth 1025 is too deep: the move history holds 1024 more plies from this position\n"},
        {"two moves, divide 1023", "e2e4 e7e5\ndivide 1023\n",
         "depth 1023 is too deep: the move history holds 1022 more plies from this position\n"},
        {"1000 plies, divide 410", longGame + "divide 410\n", "depth 410 is too deep: the move history holds 406 more plies"},
        {"1000 plies, perft 407", longGame + "perft 407\n", "depth 407 is too deep: the move history holds 406 more plies"},
        {"perft 99999999999", kings + "perft 99999999999\n", "depth 99999999999 is too deep"},
        {"divide 4294967297", kings + "divide 4294967297\n", "depth 4294967297 is too deep"},
        {"perft -2147483649", kings + "perft -2147483649\n", "illegal depth: -2147483649 (a depth is not negative)\n"},
        {"divide -1", kings + "divide -1\n", "illegal depth: -1 (a depth is not negative)\n"},
        {"perft -1", kings + "perft -1\n", "illegal depth: -1 (a depth is not negative)\n"},
    };
    for (const auto& c : cases) {
        // Each case gets its own process, and the appended "moves" shows that the console still
        // answers after the refusal.
        Result r = console(c.input + "moves\n");
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_TRUE(has(r.out, c.message)) << c.name << "\n" << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
        // Neither the divide heading nor a perft result line may appear, which shows that the
        // refusal comes before any counting.
        EXPECT_FALSE(has(r.out, "----divide---")) << c.name;
        EXPECT_FALSE(std::regex_search(r.out, std::regex("perft -?[0-9]"))) << c.name;
        EXPECT_TRUE(has(r.out, "#moves = ")) << "the console goes on after " << c.name;
        // Undefined-behaviour reports go to stderr and need not change the exit status, so the
        // status check above is not enough in a sanitizer build.
        for (const char* report : {"runtime error:", "AddressSanitizer"}) EXPECT_FALSE(has(r.err, report)) << r.err;
    }
    // Shallow counts still run after the long game.
    Result r = console(longGame + "divide 2\nperft 0\n");
    // The long game ends in the starting position, where two plies give 20 * 20 = 400. Depth 0 is
    // accepted too, since only negative depths are illegal.
    EXPECT_TRUE(has(r.out, "total           400\n")) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    EXPECT_TRUE(has(r.out, "perft 0\n"));
}

// The FEN's half-move clock is kept: the console's FEN shows it, counts on
// with reversible moves and starts again after a capture or a pawn move.
TEST(Console, FenKeepsTheHalfMoveClock) {
    Result r = console("fen 7k/8/8/8/8/6q1/8/K7 w - - 37 120\na1b1\n"
                       "fen 4k3/8/8/8/8/8/4P3/4K3 w - - 12 40\ne2e4\n"
                       "fen 4k3/8/8/8/8/8/4P3/4K3 w - - 12 40\ne1d1 e8e7\n"
                       "fen 4k3/8/8/8/8/8/8/3rK3 w - - 55 40\ne1d1\n");
    // The last field counts the plies played since the position was set, not the FEN's move
    // number: 120 is shown as 0, then 1 after a1b1. The clock goes 37 to 38 and, over two king
    // moves, 12 to 14; e2e4 and the rook capture on d1 reset it to 0.
    for (const char* fen : {"7k/8/8/8/8/6q1/8/K7 w - - 37 0\n", "7k/8/8/8/8/6q1/8/1K6 b - - 38 1\n",
                            "4k3/8/8/8/4P3/8/8/4K3 b - - 0 1\n", "8/4k3/8/8/8/8/4P3/3K4 w - - 14 2\n",
                            "4k3/8/8/8/8/8/8/3K4 b - - 0 1\n"})
        EXPECT_TRUE(has(r.out, fen)) << fen << r.out;
}

// "loadbook" opens regular files only, of both kinds of book: a directory,
// a device or a pipe is refused at once (a pipe without a writer must not
// block the console).
TEST(Console, LoadbookRefusesWhatIsNotARegularFile) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(mkdir(dir.file("books").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("books.bin").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(dir.file("pipe.tvk").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(dir.file("pipe.bin").c_str(), 0644), 0);
    for (const std::string& path : {dir.path(), dir.file("books"), dir.file("books.bin"), dir.file("pipe.tvk"),
                                    dir.file("pipe.bin"), std::string("/dev/null"), std::string("/dev/zero"),
                                    dir.file("missing.tvk"), dir.file("missing.bin")}) {
        Result r = console("loadbook " + path + "\nbook\n", &dir);
        EXPECT_EQ(r.status, 0) << path;
        EXPECT_TRUE(has(r.out, "could not read book file: " + path + "\n")) << r.out;
        EXPECT_FALSE(has(r.out, "book found")) << r.out;
        EXPECT_TRUE(has(r.out, "book not open!\n")) << r.out;
    }
}

TEST(Console, MoveLinesFensAndErrors) {
    Result r = console("1. e4 e5 2. Nf3 Nc6 10. Bb5\n1.e4\nNz3\nNf9\nhello\n8/8/8/4k3/8/8/8/4K3 w - -\nfen\nfen 8/8/8/8/8/8/8/8 w - -\n");
    EXPECT_TRUE(has(r.out, "   3. f1b5   ...") || has(r.out, "   3. f1b5")) << r.out;
    // The typed number 10 is ignored and the moves simply follow one another. The clock is 3
    // because three reversible plies follow e5, and the final 5 is the number of plies played.
    EXPECT_TRUE(has(r.out, "r1bqkbnr/pppp1ppp/2n5/1B2p3/4P3/5N2/PPPP1PPP/RNBQK2R b KQkq - 3 5")) << r.out;
    // 46 is the character code of the full stop: a number joined to its move is not split, unlike
    // "1. e4" with a space.
    EXPECT_TRUE(has(r.out, "illegal char in move 1.e4: 46\ninvalid move: 1.e4\nno such command: 1.e4\n")) << r.out;
    EXPECT_TRUE(has(r.out, "invalid move: Nz3\nno such command: Nz3\n")) << r.out;
    EXPECT_TRUE(has(r.out, "no such command: Nf9\n")) << r.out;
    EXPECT_FALSE(has(r.out, "invalid move: Nf9")) << r.out;
    EXPECT_TRUE(has(r.out, "no such command: hello\n")) << r.out;
    // A FEN typed without the "fen" command is accepted, and its two missing counters come out as
    // 0.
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
    // Checkmate: the bishop on c4 covers f7, so the king cannot take the queen.
    EXPECT_TRUE(has(r.out, "#moves = 0\n")) << r.out;
    Result check = console("e4 f5 Qh5\nmoves\n");
    // Here g7g6 is the only legal reply, because the queen also attacks f7.
    EXPECT_TRUE(has(check.out, "#moves = 1\n")) << check.out;
}

}  // namespace
