// Merging books and the statistics walk, on books laid out byte by byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include "book/merge.h"
#include "bookfixture.h"
#include "support/testdata.h"

namespace {

using bookfx::Rec;
using bookfx::bookBytes;
using bookfx::stdoutOf;

// Writes small books into a scratch directory, runs mergeBooks on them and checks its result, its
// printed text and the records of the output, which records() reads back through BookFile. The
// last test opens a book the same way and compares the whole report of printBookStatistics, then
// one line of printBookEntry. The three keys ascend, and the books made here list their records in
// that key order.
constexpr uint64_t K1 = 0x1111111100000001ull, K2 = 0x2222222200000002ull, K3 = 0x3333333300000003ull;

// Every record of a book file as read back: key, move and counters.
std::vector<std::string> records(const std::string& path) {
    std::vector<std::string> out;
    Board board;
    BookFile book(board);
    EXPECT_TRUE(book.open(path.c_str())) << path;
    BookEntry e;
    while (book.nextRecord(e)) {
        char text[96];
        // The squares are printed in hex as stored, rank in the high digit and file in the low
        // one, both from 0: e2e4 gives 1434. Records made with the flag true, here Black's moves,
        // also carry 0x80 in the origin byte, so e7 (64) reads e4 and e7e5 becomes e444. A record
        // without eloMass prints e0.
        snprintf(text, sizeof text, "%016llx %02x%02x %u/%u/%u e%.0f", (unsigned long long)e.key(), e.from, e.to,
                 e.wins, e.draws, e.losses, e.eloMass > 0 ? e.elo() : 0.0);
        out.push_back(text);
    }
    return out;
}

TEST(BookMerge, MasterWinsSharedPositions) {
    ScratchDir dir;
    writeFile(dir / "a.tvk", bookBytes({{K1, "e2e4", false, 5, 1, 1, 2500}, {K1, "d2d4", false, 3, 0, 0, 2450},
                                        {K3, "g8f6", true, 1, 1, 1, 2400}},
                                       BookBuilderFlags));
    writeFile(dir / "b.tvk", bookBytes({{K1, "c2c4", false, 9, 9, 9, 2600}, {K2, "e7e5", true, 2, 0, 0, 2500},
                                        {K3, "d7d5", true, 4, 0, 0, 2500}},
                                       BookBuilderFlags));
    std::string out = stdoutOf([&] {
        EXPECT_TRUE(mergeBooks((dir / "a.tvk").c_str(), (dir / "b.tvk").c_str(), (dir / "c.tvk").c_str()));
    });
    EXPECT_NE(out.find("merging " + dir / "a.tvk" + " with " + dir / "b.tvk" + " to " + dir / "c.tvk" + "...\n"),
              std::string::npos)
        << out;
    // Two moves of K1 and one each of K2 and K3 make the four; the second book's c2c4 and d7d5 are
    // dropped, not added to the master's moves.
    EXPECT_NE(out.find("...done!\n" + dir / "c.tvk" + " contains 3 positions with 4 moves\n"), std::string::npos) << out;
    // K1 and K3 from the master only; K2, only in the second book, keeps its move.
    EXPECT_EQ(records(dir / "c.tvk"), (std::vector<std::string>{
                                          "1111111100000001 1434 5/1/1 e2500",
                                          "1111111100000001 1333 3/0/0 e2450",
                                          "2222222200000002 e444 2/0/0 e2500",
                                          "3333333300000003 f655 1/1/1 e2400",
                                      }));
    EXPECT_FALSE(testdata::fileExists(dir / "c.tvk.tmp"));

    // A book merged with itself is a copy of it.
    stdoutOf([&] { EXPECT_TRUE(mergeBooks((dir / "a.tvk").c_str(), (dir / "a.tvk").c_str(), (dir / "d.tvk").c_str())); });
    // Compared byte for byte, so the header must match as well as the records.
    EXPECT_EQ(readFile(dir / "d.tvk"), readFile(dir / "a.tvk"));
}

TEST(BookMerge, SplitRecordsAndManyMovesKeepEveryGame) {
    // 70000 wins spread over two records, and 40 moves of one position: the
    // merge sums the records of one move and keeps every move.
    ScratchDir dir;
    std::vector<Rec> recs = {{K1, "e2e4", false, 65535, 0, 0, 2500}, {K1, "e2e4", false, 4465, 0, 0, 2500}};
    const char* files = "abcdefgh";
    for (int i = 0; i < 40; ++i) {
        // The origins run from a1 (i = 0) to h5 (i = 39), all going to a8, so the 40 moves differ
        // from each other and from e2e4.
        std::string move = {files[i % 8], char('1' + i / 8), 'a', '8'};
        if (move == "a8a8") move = "h8a8";
        recs.push_back({K1, move, false, 1, 0, 0, 2400});
    }
    writeFile(dir / "a.tvk", bookBytes(recs, BookBuilderFlags));
    writeFile(dir / "empty.tvk", bookBytes({}, BookBuilderFlags));
    std::string out =
        stdoutOf([&] { EXPECT_TRUE(mergeBooks((dir / "a.tvk").c_str(), (dir / "empty.tvk").c_str(), (dir / "c.tvk").c_str())); });
    EXPECT_NE(out.find(" contains 1 positions with 41 moves\n"), std::string::npos) << out;
    std::vector<std::string> r = records(dir / "c.tvk");
    // One more than the 41 moves counted above, since e2e4 takes two records.
    ASSERT_EQ(r.size(), 42u);
    // The sum of 70000 is written as a full record of 65535 followed by the remaining 4465.
    EXPECT_EQ(r[0], "1111111100000001 1434 65535/0/0 e2500");
    EXPECT_EQ(r[1], "1111111100000001 1434 4465/0/0 e2500");
}

TEST(BookMerge, RefusalsAndDamagedInputs) {
    ScratchDir dir;
    std::string a = bookBytes({{K1, "e2e4", false, 5, 1, 1, 2500}, {K2, "e7e5", true, 1, 0, 0, 2500}}, BookBuilderFlags);
    writeFile(dir / "a.tvk", a);
    writeFile(dir / "b.tvk", bookBytes({{K3, "d7d5", true, 4, 0, 0, 2500}}, BookBuilderFlags));
    ASSERT_EQ(symlink((dir / "a.tvk").c_str(), (dir / "link.tvk").c_str()), 0);
    // The names below are relative to the scratch directory. Declared after dir, this object is
    // destroyed before it.
    ScopedChdir cd(dir.path());
    // The output is one of the inputs: by name, under another path, through a link.
    for (const char* target : {"a.tvk", "./a.tvk", "link.tvk", "b.tvk"}) {
        SCOPED_TRACE(target);
        std::string out = stdoutOf([&] { EXPECT_FALSE(mergeBooks("a.tvk", "b.tvk", target)); });
        // The whole output is compared, so the refusal must come before the "merging" line is
        // printed.
        EXPECT_EQ(out, "cannot merge book to self\n");
    }
    // A refusal that came only after the output was opened could already have emptied the master,
    // directly or through the link.
    EXPECT_EQ(readFile("a.tvk"), a);
    std::string out = stdoutOf([&] {
        EXPECT_FALSE(mergeBooks("missing.tvk", "b.tvk", "c.tvk"));
        EXPECT_FALSE(mergeBooks("a.tvk", "missing.tvk", "c.tvk"));
        EXPECT_FALSE(mergeBooks("a.tvk", "b.tvk", "nodir/c.tvk"));
        EXPECT_FALSE(mergeBooks("", "b.tvk", "c.tvk"));
    });
    // A missing input is reported alike in first and second place, and an output that cannot be
    // created gets the same message.
    EXPECT_EQ(out, "could not open file: missing.tvk\ncould not open file: missing.tvk\ncould not open file: nodir/c.tvk\n");
    EXPECT_FALSE(testdata::fileExists("c.tvk"));

    // A truncated master ends its walk at its last whole record; the rest of
    // the other book is copied.
    writeFile("cut.tvk", a.substr(0, a.size() - 5));
    out = stdoutOf([&] { EXPECT_TRUE(mergeBooks("cut.tvk", "b.tvk", "c.tvk")); });
    EXPECT_NE(out.find("c.tvk contains 2 positions with 2 moves\n"), std::string::npos) << out;

    // A second book without counters: its moves cannot be written, and the
    // counts say so.
    writeFile("nocount.tvk", bookBytes({{K3, "d7d5", true}}, 0));
    // The merge still succeeds, but K3 is left out of the totals: the two positions are the
    // master's K1 and K2.
    out = stdoutOf([&] { EXPECT_TRUE(mergeBooks("a.tvk", "nocount.tvk", "e.tvk")); });
    EXPECT_NE(out.find("warning: nocount.tvk has no game counters"), std::string::npos) << out;
    EXPECT_NE(out.find("e.tvk contains 2 positions with 2 moves\n"), std::string::npos) << out;
}

TEST(BookStatistics, HistogramAndTotals) {
    ScratchDir dir;
    writeFile(dir / "s.tvk", bookBytes({{K1, "e2e4", false, 1, 0, 0, 2500},
                                        {K1, "d2d4", false, 1, 1, 0, 2500},
                                        {K2, "e7e5", true, 1, 1, 1, 2500},
                                        {K3, "d7d5", true, 9, 0, 0, 2500},
                                        {K3, "g8f6", true, 0, 0, 0, 0}},
                                       BookBuilderFlags));
    Board board;
    BookFile book(board);
    ASSERT_TRUE(book.open((dir / "s.tvk").c_str()));
    std::string out = stdoutOf([&] { printBookStatistics(book); });
    // Moves are grouped by their number of games: 1, 2, 3 and 9 here. The move with no games gets
    // a line of its own and is also counted in [1-1], hence 2 of 5 moves, 40%. Ranges without
    // moves, such as the one between 4 and 9, are not printed. Five moves over three positions
    // give 1.67.
    EXPECT_EQ(out,
              "header.size=16\nentry .size=18\n"
              "\n3: zero-sized move: 0x3333333300000003 g8f6          0     0.00     0.00     0.00      0\n"
              "\n"
              "[1-1]: #=2, %=40.00\n"
              "[2-2]: #=1, %=20.00\n"
              "[3-4]: #=1, %=20.00\n"
              "[9-16]: #=1, %=20.00\n"
              "total moves=5, accounted=5\n"
              "total positions=3, moves/position=1.67\n");

    BookEntry e;
    e.wins = 3;
    e.draws = 1;
    e.losses = 0;
    e.eloMass = 4;
    // The entry's squares are not set here: the name printed is the text passed in. 3 wins and 1
    // draw make 4 games, 75% won and 25% drawn, and a score of (3 + 0.5) / 4 = 87.5%.
    EXPECT_EQ(stdoutOf([&] { printBookEntry(e, "Nf3"); }), "Nf3           4    75.00    25.00    87.50   2540\n");
}

}  // namespace
