// The console's book commands through the binary's pipes: building a book
// from a PGN file, showing, merging and inspecting it, "g" with and without
// the book, and the built book used by "go" under UCI.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/console.h"
#include "support/process.h"

namespace {

using Session = ConsoleRun;

// Drawn games of rated players (2700 each side) that all start 1. e4 e5 2. Nf3.
std::string fixturePgn(int games) {
    std::string pgn;
    for (int i = 0; i < games; ++i)
        pgn += "[White \"a\"]\n[Black \"b\"]\n[WhiteElo \"2700\"]\n[BlackElo \"2700\"]\n[Result \"1/2-1/2\"]\n\n"
               "1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 1/2-1/2\n\n";
    return pgn;
}

const char* const Criteria =
    "book.build.minelo=0\nbook.build.maxelodelta=0\nbook.build.minply=1\nbook.build.mingames=1\n"
    "book.build.minquality=0\nbook.build.minscorew=0\nbook.build.minscoreb=0\nbook.build.keeppct=100\n"
    "book.play.minelo=0\nbook.play.random=0\n";

Session run(const TempDir& dir, const std::string& input) { return runConsole(dir, input); }

TEST(BookConsole, UsageAndNoBook) {
    TempDir dir;
    Session r = run(dir, "book\nlogbook\nbuildbook\nmergebook a.tvk b.tvk\nbook\nbuildbook missing.pgn\nq\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(countOf(r.out, "book not open!\n"), 3) << r.out;
    EXPECT_TRUE(has(r.out, "Usage:\n    buildbook <pgnfile> [inifile [maxgames]]]\n")) << r.out;
    EXPECT_TRUE(has(r.out, "Usage:\n    mergebook <masterbook> <secondarybook> <resultbook>\n")) << r.out;
    // No torvan.ini: the build has no criteria file.
    EXPECT_TRUE(has(r.out, "could not load inifile: torvan.ini\n")) << r.out;
}

TEST(BookConsole, BuildShowMergeAndPlay) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(dir.write("torvan.ini", Criteria));
    std::filesystem::create_directory(dir.file("games"));
    ASSERT_TRUE(dir.write("games/2008.pgn", fixturePgn(6)));
    Session r = run(dir,
                "d4\nbuildbook games/2008.pgn\n\ng\nset book 0\nmd 2\ng\nset book 1\ng nobook\nlogbook\n"
                "mergebook 2008.tvk 2008.tvk m.tvk\nmergebook 2008.tvk 2008.tvk ./2008.tvk\nbook\n"
                "loadbook m.tvk\ne4\nbook\nq\n");
    EXPECT_EQ(r.status, 0);
    // The book name comes from the PGN file; the game board is back at the start.
    EXPECT_TRUE(has(r.out, "bookfile   = 2008.tvk\n")) << r.out;
    EXPECT_TRUE(has(r.out, "games.read  =       6\n")) << r.out;
    EXPECT_TRUE(has(r.out, "saving book to 2008.tvk\nsaved 6 moves\nopening 2008.tvk...\nbook found: 2008.tvk, 6 positions\n"))
        << r.out;
    size_t built = r.out.find("opening 2008.tvk");
    ASSERT_NE(built, std::string::npos);
    EXPECT_TRUE(has(r.out.substr(built), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 0\n")) << r.out;
    // "g" plays from the book once; with the book off, and with "g nobook", it searches.
    EXPECT_EQ(countOf(r.out, "picked book move: e2e4\n"), 1) << r.out;
    EXPECT_GE(countOf(r.out, "  [2/"), 2) << r.out;
    // Statistics of the open book.
    EXPECT_TRUE(has(r.out, "header.size=16\nentry .size=18\n")) << r.out;
    EXPECT_TRUE(has(r.out, "[5-8]: #=6, %=100.00\ntotal moves=6, accounted=6\ntotal positions=6, moves/position=1.00\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "merging 2008.tvk with 2008.tvk to m.tvk...\n...done!\nm.tvk contains 6 positions with 6 moves\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "cannot merge book to self\n")) << r.out;
    // The refused merge closed the book; loadbook opens the merged one.
    EXPECT_TRUE(has(r.out, "book not open!\n")) << r.out;
    EXPECT_TRUE(has(r.out, "book found: m.tvk, 6 positions\n")) << r.out;
    EXPECT_TRUE(has(r.out, " e7e5 ")) << r.out;
}

TEST(BookConsole, BuiltBookPlaysUnderUci) {
    TempDir dir;
    ASSERT_TRUE(dir.write("games.pgn", fixturePgn(6)));
    ASSERT_TRUE(dir.write("torvan.ini", Criteria));
    // The criteria file and the game limit given on the command line.
    ASSERT_TRUE(dir.write("crit.ini", Criteria));
    Session build = run(dir, "buildbook games.pgn crit.ini 4\nq\n");
    ASSERT_TRUE(has(build.out, "inifile    = crit.ini\n")) << build.out;
    ASSERT_TRUE(has(build.out, "games.read  =       4\n")) << build.out;
    ASSERT_TRUE(has(build.out, "saved 6 moves\n")) << build.out;
    ASSERT_TRUE(dir.write("torvan.ini", std::string(Criteria) + "book.file=games.tvk\n"));
    Session r = run(dir, "uci\nisready\nposition startpos\ngo wtime 60000 btime 60000\nisready\n"
                     "position startpos moves e2e4\ngo wtime 60000 btime 60000\nisready\nquit\n");
    EXPECT_TRUE(has(r.out, "book found: games.tvk, 6 positions\n")) << r.out;
    EXPECT_TRUE(has(r.out, "bestmove e2e4")) << r.out;
    EXPECT_TRUE(has(r.out, "bestmove e7e5")) << r.out;
}

}  // namespace
