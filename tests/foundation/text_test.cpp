// Shared strings, the tokenizer, the line reader, the ini file and numbers
// read from outside text.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/inifile.h"
#include "foundation/logger.h"
#include "foundation/numbers.h"
#include "foundation/sharedstring.h"
#include "foundation/textfile.h"
#include "foundation/tokenizer.h"
#include "platform/fsys.h"
#include "scratch.h"

// ---------------------------------------------------------------- SharedString

TEST(SharedString, CopiesShareOneBlockAndAppendUnshares) {
    // The count covers the whole process, so the test compares with its starting value and not
    // with zero.
    long before = SharedString::liveBlocks();
    {
        SharedString a("abc");
        SharedString b = a;
        EXPECT_EQ(a.chars(), b.chars());
        EXPECT_EQ(SharedString::liveBlocks(), before + 1);
        b.append("de", 2);
        EXPECT_TRUE(a == "abc");
        EXPECT_TRUE(b == "abcde");
        // length() includes the terminator: "abcde" gives 6, and an empty string gives 1.
        EXPECT_EQ(b.length(), 6u);
        EXPECT_EQ(SharedString::liveBlocks(), before + 2);
        a = a;  // self-assignment keeps the block alive
        EXPECT_TRUE(a == "abc");
        a.append("xyz", 3);  // unshared: grows in place
        EXPECT_TRUE(a == "abcxyz");
        // Moving hands the block over and leaves a without one. Such a handle must still be
        // readable and must accept an append, which gives it a new block.
        SharedString moved = std::move(a);
        EXPECT_TRUE(a == "");  // a handle without a block reads as empty
        EXPECT_EQ(a.length(), 1u);
        a.append("q");
        EXPECT_TRUE(a == "q");
    }
    EXPECT_EQ(SharedString::liveBlocks(), before);
}

TEST(SharedString, NullAndEmptyInputs) {
    SharedString n(nullptr);
    EXPECT_TRUE(n == "");
    EXPECT_EQ(n.length(), 1u);
    // append returns the resulting length with its terminator, so 1 means that nothing was added.
    // Neither a null source nor a zero count may touch memory.
    EXPECT_EQ(n.append(nullptr, 4), 1);
    EXPECT_EQ(n.append("abc", 0), 1);
    EXPECT_TRUE(n.empty());
    // A string built from null is an empty string, which is not equal to a null pointer.
    EXPECT_FALSE(n == nullptr);
    EXPECT_TRUE(n == n.chars());
}

TEST(SharedString, SubstringClampsBothEnds) {
    // from is included and to is not, and both are clamped to the text. For "hello", {1, 99}
    // becomes 1 to 5 and gives "ello", and {-5, 2} becomes 0 to 2 and gives "he". When the end is
    // not after the start, the result is empty.
    struct Case {
        int from, to;
        const char* expected;
    } cases[] = {
        {0, 3, "hel"}, {1, 99, "ello"}, {-5, 2, "he"}, {3, 3, ""}, {4, 2, ""}, {5, 9, ""}, {-3, -1, ""},
    };
    SharedString s("hello");
    for (const Case& c : cases) {
        SharedString sub = s.substring(c.from, c.to);
        EXPECT_STREQ(sub.chars(), c.expected) << c.from << ".." << c.to;
        EXPECT_EQ(sub.length(), strlen(c.expected) + 1);
    }
}

TEST(SharedString, CopiesOnManyThreadsKeepTheCountExact) {
    long before = SharedString::liveBlocks();
    {
        SharedString shared("shared between threads");
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&shared] {
                for (int i = 0; i < 20000; ++i) {
                    // Each round raises and lowers the reference count of the one shared block
                    // from four threads at once. A lost update would free the block early or keep
                    // it alive for ever, which the counts below and the text comparison are there
                    // to reveal.
                    SharedString copy = shared;
                    SharedString own("x");
                    own.append(copy.chars(), 1);
                }
            });
        for (auto& t : threads) t.join();
        EXPECT_TRUE(shared == "shared between threads");
        EXPECT_EQ(SharedString::liveBlocks(), before + 1);
    }
    EXPECT_EQ(SharedString::liveBlocks(), before);
}

// ------------------------------------------------------------------ Tokenizer

// All tokens up to and including the first one returned with the rest empty,
// then one more to show that an exhausted tokenizer gives empty words.
static std::vector<std::string> tokens(const char* text, const char* delimiters = " \t") {
    Tokenizer t(SharedString(text), delimiters);
    std::vector<std::string> out;
    // The limit keeps a tokenizer that does not reach its end from hanging the test.
    for (int guard = 0; guard < 100; ++guard) {
        out.push_back(t.next().chars());
        if (t.atEnd()) break;
    }
    out.push_back(t.next().chars());
    return out;
}

TEST(Tokenizer, RunsOfBlanksAndTabsSeparateWithoutEmptyWords) {
    using V = std::vector<std::string>;
    // The last "" of each list is the extra call that tokens() makes after the end. Blanks at the
    // start give one empty word, since the first word ends where the run begins: "  x" yields "",
    // then "x". Blanks at the end are consumed together with the word before them, so "a \t" is
    // already at its end after "a".
    struct Case {
        const char* text;
        V expected;
    } cases[] = {
        {"go   depth 5", {"go", "depth", "5", ""}},
        {"go\t infinite", {"go", "infinite", ""}},
        {"  x", {"", "x", ""}},
        {"\t \tx y", {"", "x", "y", ""}},
        {"word", {"word", ""}},
        {"", {"", ""}},
        {"a \t", {"a", ""}},
        {"position fen 8/8/8 w - - 0 1", {"position", "fen", "8/8/8", "w", "-", "-", "0", "1", ""}},
    };
    for (const Case& c : cases) EXPECT_EQ(tokens(c.text), c.expected) << "'" << c.text << "'";
}

// Both a null delimiter set and one that does not occur in the text leave the text whole, blanks
// included.
TEST(Tokenizer, WithoutDelimitersTheWholeRestIsOneWord) {
    EXPECT_EQ(tokens("a b", nullptr), (std::vector<std::string>{"a b", ""}));
    EXPECT_EQ(tokens("a b", ","), (std::vector<std::string>{"a b", ""}));
    EXPECT_EQ(tokens("k=v=w", "="), (std::vector<std::string>{"k", "v", "w", ""}));
}

TEST(Tokenizer, RestIsTheUnconsumedText) {
    Tokenizer t(SharedString("setoption name Hash value 64"), " \t");
    EXPECT_TRUE(t.next() == "setoption");
    // next() also consumes the delimiters after the word, so the rest starts at "name" without a
    // leading blank.
    EXPECT_TRUE(t.rest() == "name Hash value 64");
}

// ------------------------------------------------------------ TextFile lines

// Captures the Logger's output for one test and restores the sink afterwards.
class LogCapture {
public:
    LogCapture() : old_(Logger::sink()), file_(tmpfile()) { Logger::setSink(file_); }
    // The old sink goes back before the file is closed, so the Logger does not hold a closed FILE
    // in between.
    ~LogCapture() {
        Logger::setSink(old_);
        fclose(file_);
    }
    std::string text() { return readStream(file_); }

private:
    FILE* old_;
    FILE* file_;
};

static std::vector<std::string> readAll(const std::string& bytes) {
    LogCapture quiet;
    std::vector<std::string> lines;
    FILE* f = openMemoryFile(bytes.data(), bytes.size());
    // openMemoryFile returns null for zero bytes, so an empty input leaves here with an empty
    // list, which is what the check on readAll("") sees.
    if (!f) return lines;
    TextFile text(f);
    while (char* line = text.readline()) {
        // The reported length must agree with strlen, which holds only if NUL bytes are taken out
        // of the line and not counted.
        EXPECT_EQ(strlen(line), text.lineLength());
        lines.push_back(line);
        // Stops a reader that would go on returning lines after the input has ended.
        if (lines.size() > 1000) break;
    }
    EXPECT_EQ(text.readline(), nullptr);  // the end stays the end
    fclose(f);
    return lines;
}

TEST(TextFile, ReadlineSplitsLinesAndNeverEndsEarly) {
    using V = std::vector<std::string>;
    using namespace std::string_literals;
    // All CRs directly before the line end are dropped, while one inside a line stays. NUL bytes
    // vanish wherever they stand, but they still count as input: "a\n\0" has a second, empty line,
    // although "a\n" alone would have just one.
    struct Case {
        const char* name;
        std::string bytes;
        V expected;
    } cases[] = {
        {"plain", "uci\nisready\n", {"uci", "isready"}},
        {"no final line-feed", "a\nlast", {"a", "last"}},
        {"CRLF", "uci\r\nisready\r\n", {"uci", "isready"}},
        {"several CRs", "go\r\r\n\r\n", {"go", ""}},
        {"CR on the last line", "quit\r", {"quit"}},
        {"empty lines", "\n\nx\n", {"", "", "x"}},
        {"NUL inside", "go\0 depth\nnext\n"s, {"go depth", "next"}},
        {"NUL first", "\0uci\nisready\n"s, {"uci", "isready"}},
        {"only NUL", "\0\nquit\n"s, {"", "quit"}},
        {"NUL at the very end", "a\n\0"s, {"a", ""}},
        {"inner CR kept", "a\rb\n", {"a\rb"}},
    };
    for (const Case& c : cases) EXPECT_EQ(readAll(c.bytes), c.expected) << c.name;
    EXPECT_TRUE(readAll("").empty());
}

TEST(TextFile, LongLineGrowsTheBufferAndLogsEachStep) {
    LogCapture log;
    // 300 characters do not fit in 256 bytes but do fit in 512, hence the capacity checked below.
    // The 5000 characters then need more than 4096 and take the buffer to 8192. The 'y' marks a
    // position, so text shifted while the buffer grows would be noticed.
    std::string longLine(300, 'x');
    longLine[150] = 'y';
    std::string bytes = longLine + "\nshort\n" + std::string(5000, 'z');
    FILE* f = openMemoryFile(bytes.data(), bytes.size());
    ASSERT_NE(f, nullptr);
    TextFile text(f);
    char* line = text.readline();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(std::string(line), longLine);
    EXPECT_EQ(text.capacity(), 512);
    EXPECT_STREQ(text.readline(), "short");
    line = text.readline();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(std::string(line), std::string(5000, 'z'));
    EXPECT_EQ(text.readline(), nullptr);
    fclose(f);

    std::string logged = log.text();
    EXPECT_NE(logged.find("Textfile.readline(): reallocced size=256 addr=0x"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Textfile.readline(): reallocced size=512 addr="), std::string::npos);
    EXPECT_NE(logged.find("Textfile.readline(): reallocced size=8192 addr="), std::string::npos);
    // The third line ends with the file and not with a line-feed, and the reader logs this with
    // the line's length and the buffer size.
    EXPECT_NE(logged.find("EOF n=5000, size=8192\n"), std::string::npos);
}

TEST(TextFile, NoFileMeansNoInput) {
    TextFile text;
    EXPECT_EQ(text.readline(), nullptr);
}

TEST(TextFile, OutputOperationsWriteToTheFile) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    {
        TextFile text(f);
        OutputStream& out = text;
        out.putc('[');
        out.puts("id name");
        out.printf(" %s %04d]\n", "torvan", 7);
        out.flush();
    }
    EXPECT_EQ(readStream(f), "[id name torvan 0007]\n");  // the FILE outlives its TextFile
    fclose(f);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// When the line buffer cannot grow the reader must not report end of input:
// it prints "malloc failed" and aborts.
TEST(TextFileDeathTest, ExhaustedMemoryAbortsInsteadOfEndingInput) {
    // The child feeds the reader an endless line of 'a' and allows its address space to grow by
    // just 64 MiB, so enlarging the buffer must fail soon. Exit code 2 means the input could not
    // be started and 3 that readline() returned; the test accepts neither, only an abort with the
    // message. The pipe is opened before the limit is set, so starting its process is not
    // affected.
    EXPECT_EXIT(
        {
            dup2(2, 1);  // "malloc failed" goes to stdout; the death test reads stderr
            alarm(60);   // a reader that never stops fails the test instead of hanging it
            FILE* endless = popen("tr '\\000' a < /dev/zero", "r");
            if (!endless) _exit(2);
            rlimit limit;
            getrlimit(RLIMIT_AS, &limit);
            long pages = 0;
            if (FILE* statm = fopen("/proc/self/statm", "r")) {
                // The first field of statm is the total virtual size in pages, the same quantity
                // that RLIMIT_AS limits. Multiplied by the page size it gives the present use, to
                // which the 64 MiB are added.
                if (fscanf(statm, "%ld", &pages) != 1) pages = 0;
                fclose(statm);
            }
            limit.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (64u << 20);
            setrlimit(RLIMIT_AS, &limit);
            Logger::setSink(nullptr);
            TextFile text(endless);
            text.readline();
            _exit(3);  // reached only if the reader gave up quietly
        },
        testing::KilledBySignal(SIGABRT), "malloc failed");
}
#endif

// ------------------------------------------------------------------ IniFile

TEST(IniFile, ParsesTheLineRules) {
    ScratchDir dir;
    std::string path = dir / "torvan.ini";
    writeFile(path,
              "# comment line\n"
              "book.file = books/main.tvk\n"
              "tt.cachemb=\n"
              " #x=1\n"
              "noequals\n"
              "\n"
              "a=1\n"
              "k = v = w  \n"
              "   spaced key  =  inner  value  \n"
              "crlf=yes\r\n"
              "=orphan\n"
              "a=2\n"
              "last=no newline");
    // A "#" starts a comment only in the first column, so " #x=1" defines the key "#x". A line
    // splits at its first "=", and blanks around key and value are trimmed while inner ones stay:
    // "k = v = w  " gives "v = w". Lines without "=" are skipped, and an empty key is allowed.
    IniFile ini;
    {
        LogCapture quiet;  // the last line has no line-feed, which the reader logs
        ASSERT_TRUE(ini.load(path.c_str()));
    }
    EXPECT_STREQ(ini.get("book.file").chars(), "books/main.tvk");
    EXPECT_STREQ(ini.get("#x").chars(), "1");
    EXPECT_STREQ(ini.get("a").chars(), "2");
    EXPECT_STREQ(ini.get("k").chars(), "v = w");
    EXPECT_STREQ(ini.get("spaced key").chars(), "inner  value");
    EXPECT_STREQ(ini.get("crlf").chars(), "yes");
    EXPECT_STREQ(ini.get("last").chars(), "no newline");
    EXPECT_STREQ(ini.get("").chars(), "orphan");
    // An unknown key reads as an empty string, so get() alone cannot tell it from an empty value.
    EXPECT_STREQ(ini.get("missing").chars(), "");

    std::vector<std::string> keys;
    for (int i = 0; i < ini.count(); ++i) keys.push_back(ini.key(i).chars());
    // Keys keep the order of their first appearance: "a" stays in third place although its value
    // came from the later line. "tt.cachemb" is missing because an entry with an empty value is
    // not stored.
    EXPECT_EQ(keys, (std::vector<std::string>{"book.file", "#x", "a", "k", "spaced key", "crlf", "", "last"}));
}

TEST(IniFile, ManyEntriesAndMissingFile) {
    ScratchDir dir;
    std::string text;
    for (int i = 0; i < 100; ++i) text += "key" + std::to_string(i) + "=" + std::to_string(i * i) + "\n";
    writeFile(dir / "big.ini", text);
    IniFile ini;
    // A failed load leaves the object empty and usable, and the same one then loads the real file.
    EXPECT_FALSE(ini.load((dir / "absent.ini").c_str()));
    EXPECT_EQ(ini.count(), 0);
    ASSERT_TRUE(ini.load((dir / "big.ini").c_str()));
    EXPECT_EQ(ini.count(), 100);
    EXPECT_STREQ(ini.get("key0").chars(), "0");
    EXPECT_STREQ(ini.get("key99").chars(), "9801");
    ini.put("key5", "changed");
    ini.put("extra", "1");
    // Only "extra" adds an entry, taking 100 to 101; putting "key5" again replaces its value.
    EXPECT_EQ(ini.count(), 101);
    EXPECT_STREQ(ini.get("key5").chars(), "changed");
}

// -------------------------------------------------------------- parseNumber

TEST(ParseNumber, AtoiRuleWithClamping) {
    // Leading white space and one sign are accepted, then digits up to the first other character,
    // so "0x10" stops at the x and gives 0. Text without digits, and null, count as 0. The range
    // is applied last, even to that 0: "abc" within 1 to 10 gives 1. Numbers too large for long
    // long stop at its limit instead of wrapping round.
    struct Case {
        const char* text;
        long long lo, hi, expected;
    } cases[] = {
        {"42", LLONG_MIN, LLONG_MAX, 42},
        {"  -17moves", LLONG_MIN, LLONG_MAX, -17},
        {"\t\n +5", LLONG_MIN, LLONG_MAX, 5},
        {"abc", LLONG_MIN, LLONG_MAX, 0},
        {"", LLONG_MIN, LLONG_MAX, 0},
        {nullptr, LLONG_MIN, LLONG_MAX, 0},
        {"- 5", LLONG_MIN, LLONG_MAX, 0},
        {"0x10", LLONG_MIN, LLONG_MAX, 0},
        {"12.9", LLONG_MIN, LLONG_MAX, 12},
        {"9223372036854775807", LLONG_MIN, LLONG_MAX, LLONG_MAX},
        {"99999999999999999999999", LLONG_MIN, LLONG_MAX, LLONG_MAX},
        {"-9223372036854775808", LLONG_MIN, LLONG_MAX, LLONG_MIN},
        {"-99999999999999999999999", LLONG_MIN, LLONG_MAX, LLONG_MIN},
        {"300000", 0, 1000, 1000},
        {"-5", 0, 10, 0},
        {"abc", 1, 10, 1},
        {"99999999999", INT_MIN, INT_MAX, INT_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseNumber(c.text, c.lo, c.hi), c.expected) << (c.text ? c.text : "(null)");
}
