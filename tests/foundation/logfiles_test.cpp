// Directory creation, numbered log names with exclusive creation, and the
// protocol log redirections and line formats.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/filesystem.h"
#include "foundation/logger.h"
#include "foundation/logredirect.h"
#include "foundation/numberedfilename.h"
#include "platform/lock.h"
#include "scratch.h"

namespace fs = std::filesystem;

// A path that does not exist gives false instead of an exception, so a directory that was not made
// shows up as an ordinary failed expectation.
static bool isDir(const std::string& p) { return fs::is_directory(p); }

// Every test here may move the Logger; the fixture puts it back.
class LogFiles : public testing::Test {
protected:
    // The sink is shared by the whole process, so a test that left it on its own file would send
    // the output of later tests there.
    void SetUp() override { savedSink_ = Logger::sink(); }
    void TearDown() override { Logger::setSink(savedSink_); }
    // googletest builds a new fixture for every test, so each one starts with an empty directory.
    // The member is destroyed after TearDown, when the sink has already been put back and the
    // directory can go.
    ScratchDir dir_;

private:
    FILE* savedSink_ = nullptr;
};

// ------------------------------------------------------------------ makeDirs

TEST_F(LogFiles, MakeDirsCreatesEveryComponent) {
    // The cases run in order in one directory, and the last one depends on that: a/b is there
    // because the first case made it. Each entry of created is checked separately, so a missing
    // parent is reported by name.
    struct Case {
        std::string path;
        std::vector<std::string> created;
    } cases[] = {
        {dir_ / "a/b/c", {"a", "a/b", "a/b/c"}},       // absolute (the scratch path)
        {dir_ / "d//e///f/", {"d", "d/e", "d/e/f"}},   // doubled and trailing separators
        {dir_.path() + "\\g\\h", {"g", "g/h"}},       // backslashes separate too
        {dir_ / "i\\j/k", {"i", "i/j", "i/j/k"}},
        {dir_ / "a/b", {"a/b"}},                         // existing directories are fine
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(FileSystem::makeDirs(c.path.c_str())) << c.path;
        for (const std::string& d : c.created) EXPECT_TRUE(isDir(dir_ / d)) << c.path << " -> " << d;
    }
    EXPECT_FALSE(fs::exists(dir_.path() + "/g\\h"));  // no directory named with a backslash
}

// The result is checked through the absolute scratch path, which shows that a path without a
// leading separator is created below the working directory and nowhere else.
TEST_F(LogFiles, MakeDirsRelativeToTheWorkingDirectory) {
    ScopedChdir cd(dir_.path());
    EXPECT_TRUE(FileSystem::makeDirs("logs/uci"));
    EXPECT_TRUE(isDir(dir_ / "logs/uci"));
    EXPECT_TRUE(FileSystem::makeDirs("logs\\sub"));
    EXPECT_TRUE(isDir(dir_ / "logs/sub"));
}

// The error must name the component where creation stopped. "plain" exists, so no error is
// reported for it although it is a file; the next step, "plain/sub", fails with ENOTDIR, and
// "deeper" does not appear in the message. A null or empty path is a failure too.
TEST_F(LogFiles, MakeDirsReportsTheFailingPrefix) {
    writeFile(dir_ / "plain", "a file, not a directory\n");
    std::string path = dir_ / "plain/sub/deeper";
    testing::internal::CaptureStderr();
    bool ok = FileSystem::makeDirs(path.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, "FileSystem: error " + std::to_string(ENOTDIR) + " creating directory: '" + (dir_ / "plain/sub") +
                       "'\n");
    EXPECT_FALSE(FileSystem::makeDirs(nullptr));
    EXPECT_FALSE(FileSystem::makeDirs(""));
}

TEST_F(LogFiles, CurrentDirHasNoLengthLimit) {
    // Each round adds 29 characters until the path has at least 700, far more than a small fixed
    // buffer would hold.
    std::string deep = dir_.path();
    while (deep.size() < 700) deep += "/a-rather-long-directory-name";
    ASSERT_TRUE(FileSystem::makeDirs(deep.c_str()));
    ScopedChdir cd(deep);
    // The expected value comes from current_path() and not from deep, because the system reports
    // the directory with symbolic links resolved and the temporary directory may itself lie behind
    // one.
    EXPECT_EQ(FileSystem::currentDir(), fs::current_path().string());
    EXPECT_GT(FileSystem::currentDir().size(), 700u);
}

TEST_F(LogFiles, ExistsMeansReadable) {
    writeFile(dir_ / "here", "x");
    EXPECT_TRUE(FileSystem::exists((dir_ / "here").c_str()));
    EXPECT_FALSE(FileSystem::exists((dir_ / "absent").c_str()));
    EXPECT_FALSE(FileSystem::exists(nullptr));
}

// ---------------------------------------------------------- numbered names

TEST_F(LogFiles, NumberedNamesReuseGapsThenCount) {
    // With 0000 and 0002 taken, the first next() scans and stops at the gap, 0001. The second call
    // returns 0002 even though that file exists: next() only proposes a name, and protecting
    // existing files is the job of createNext().
    writeFile(dir_ / "torvan-0000.log", "");
    writeFile(dir_ / "torvan-0002.log", "");
    NumberedFileName name(dir_.path().c_str(), "torvan-", ".log");
    name.next();
    EXPECT_STREQ(name.path().chars(), (dir_ / "torvan-0001.log").c_str());
    name.next();  // after the scan each call adds one
    EXPECT_STREQ(name.path().chars(), (dir_ / "torvan-0002.log").c_str());
    // 35 more calls take the number from 2 to 37.
    for (int i = 0; i < 35; ++i) name.next();
    EXPECT_STREQ(name.path().chars(), (dir_ / "torvan-0037.log").c_str());
    // Another 12308 calls lead from 37 to 12345. Four digits are a minimum width, so a larger
    // number simply makes the name longer.
    for (int i = 37; i < 12345; ++i) name.next();
    EXPECT_STREQ(name.path().chars(), (dir_ / "torvan-12345.log").c_str());
}

// The scan and the creation can disagree, and the creation decides. Here the scan proposes 0001,
// exclusive creation refuses it because the link occupies the name, 0002 is refused as an existing
// file, and 0003 succeeds.
TEST_F(LogFiles, CreateNextNeverTakesAnExistingName) {
    writeFile(dir_ / "torvan-0000.log", "keep");
    writeFile(dir_ / "torvan-0002.log", "keep");
    // A dangling link is not readable, so the scan thinks 0001 is free.
    ASSERT_EQ(symlink((dir_ / "nowhere").c_str(), (dir_ / "torvan-0001.log").c_str()), 0);
    NumberedFileName name(dir_.path().c_str(), "torvan-", ".log");
    FILE* f = name.createNext();
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(name.path().chars(), (dir_ / "torvan-0003.log").c_str());
    fclose(f);
    // An ordinary open for writing would have followed the link and created its target; exclusive
    // creation does not follow it.
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
    EXPECT_EQ(readFile(dir_ / "torvan-0000.log"), "keep");
    EXPECT_EQ(readFile(dir_ / "torvan-0002.log"), "keep");

    // In a directory that does not exist no number can succeed, so createNext() has to give up on
    // this error instead of counting on. The caller finds the reason in errno, which must
    // therefore still be intact when the call returns.
    NumberedFileName missing((dir_ / "no/such/dir").c_str(), "torvan-", ".log");
    EXPECT_EQ(missing.createNext(), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

// Every thread scans the same directory with its own NumberedFileName, so several will propose the
// same number at once. Exclusive creation lets one of them win and sends the others on to a higher
// number.
TEST_F(LogFiles, CreatorsStartedTogetherNeverShareAFile) {
    constexpr int Threads = 8, FilesEach = 6;
    // The outer vector has its full size before any thread starts and each thread appends only to
    // its own element, so no lock is needed.
    std::vector<std::vector<std::string>> made(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < FilesEach; ++i) {
                NumberedFileName name(dir_.path().c_str(), "torvan-", ".log");
                if (FILE* f = name.createNext()) {
                    made[t].push_back(name.path().chars());
                    fclose(f);
                }
            }
        });
    for (auto& t : threads) t.join();
    std::set<std::string> all;
    for (auto& list : made) all.insert(list.begin(), list.end());
    // The set drops duplicates, so both a shared name and a failed creation would make it smaller
    // than 8 * 6 = 48. Numbering starts at 0, hence 0047 as the forty-eighth name.
    EXPECT_EQ(all.size(), size_t(Threads * FilesEach));
    EXPECT_EQ(all.count(dir_ / "torvan-0000.log"), 1u);
    EXPECT_EQ(all.count(dir_ / "torvan-0047.log"), 1u);
}

// ------------------------------------------------------------------- UCI log

// An output stream that remembers what was written.
class RecordingStream : public OutputStream {
public:
    std::string text;
    int flushes = 0;
    void flush() override { ++flushes; }
    void putc(char c) override { text.push_back(c); }
    void puts(const char* s) override { text += s; }
    void vprintf(const char* format, va_list args) override {
        // vsnprintf stores at most 1023 characters and the terminator here; a longer formatted
        // text would be recorded cut off.
        char buffer[1024];
        vsnprintf(buffer, sizeof buffer, format, args);
        text += buffer;
    }
};

// The flag governs the output stream alone. All three uciTrace calls reach the log, including the
// first, whose text "quiet" must not appear in out. A null message is written as "?" in both
// places.
TEST_F(LogFiles, UciTraceOnAndOff) {
    FILE* log = tmpfile();
    Logger::setSink(log);
    RecordingStream out;
    Lock outLock;
    uciTrace(false, out, outLock, "_idle_", "quiet");
    EXPECT_EQ(out.text, "");
    {
        LockGuard held(outLock);  // the output lock may already be held by this thread
        uciTrace(true, out, outLock, "_idle_", "newgame!");
    }
    uciTrace(true, out, outLock, "search", nullptr);
    EXPECT_TRUE(std::regex_match(out.text, std::regex("trace \\d{10}\\[_idle_\\]: newgame!\ntrace \\d{10}\\[search\\]: \\?\n")))
        << out.text;
    // One flush for each line traced to the stream, and none for the call with tracing off.
    EXPECT_EQ(out.flushes, 2);

    // The two arguments are joined without a separator, so the blank after "go" belongs to the
    // first one.
    uciLogLine("go ", "depth 5");
    uciLogLine(nullptr);
    EXPECT_TRUE(std::regex_match(readStream(log),
                                 std::regex("\\d{10}:quiet\n\\d{10}:newgame!\n\\d{10}:\\?\n\\d{10}:go depth 5\n\\d{10}:\\?\n")))
        << readStream(log);
    // The sink is detached before the file is closed; otherwise the Logger would keep a pointer to
    // a closed FILE until TearDown.
    Logger::setSink(nullptr);
    fclose(log);
}

TEST_F(LogFiles, UciLogGoesToANumberedFileAndTheNoteStaysOffStdout) {
    std::string logDir = dir_.path() + "\\logs\\uci";
    // A UCI engine talks to its GUI over stdout, so a stray note there would be read as protocol
    // text. The capture covers both the redirection and a logged line.
    testing::internal::CaptureStdout();
    bool ok = redirectUciLog(logDir.c_str());
    uciLogLine("uci");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, "");
    std::string path = dir_ / "logs/uci/torvan-0000.log";
    ASSERT_TRUE(fs::exists(path));
    std::string text = readFile(path);
    std::string first = "redirecting output to " + FileSystem::currentDir() + ", file=" + path + "\n";
    // The heading is compared as plain text because the paths in it may contain characters that
    // mean something in a regular expression. Only the remainder, with its unpredictable time
    // stamp, goes through the regex.
    EXPECT_EQ(text.substr(0, first.size()), first);
    EXPECT_TRUE(std::regex_match(text.substr(first.size()), std::regex("\\d{10}:uci\n"))) << text;

    EXPECT_TRUE(redirectUciLog((dir_.path() + "/logs/uci").c_str()));  // a second "uci" takes the next number
    EXPECT_TRUE(fs::exists(dir_ / "logs/uci/torvan-0001.log"));
}

TEST_F(LogFiles, UciLogFailuresSwitchLoggingOff) {
    EXPECT_FALSE(redirectUciLog(""));
    EXPECT_EQ(Logger::sink(), nullptr);
    // The sink is set to a real stream before each failing call, so finding null afterwards proves
    // that the failure itself switched logging off.
    Logger::setSink(stdout);
    EXPECT_FALSE(redirectUciLog(nullptr));
    EXPECT_EQ(Logger::sink(), nullptr);

    writeFile(dir_ / "plain", "");
    std::string bad = dir_ / "plain/logs";
    Logger::setSink(stdout);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(redirectUciLog(bad.c_str()));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Logger::sink(), nullptr);
    // Two messages are expected for one failure: makeDirs reports the system error, and the
    // redirection adds which log directory it could not get.
    EXPECT_NE(err.find("FileSystem: error " + std::to_string(ENOTDIR) + " creating directory: '" + bad + "'\n"),
              std::string::npos);
    EXPECT_NE(err.find("could not create logdir: " + bad + "\n"), std::string::npos) << err;

    // The directory exists but no file can be created in it.
    if (!fs::is_directory("/proc/self")) GTEST_SKIP() << "no /proc";
    Logger::setSink(stdout);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(redirectUciLog("/proc/self"));
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Logger::sink(), nullptr);
    EXPECT_NE(err.find("redirect failed!\n"), std::string::npos) << err;
}

// The error log is opened in the working directory; fd 2 is saved and put back.
class ErrorLog : public LogFiles {
protected:
    void SetUp() override {
        LogFiles::SetUp();
        // Anything still buffered belongs to the original stderr and is written out before the
        // test can point descriptor 2 elsewhere.
        fflush(stderr);
        savedStderr_ = dup(2);
    }
    void TearDown() override {
        // The flush comes first so that pending text still lands in the error log and not on the
        // restored stderr. dup2 then makes descriptor 2 the original again, after which the saved
        // copy can be closed.
        fflush(stderr);
        dup2(savedStderr_, 2);
        close(savedStderr_);
        LogFiles::TearDown();
    }
    int savedStderr_ = -1;
};

TEST_F(ErrorLog, AppendsAcrossOpenings) {
    // openUciErrorLog() takes no path and opens its file in the working directory, so the test has
    // to move there first.
    ScopedChdir cd(dir_.path());
    writeFile(dir_ / "torvan-0.5c-error.log", "earlier run\n");
    ASSERT_TRUE(openUciErrorLog());
    fprintf(stderr, "Option not supported: %s\n", "Foo");
    ASSERT_TRUE(openUciErrorLog());  // a second "uci"
    fprintf(stderr, "second\n");
    fflush(stderr);
    // The older line must survive the first opening and the "Foo" line the second one, so neither
    // may truncate the file.
    EXPECT_EQ(readFile(dir_ / "torvan-0.5c-error.log"), "earlier run\nOption not supported: Foo\nsecond\n");
}

TEST_F(ErrorLog, KeepsStandardErrorWhenTheFileCannotBeOpened) {
    // A directory of that name cannot be opened for appending, even by root.
    ASSERT_TRUE(FileSystem::makeDirs((dir_ / "torvan-0.5c-error.log").c_str()));
    ScopedChdir cd(dir_.path());
    EXPECT_FALSE(openUciErrorLog());
    // A failed freopen leaves its stream closed, so returning false is not enough: a line written
    // afterwards must still come out of stderr.
    testing::internal::CaptureStderr();
    fprintf(stderr, "still here\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "still here\n");
}

TEST_F(ErrorLog, KeepsStandardErrorInAReadOnlyDirectory) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write into read-only directories";
    ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
    ScopedChdir cd(dir_.path());
    bool opened = openUciErrorLog();
    // The mode is restored before the result is judged, so the scratch directory accepts changes
    // again whatever the checks find.
    chmod(dir_.path().c_str(), 0755);
    EXPECT_FALSE(opened);
    testing::internal::CaptureStderr();
    fprintf(stderr, "still here\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "still here\n");
}

// --------------------------------------------------------------- WinBoard log

TEST_F(LogFiles, WinboardLogLinesCarryPrefixTimeAndStatus) {
    FILE* protocol = tmpfile();
    std::string logDir = dir_ / "w";
    ASSERT_TRUE(redirectWinboardLog(logDir.c_str(), protocol));
    std::string path = logDir + "/torvan-0000.log";
    // The note starts with "# ", which marks it as a comment for a WinBoard interface. It goes to
    // the protocol stream, whereas the UCI log keeps its note in the log file.
    EXPECT_EQ(readStream(protocol),
              "# redirecting logging output to " + FileSystem::currentDir() + ", file=" + path + "\n");
    // The protocol stream is closed while logging continues, so the log must not depend on it once
    // the redirection is done.
    fclose(protocol);
    EXPECT_TRUE(winboardLogOpen());
    ASSERT_NE(Logger::sink(), nullptr);

    winboardLog("-->", "_idle_", "%s %s\n", "protover", "2");
    winboardLog("<--", "search", "move e2e4\n");
    winboardLogText("ponder", "note %d\n", 5);
    Logger::info("through the logger\n");
    // readFile opens the file a second time and sees only what has left the Logger's buffer.
    Logger::flush();
    std::string text = readFile(path);
    // Protocol lines carry a three-character arrow and winboardLogText puts three blanks in its
    // place, so the columns line up. Text sent straight through the Logger gets neither prefix nor
    // time. The stamp's 11 digits therefore start at offset 3, where the check below reads them.
    EXPECT_TRUE(std::regex_match(text, std::regex("-->\\d{11}:\\[_idle_\\]: protover 2\n"
                                                  "<--\\d{11}:\\[search\\]: move e2e4\n"
                                                  "   \\d{11}:\\[ponder\\]: note 5\n"
                                                  "through the logger\n")))
        << text;
    // Milliseconds since the log was opened: a fresh log starts near zero.
    EXPECT_LT(std::stoul(text.substr(3, 11)), 60000u);
}

TEST_F(LogFiles, WinboardLogFailuresSwitchLoggingOff) {
    FILE* protocol = tmpfile();
    ASSERT_TRUE(redirectWinboardLog((dir_ / "first").c_str(), protocol));
    EXPECT_TRUE(winboardLogOpen());

    // An empty directory name ends logging even though an earlier log was open and working.
    EXPECT_FALSE(redirectWinboardLog("", protocol));
    EXPECT_EQ(Logger::sink(), nullptr);
    EXPECT_FALSE(winboardLogOpen());
    winboardLog("-->", "_idle_", "dropped\n");  // nothing happens while the log is closed
    // The file is still empty: the dropped line did not reach it, and opening a WinBoard log
    // writes no heading into it.
    EXPECT_EQ(readFile(dir_ / "first/torvan-0000.log"), "");

    if (!fs::is_directory("/proc/self")) GTEST_SKIP() << "no /proc";
    Logger::setSink(stdout);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(redirectWinboardLog("/proc/self", protocol));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "logging redirect failed!\n");
    EXPECT_EQ(Logger::sink(), nullptr);  // diagnostics never land on the protocol channel
    EXPECT_FALSE(winboardLogOpen());
    std::string said = readStream(protocol);
    EXPECT_NE(said.find("# redirecting logging output to "), std::string::npos);
    fclose(protocol);
}

TEST_F(LogFiles, WinboardLogLinesStayWholeAcrossThreads) {
    ASSERT_TRUE(redirectWinboardLog((dir_ / "w").c_str(), nullptr));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) winboardLogText("search", "thread %d line %d of a longer note\n", t, i);
        });
    for (auto& t : threads) t.join();
    // The log is still open here and is not flushed by the test, so each winboardLogText call must
    // have brought its line to the file by itself.
    std::string text = readFile(dir_ / "w/torvan-0000.log");
    std::regex line("   \\d{11}:\\[search\\]: thread \\d line \\d+ of a longer note");
    // Every line must match from end to end, so two interleaved writes would break the pattern.
    // The count of 4 * 200 = 800 also catches lines that were lost.
    size_t count = 0, start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1, ++count)
        EXPECT_TRUE(std::regex_match(text.substr(start, end - start), line)) << text.substr(start, end - start);
    EXPECT_EQ(count, 800u);
    // An empty name closes the log, so it does not stay open into the next test.
    redirectWinboardLog("", nullptr);
}
