// Builds through the console that must not lose the user's files: a build
// whose table cannot be spilled (no usable temporary directory, no room for
// the first run), a book that would be written over its own games or over a
// file that is no book, and games "files" that are devices, pipes or
// directories. Each fails with a message, leaves every file byte for byte as
// it was and, once games were replayed, the board at the start position.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/console.h"
#include "support/process.h"
#include "support/testdata.h"

namespace {

const char* const OpenCriteria =
    "book.build.minelo=0\nbook.build.maxelodelta=0\nbook.build.minply=1\nbook.build.mingames=1\n"
    "book.build.minquality=0\nbook.build.minscorew=0\nbook.build.minscoreb=0\nbook.build.keeppct=100\n"
    "book.build.maxply=400\n";

const char* const StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 0\n";
const char* const AfterE4Fen = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1\n";

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string fixturePgn(int games) {
    std::string pgn;
    for (int i = 0; i < games; ++i)
        pgn += "[White \"a\"]\n[Black \"b\"]\n[Result \"1-0\"]\n\n1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 1-0\n\n";
    return pgn;
}

// The console run in dir with extra environment entries, optionally through
// a shell that first runs shellPrefix (limits) and then the engine.
ConsoleRun runIn(const TempDir& dir, const std::string& input, const std::vector<std::string>& env = {},
                 const std::string& shellPrefix = "") {
    if (shellPrefix.empty()) return runConsole(dir, input, env);
    return runConsole(dir, input, env, {"/bin/sh", "-c", shellPrefix + "; exec \"$0\"", torvanBinary()});
}

// The text after the last occurrence of marker (all of it when absent).
std::string after(const std::string& text, const std::string& marker) {
    size_t at = text.rfind(marker);
    return at == std::string::npos ? text : text.substr(at);
}

// A build from twic0920 with every filter open and a table of at most 1 MB
// must spill runs; when that fails the build fails and the book made before
// (from the first 20 games) stays as it was.
TEST(BookBuildSafety, BuildThatCannotSpillFailsAndKeepsTheOldBook) {
    REQUIRE_SHARED_FILE("pgn/twic0920.pgn");
    const std::string pgn = testdata::sharedPath("pgn/twic0920.pgn");
    const std::string pgnBytes = readBytes(pgn);
    struct Case {
        const char* name;
        const char* message;
        // Makes the temporary directory setting in dir; returns TMPDIR.
        std::string (*tmpdir)(const TempDir& dir);
        const char* shellPrefix;
    };
    const Case cases[] = {
        {"missing directory", "could not create a temporary file for the book build\n",
         [](const TempDir& d) { return d.file("missing"); }, ""},
        {"regular file", "could not create a temporary file for the book build\n",
         [](const TempDir& d) {
             d.write("plain", "x");
             return d.file("plain");
         },
         ""},
        // Permissions do not bind the superuser; /proc takes no new files at all.
        {"read-only directory", "could not create a temporary file for the book build\n",
         [](const TempDir& d) {
             if (geteuid() == 0) return std::string("/proc");
             std::filesystem::create_directory(d.file("ro"));
             chmod(d.file("ro").c_str(), 0555);
             return d.file("ro");
         },
         ""},
        // A file size limit makes the first run's write fail as a full disk does.
        {"no room for the first run", "could not write a temporary file for the book build\n",
         [](const TempDir& d) {
             std::filesystem::create_directory(d.file("tmp"));
             return d.file("tmp");
         },
         "trap '' XFSZ; ulimit -f 16"},
    };
    for (const Case& c : cases)
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(std::string(c.name) + ", threads " + threads);
        TempDir dir;
        ASSERT_TRUE(dir.write("torvan.ini", std::string(OpenCriteria) + "book.build.memorymb=1\nbook.build.threads=" +
                                                threads + "\n"));
        ConsoleRun first = runIn(dir, "buildbook " + pgn + " torvan.ini 20\nq\n");
        ASSERT_TRUE(has(first.out, "saved ")) << first.out;
        const std::string oldBook = readBytes(dir.file("twic0920.tvk"));
        ASSERT_GT(oldBook.size(), 16u);

        std::string tmpdir = c.tmpdir(dir);
        ConsoleRun r = runIn(dir, "e4\nbuildbook " + pgn + "\n\nq\n", {"TMPDIR=" + tmpdir}, c.shellPrefix);
        chmod(dir.file("ro").c_str(), 0755);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(has(r.out, c.message)) << r.out;
        EXPECT_TRUE(has(r.out, "-->build abandoned: twic0920.tvk is unchanged\n")) << r.out;
        EXPECT_FALSE(has(r.out, "saving book to")) << r.out;
        EXPECT_FALSE(has(r.out, "games.read")) << r.out;
        EXPECT_TRUE(readBytes(dir.file("twic0920.tvk")) == oldBook);
        EXPECT_FALSE(std::filesystem::exists(dir.file("twic0920.tvk.tmp")));
        EXPECT_TRUE(readBytes(pgn) == pgnBytes);
        // The board shown after the failed build is the start position.
        EXPECT_TRUE(has(after(r.out, "build abandoned"), StartFen)) << r.out;
    }
}

// The book is never written over the games it is built from (whatever the
// spelling of the path) nor over an existing file that is no book; an empty
// file or an earlier book may be replaced.
TEST(BookBuildSafety, BookOverItsGamesOrOverANonBookIsRefused) {
    struct Case {
        const char* name;
        const char* target;  // book.build.file
        const char* message;  // empty: the build succeeds
    };
    const Case cases[] = {
        {"the games file", "games.pgn", "-->refused: the book would overwrite its own games: games.pgn\n"},
        {"the games by another path", "./sub/../games.pgn",
         "-->refused: the book would overwrite its own games: ./sub/../games.pgn\n"},
        {"a hard link to the games", "link.pgn", "-->refused: the book would overwrite its own games: link.pgn\n"},
        {"a text file", "notes.txt", "-->refused: notes.txt exists and is not a book file\n"},
        {"a directory", "sub", "-->refused: sub exists and is not a book file\n"},
        {"a file shorter than a header", "short.bin", "-->refused: short.bin exists and is not a book file\n"},
        {"an empty file", "empty.tvk", ""},
        {"an earlier book", "old.tvk", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(dir.write("games.pgn", fixturePgn(3)));
        ASSERT_TRUE(dir.write("notes.txt", "my notes\n"));
        ASSERT_TRUE(dir.write("short.bin", std::string(10, '\0')));
        ASSERT_TRUE(dir.write("empty.tvk", ""));
        std::filesystem::create_directory(dir.file("sub"));
        ASSERT_EQ(link(dir.file("games.pgn").c_str(), dir.file("link.pgn").c_str()), 0);
        ASSERT_TRUE(dir.write("torvan.ini", std::string(OpenCriteria) + "book.build.file=old.tvk\n"));
        ASSERT_TRUE(has(runIn(dir, "buildbook games.pgn\nq\n").out, "saved 6 moves\n"));
        const std::string oldBook = readBytes(dir.file("old.tvk"));

        ASSERT_TRUE(dir.write("torvan.ini", std::string(OpenCriteria) + "book.build.file=" + c.target + "\n"));
        ConsoleRun r = runIn(dir, "e4\nbuildbook games.pgn\n\nq\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(readBytes(dir.file("games.pgn")) == fixturePgn(3));
        EXPECT_TRUE(readBytes(dir.file("notes.txt")) == "my notes\n");
        EXPECT_TRUE(readBytes(dir.file("short.bin")) == std::string(10, '\0'));
        EXPECT_TRUE(std::filesystem::is_directory(dir.file("sub")));
        if (*c.message) {
            EXPECT_TRUE(has(r.out, c.message)) << r.out;
            EXPECT_FALSE(has(r.out, "Book configuration")) << r.out;
            EXPECT_TRUE(readBytes(dir.file("old.tvk")) == oldBook);
            EXPECT_TRUE(readBytes(dir.file("empty.tvk")).empty());
            // Nothing was replayed: the position is kept.
            EXPECT_TRUE(has(after(r.out, "refused"), AfterE4Fen)) << r.out;
        } else {
            EXPECT_TRUE(has(r.out, "saved 6 moves\n")) << r.out;
            EXPECT_TRUE(readBytes(dir.file(c.target)) == oldBook);
        }
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
}

// Only a regular file is read as games: a device would be read for ever and
// a pipe without a writer would block the open.
TEST(BookBuildSafety, DevicesPipesAndDirectoriesAreNoGames) {
    TempDir dir;
    ASSERT_TRUE(dir.write("torvan.ini", OpenCriteria));
    ASSERT_EQ(mkfifo(dir.file("fifo.pgn").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("games.pgn"));
    for (const std::string input : {"/dev/zero", "fifo.pgn", "games.pgn"}) {
        SCOPED_TRACE(input);
        ConsoleRun r = runIn(dir, "e4\nbuildbook " + input + " torvan.ini\n\nq\n");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(has(r.out, "could not open pgn-file: " + input + "\n-->not a regular file: " + input + "\n"))
            << r.out;
        EXPECT_FALSE(has(r.out, "Book configuration")) << r.out;
        EXPECT_TRUE(has(after(r.out, "not a regular file"), AfterE4Fen)) << r.out;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("zero.tvk")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("fifo.tvk")));
}

}  // namespace
