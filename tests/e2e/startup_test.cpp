// Start-up of the engine binary as a user interface sees it: banner, choice
// and loading of the configuration file, the thread-count messages, the
// console prompt and the exit status. Each run uses a fresh empty working
// directory, so no stray torvan.ini is picked up.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/process.h"

namespace {

constexpr int Timeout = 30000;  // generous: sanitizer builds start slowly

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Index of the first line equal to want, or -1.
long indexOf(const std::vector<std::string>& lines, const std::string& want) {
    auto it = std::find(lines.begin(), lines.end(), want);
    return it == lines.end() ? -1 : long(it - lines.begin());
}

bool hasLine(const std::vector<std::string>& lines, const std::string& want) {
    return indexOf(lines, want) >= 0;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct Outcome {
    int status = -1;
    std::string out;
    std::vector<std::string> lines;
    std::string err;
};

class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        binary = torvanBinary();
        ASSERT_FALSE(binary.empty()) << "TORVAN_BINARY not set";
        ASSERT_EQ(access(binary.c_str(), X_OK), 0) << "engine binary missing: " << binary;
        ASSERT_TRUE(dir.ok());
    }

    // Runs the engine with the given arguments (prefix: a wrapper such as
    // taskset), feeds it input, closes stdin and collects everything.
    Outcome run(std::vector<std::string> args, const std::string& input = "",
            std::vector<std::string> prefix = {}) {
        std::vector<std::string> argv = prefix;
        argv.push_back(binary);
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProcess p;
        Outcome r;
        if (!p.start(argv, dir.path())) {
            ADD_FAILURE() << p.error();
            return r;
        }
        if (!input.empty()) p.sendRaw(input);
        p.closeStdin();
        r.status = p.wait(Timeout);
        r.out = p.output();
        r.lines = splitLines(r.out);
        r.err = p.stderrText();
        return r;
    }

    std::string binary;
    TempDir dir;
};

TEST_F(Startup, BannerAndDefaultInifile) {
    Outcome r = run({});
    EXPECT_EQ(r.status, 0) << "end of input ends the program normally\n" << r.out;
    long version = indexOf(r.lines, "torvan-0.5c");
    ASSERT_GE(version, 0) << "no version line\n" << r.out;
    EXPECT_TRUE(version > 0 && r.lines[version - 1].empty()) << "the banner starts with an empty line\n" << r.out;
    EXPECT_EQ(std::count(r.lines.begin(), r.lines.end(), "torvan-0.5c"), 1);
    EXPECT_TRUE(hasLine(r.lines, "inifile=torvan.ini")) << r.out;
    EXPECT_TRUE(hasLine(r.lines, "could not load inifile: torvan.ini")) << r.out;
    EXPECT_LT(indexOf(r.lines, "torvan-0.5c"), indexOf(r.lines, "inifile=torvan.ini"))
        << "banner before the configuration";
}

TEST_F(Startup, InifileArgument) {
    ASSERT_TRUE(dir.write("my.ini", "# nothing set\ntt.cachemb=\n"));
    Outcome r = run({"my.ini"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(hasLine(r.lines, "inifile=my.ini")) << r.out;
    EXPECT_FALSE(contains(r.out, "could not load inifile")) << r.out;

    Outcome missing = run({"nosuch.ini"});
    EXPECT_EQ(missing.status, 0) << "a missing configuration is not fatal";
    EXPECT_TRUE(hasLine(missing.lines, "inifile=nosuch.ini")) << missing.out;
    EXPECT_TRUE(hasLine(missing.lines, "could not load inifile: nosuch.ini")) << missing.out;
}

TEST_F(Startup, TwoArgumentsPrintUsage) {
    ASSERT_TRUE(dir.write("a.ini", "search.nthreads=1\n"));
    Outcome r = run({"a.ini", "b.ini"}, "q\n");
    EXPECT_EQ(r.status, 255) << "exit status -1";
    EXPECT_TRUE(hasLine(r.lines, "Usage:  torvan [inifile]")) << r.out;
    EXPECT_FALSE(contains(r.out, "inifile=")) << "ends before any configuration is read\n" << r.out;
    EXPECT_FALSE(contains(r.out, "% ")) << "no input loop\n" << r.out;
}

TEST_F(Startup, ExitStatusZero) {
    for (const char* input : {"", "q\n", "\nq\n", "q\nthis line is never read\n"}) {
        Outcome r = run({}, input);
        EXPECT_EQ(r.status, 0) << "input: '" << input << "'\n" << r.out;
    }
}

// "q" must end the program by itself, without the end of input behind it.
TEST_F(Startup, QuitWithStdinOpen) {
    ChildProcess p;
    ASSERT_TRUE(p.start({binary}, dir.path()));
    ASSERT_TRUE(p.waitForText("% ", Timeout)) << "no prompt\n" << p.output();
    ASSERT_TRUE(p.send("q"));
    EXPECT_EQ(p.wait(Timeout), 0) << p.output();
}

TEST_F(Startup, ConsolePrompt) {
    ChildProcess p;
    ASSERT_TRUE(p.start({binary}, dir.path()));
    ASSERT_TRUE(p.waitForText("% ", Timeout)) << "no prompt after start-up\n" << p.output();
    EXPECT_EQ(p.unread(), "") << "the prompt ends the start-up output, without a line-feed";
    // An empty line shows the board and is followed by the next prompt.
    ASSERT_TRUE(p.send(""));
    ASSERT_TRUE(p.waitForText("% ", Timeout)) << "no prompt after an empty line\n" << p.output();
    p.closeStdin();
    EXPECT_EQ(p.wait(Timeout), 0);
}

// The processor count is the one the process may run on: limited with
// taskset to two processors, a request for eight threads gets two.
TEST_F(Startup, ThreadCountMessages) {
    if (access("/usr/bin/taskset", X_OK) != 0 && access("/bin/taskset", X_OK) != 0)
        GTEST_SKIP() << "taskset missing (util-linux)";
    std::string cpus = allowedCpuList(2);
    if (cpus.empty()) GTEST_SKIP() << "fewer than 2 processors available";

    const std::string clamp = "!--only 2 cpu's present, using 2 searchthreads";
    const std::string parallel = "--using parallel search with 2 threads";
    const struct {
        const char* value;
        bool clampLine, parallelLine;
    } cases[] = {
        {"8", true, true},
        {"2", false, true},
        {"1", false, false},
        {"-2", false, false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(dir.write("t.ini", std::string("search.nthreads=") + c.value + "\n"));
        Outcome r = run({"t.ini"}, "q\n", {"taskset", "-c", cpus});
        SCOPED_TRACE(std::string("search.nthreads=") + c.value + "\n" + r.out);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(hasLine(r.lines, clamp), c.clampLine);
        EXPECT_EQ(hasLine(r.lines, parallel), c.parallelLine);
        EXPECT_FALSE(contains(r.out, "could not load inifile"));
        if (c.clampLine && c.parallelLine && hasLine(r.lines, clamp) && hasLine(r.lines, parallel)) {
            EXPECT_LT(indexOf(r.lines, clamp), indexOf(r.lines, parallel));
        }
    }
}

// At most eight threads search, and the start-up line says so: with twelve
// processors, both "12" and "0" (all processors) run eight.
TEST_F(Startup, ParallelSearchLineNamesAtMostEightThreads) {
    if (access("/usr/bin/taskset", X_OK) != 0 && access("/bin/taskset", X_OK) != 0)
        GTEST_SKIP() << "taskset missing (util-linux)";
    std::string cpus = allowedCpuList(12);
    if (cpus.empty()) GTEST_SKIP() << "fewer than 12 processors available";
    for (const char* value : {"12", "0"}) {
        ASSERT_TRUE(dir.write("t.ini", std::string("search.nthreads=") + value + "\n"));
        Outcome r = run({"t.ini"}, "set\nq\n", {"taskset", "-c", cpus});
        SCOPED_TRACE(std::string("search.nthreads=") + value + "\n" + r.out);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(hasLine(r.lines, "--using parallel search with 8 threads"));
        EXPECT_TRUE(contains(r.out, "threads=8\n"));
    }
}

// The bitbase lines of start-up: none without "egbb.dir", the two failure
// lines for a directory without a library, the men found with the
// project's own bitbases ($TORVAN_EGBB_DIR).
TEST_F(Startup, BitbaseMessages) {
    ASSERT_TRUE(dir.write("none.ini", "egbb.cachemb=64\n"));
    Outcome none = run({"none.ini"}, "q\n");
    EXPECT_FALSE(contains(none.out, "EGBB")) << none.out;
    EXPECT_FALSE(contains(none.out, "egbb.")) << none.out;

    ASSERT_TRUE(dir.write("missing.ini", "egbb.dir=/nonexistent\\tables\n"));
    Outcome missing = run({"missing.ini"}, "q\n");
    long warning = indexOf(missing.lines, "EGBB: WARNING egbb dll not found: /nonexistent/tables/egbbso64.so");
    EXPECT_GE(warning, 0) << missing.out;
    EXPECT_EQ(indexOf(missing.lines, "EGBB: not available"), warning + 1) << missing.out;

    const char* tables = std::getenv("TORVAN_EGBB_DIR");
    if (!tables || !*tables) GTEST_SKIP() << "no bitbases: set TORVAN_EGBB_DIR (./run-tests generates them)";
    ASSERT_TRUE(dir.write("egbb.ini", std::string("egbb.dir=") + tables + "\n"));
    Outcome loaded = run({"egbb.ini"}, "q\n");
    for (const char* line : {"egbb.3men=1", "egbb.4men=1", "egbb.5men=0", "EGBB: loaded, maxmen=4, ram=4"})
        EXPECT_TRUE(hasLine(loaded.lines, line)) << line << "\n" << loaded.out;
}

}  // namespace
