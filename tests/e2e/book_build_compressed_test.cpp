// buildbook of compressed collections through the console: the book of a
// ".zst", ".gz" or ".bz2" file is named like the plain file's and is byte for
// byte its book, on one thread and on several, with the same report; a
// damaged stream (cut short, random bytes, empty) ends the build with a
// message and leaves the existing book and the games as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>

#include "support/compress.h"
#include "support/console.h"
#include "support/process.h"
#include "support/testdata.h"

namespace {

using Format = GamesFile::Format;

// Thresholds at zero or one and keeppct at 100 let short games without Elo tags, like those of the
// fixture, into the book. The text must end in a newline because the tests append a
// book.build.threads line to it.
const char* const OpenCriteria =
    "book.build.minelo=0\nbook.build.maxelodelta=0\nbook.build.minply=1\nbook.build.mingames=1\n"
    "book.build.minquality=0\nbook.build.minscorew=0\nbook.build.minscoreb=0\nbook.build.keeppct=100\n";

// A file that cannot be opened gives an empty string, the same as an empty file, so callers first
// check that the build reported "saved ".
std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The build's report from "Book configuration" to the saved line, without
// the file name lines and the table's growth lines.
std::string report(const std::string& out) {
    size_t from = out.find("Book configuration");
    size_t to = out.find("opening ", from);
    // Without the first marker the whole output is returned, since substr from npos would throw;
    // without the second, everything up to the end. A failed build then shows up as a difference
    // in the comparison.
    std::string r = out.substr(from == std::string::npos ? 0 : from, to == std::string::npos ? std::string::npos : to - from);
    // The pgnfile and inifile lines differ between the compared runs by design. The bookfile line
    // stays in, so the book's name is compared too.
    static const std::regex growth("\\+[0-9]+Mb\\+\n"), pgnLine("(pgnfile|inifile)    = [^\n]*\n");
    return std::regex_replace(std::regex_replace(r, growth, ""), pgnLine, "");
}

// Shared games when present, else a fixture of distinct games.
std::string games() {
    if (testdata::fileExists(testdata::sharedPath("pgn/world_matches_annotated.pgn")))
        return readBytes(testdata::sharedPath("pgn/world_matches_annotated.pgn"));
    std::string pgn;
    const char* replies[] = {"e5", "c5", "e6", "c6", "d6", "g6", "Nf6", "Nc6"};
    // The two base 8 digits of i choose Black's replies, so the 64 pairs are distinct: i = 10
    // gives "1. e4 e6 2. Nf3 c5".
    for (int i = 0; i < 64; ++i)
        pgn += std::string("[Result \"1-0\"]\n\n1. e4 ") + replies[i % 8] + " 2. Nf3 " + replies[(i / 8) % 8] +
               " 1-0\n\n";
    return pgn;
}

// One single-threaded build of the plain games is the reference for every format and both thread
// counts.
TEST(BookBuildCompressed, CompressedGamesGiveThePlainBook) {
    const std::string pgn = games();
    TempDir dir;
    ASSERT_TRUE(dir.write("games.pgn", pgn));
    ASSERT_TRUE(dir.write("one.ini", std::string(OpenCriteria) + "book.build.threads=1\n"));
    ASSERT_TRUE(dir.write("four.ini", std::string(OpenCriteria) + "book.build.threads=4\n"));
    ConsoleRun plain = runConsole(dir, "buildbook games.pgn one.ini\nq\n");
    ASSERT_TRUE(has(plain.out, "saved ")) << plain.out;
    // Read now, because the loop below removes and rebuilds games.tvk.
    const std::string book = readBytes(dir.file("games.tvk"));
    int formats = 0;
    for (Format f : {Format::Zstd, Format::Gzip, Format::Bzip2}) {
        if (!GamesFile::supported(f)) continue;
        ++formats;
        const std::string name = std::string("games.pgn") + GamesFile::suffixOf(f);
        SCOPED_TRACE(name);
        ASSERT_TRUE(dir.write(name, testsupport::compress(f, pgn)));
        for (const char* ini : {"one.ini", "four.ini"}) {
            SCOPED_TRACE(ini);
            // Without this, a build that wrote nothing would pass on the book left by the run
            // before.
            std::filesystem::remove(dir.file("games.tvk"));
            ConsoleRun r = runConsole(dir, "buildbook " + name + " " + ini + "\nq\n");
            EXPECT_TRUE(has(r.out, "bookfile   = games.tvk\n")) << r.out;
            EXPECT_EQ(report(r.out), report(plain.out));
            // Compared inside EXPECT_TRUE so that a failure does not print two binary books.
            EXPECT_TRUE(readBytes(dir.file("games.tvk")) == book);
        }
    }
    if (formats == 0) GTEST_SKIP() << "built without any compression library";
}

TEST(BookBuildCompressed, DamagedStreamsKeepTheOldBook) {
    const std::string pgn = games();
    std::string randomBytes(5000, '\0');
    // The fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 random(3);
    for (char& c : randomBytes) c = char(random());
    int formats = 0;
    for (Format f : {Format::Zstd, Format::Gzip, Format::Bzip2}) {
        if (!GamesFile::supported(f)) continue;
        ++formats;
        const std::string whole = testsupport::compress(f, pgn);
        struct Case {
            const char* name;
            std::string bytes;
        };
        // The cut keeps the first two thirds, so the stream starts validly and breaks off later:
        // 3000 bytes become 2000. Random bytes are wrong from the start.
        const Case cases[] = {{"cut short", whole.substr(0, whole.size() * 2 / 3)}, {"random bytes", randomBytes},
                              {"empty", ""}};
        for (const Case& c : cases) {
            for (const char* threads : {"1", "3"}) {
                const std::string name = std::string("games.pgn") + GamesFile::suffixOf(f);
                SCOPED_TRACE(name + ", " + c.name + ", threads " + threads);
                // A new directory for each combination, so no book or temporary file carries over
                // from another case.
                TempDir dir;
                ASSERT_TRUE(dir.write("games.pgn", pgn));
                ASSERT_TRUE(dir.write("torvan.ini", std::string(OpenCriteria) + "book.build.threads=" + threads + "\n"));
                // No criteria file is named here, so the build takes torvan.ini from the
                // directory.
                ASSERT_TRUE(has(runConsole(dir, "buildbook games.pgn\nq\n").out, "saved "));
                const std::string oldBook = readBytes(dir.file("games.tvk"));
                // The damaged file lies beside games.pgn and maps to the same games.tvk, which
                // puts the existing book at stake.
                ASSERT_TRUE(dir.write(name, c.bytes));
                ConsoleRun r = runConsole(dir, "buildbook " + name + "\nq\n");
                // A failed build does not end the console: it still reads "q" and exits normally.
                EXPECT_EQ(r.status, 0);
                EXPECT_TRUE(has(r.out, "-->damaged input: " + name + ": ")) << r.out;
                EXPECT_TRUE(has(r.out, "-->build abandoned: games.tvk is unchanged\n")) << r.out;
                EXPECT_FALSE(has(r.out, "saving book")) << r.out;
                EXPECT_TRUE(readBytes(dir.file("games.tvk")) == oldBook);
                EXPECT_TRUE(readBytes(dir.file(name)) == c.bytes);
                // The temporary file must not stay behind either.
                EXPECT_FALSE(std::filesystem::exists(dir.file("games.tvk.tmp")));
            }
        }
    }
    // A format left out of the build is passed over; the test is skipped only when none is
    // available.
    if (formats == 0) GTEST_SKIP() << "built without any compression library";
}

}  // namespace
