// Polyglot books through the binary's pipes: "book.file", the console's
// "loadbook" and the UCI option BookFile open a .bin book, "go" under UCI and xboard plays from it
// (entries that are not legal in the position skipped), castling entries are
// played as castling, a damaged file is refused with the engine playing on,
// and "mergebook" refuses a Polyglot book.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "book/bookfixture.h"
#include "support/console.h"
#include "support/process.h"
#include "support/testdata.h"

namespace {

constexpr uint64_t StartKey = 0x463b96181691fc9cULL;  // the published key of the start position
constexpr int Long = 60000;

uint16_t moveWord(const std::string& m) {
    return uint16_t((m[2] - 'a') | (m[3] - '1') << 3 | (m[0] - 'a') << 6 | (m[1] - '1') << 9);
}

std::string entry(uint64_t key, const std::string& move, unsigned weight) {
    std::string s;
    for (int shift = 56; shift >= 0; shift -= 8) s.push_back(char(uint8_t(key >> shift)));
    uint16_t m = moveWord(move);
    s.push_back(char(m >> 8));
    s.push_back(char(m));
    s.push_back(char(weight >> 8));
    s.push_back(char(weight));
    s.append(4, '\0');
    return s;
}

// The start position: g1f3 and a heavy entry that is no legal move there.
std::string smallBook() { return entry(StartKey, "e2e5", 60000) + entry(StartKey, "g1f3", 1); }

struct Engine {
    TempDir dir;
    ChildProcess p;

    bool start(const std::string& ini) {
        if (!dir.write("torvan.ini", "search.nthreads=1\n" + ini)) return false;
        if (!p.start({torvanBinary()}, dir.path())) {
            ADD_FAILURE() << p.error();
            return false;
        }
        return true;
    }
    bool expect(const std::string& text) {
        bool seen = p.waitForText(text, Long);
        EXPECT_TRUE(seen) << "no \"" << text << "\" in\n" << p.output();
        return seen;
    }
    void finish() {
        p.send("quit");
        p.closeStdin();
        EXPECT_EQ(p.wait(Long), 0);
    }
};

TEST(PolyglotBookE2E, UciPlaysFromTheBookFileAndLeavesIt) {
    Engine e;
    ASSERT_TRUE(e.dir.write("small.bin", smallBook()));
    ASSERT_TRUE(e.start("book.file=small.bin\n"));
    e.expect("book found: small.bin, 2 positions\n");
    e.p.send("uci");
    e.expect("uciok");
    e.p.send("position startpos");
    e.p.send("go wtime 2000 btime 2000");
    e.expect("bestmove g1f3");
    EXPECT_EQ(e.p.output().find("info depth"), std::string::npos) << "the book answers without a search";
    e.p.send("position startpos moves g1f3 d7d5");
    e.p.send("go depth 2");
    e.expect("info depth 2");
    e.expect("bestmove ");
    e.finish();
}

// The interface's BookFile option opens a Polyglot book between searches;
// an empty value closes it and the engine searches.
TEST(PolyglotBookE2E, BookFileOptionOpensAndClosesIt) {
    Engine e;
    ASSERT_TRUE(e.dir.write("small.bin", smallBook()));
    ASSERT_TRUE(e.start(""));
    e.p.send("uci");
    e.expect("uciok");
    e.p.send("setoption name BookFile value " + e.dir.file("small.bin"));
    e.p.send("isready");
    e.expect("info string book found: " + e.dir.file("small.bin") + ", 2 positions\nreadyok");
    e.p.send("position startpos");
    e.p.send("go wtime 2000 btime 2000");
    e.expect("bestmove g1f3");
    EXPECT_EQ(e.p.output().find("info depth"), std::string::npos) << "the book answers without a search";
    e.p.send("setoption name BookFile value");
    e.p.send("ucinewgame");
    e.p.send("position startpos");
    e.p.send("go depth 2");
    e.expect("info depth 2");
    e.expect("bestmove ");
    e.finish();
}

TEST(PolyglotBookE2E, XboardPlaysFromTheBookFile) {
    Engine e;
    ASSERT_TRUE(e.dir.write("small.bin", smallBook()));
    ASSERT_TRUE(e.start("book.file=small.bin\n"));
    e.p.send("xboard");
    e.p.send("protover 2");
    e.expect("done=1");
    e.p.send("new");
    e.p.send("go");
    e.expect("move g1f3");
    e.finish();
}

TEST(PolyglotBookE2E, ConsoleLoadbookBookAndG) {
    Engine e;
    ASSERT_TRUE(e.dir.write("small.bin", smallBook()));
    ASSERT_TRUE(e.start(""));
    e.p.send("loadbook small.bin");
    e.expect("book found: small.bin, 2 positions\n");
    e.p.send("book");
    e.expect("  0.0%  e2e5    60000 illegal\n100.0%  g1f3        1\n");
    e.p.send("g");
    e.expect("picked book move: g1f3\n");
    e.finish();
}

TEST(PolyglotBookE2E, DamagedFileIsRefusedAndTheEnginePlaysOn) {
    Engine e;
    ASSERT_TRUE(e.dir.write("bad.bin", smallBook().substr(0, 31)));
    ASSERT_TRUE(e.start("book.file=bad.bin\n"));
    e.expect("could not read book file: bad.bin\n");
    e.p.send("book");
    e.expect("book not open!\n");
    e.p.send("uci");
    e.expect("uciok");
    e.p.send("position startpos");
    e.p.send("go depth 3");
    e.expect("info depth 3");
    e.expect("bestmove ");
    e.finish();
}

// "mergebook" takes only .tvk books: a Polyglot book named as either input,
// or as the result, is refused with a message, and no file is written or
// changed.
TEST(PolyglotBookE2E, MergebookRefusesAPolyglotBook) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    Board start;
    ASSERT_EQ(setFen(start, startFen()), 1);
    bookfx::Rec rec{bookKey(start), "d2d4"};
    rec.wins = 20;
    const std::map<std::string, std::string> files = {
        {"small.bin", smallBook()},
        {"SMALL.BIN", smallBook()},
        {"a.tvk", bookfx::bookBytes({rec}, BookCounters)},
        {"out.tvk", bookfx::bookBytes({rec}, BookCounters)},
    };
    for (const auto& [name, bytes] : files) ASSERT_TRUE(dir.write(name, bytes));
    const struct {
        const char* args;
        const char* message;
    } cases[] = {
        {"small.bin a.tvk out.tvk", "cannot merge a Polyglot book: small.bin\n"},
        {"a.tvk small.bin out.tvk", "cannot merge a Polyglot book: small.bin\n"},
        {"a.tvk SMALL.BIN out.tvk", "cannot merge a Polyglot book: SMALL.BIN\n"},
        {"a.tvk a.tvk out.bin", "cannot merge to a Polyglot book: out.bin\n"},
        {"small.bin small.bin new.tvk", "cannot merge a Polyglot book: small.bin\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        ConsoleRun r = runConsole(dir, std::string("mergebook ") + c.args + "\nbook\nq\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(has(r.out, c.message)) << r.out;
        EXPECT_FALSE(has(r.out, "merging ")) << r.out;
        EXPECT_TRUE(has(r.out, "book not open!\n")) << r.out;
        std::map<std::string, std::string> now;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            now[entry.path().filename().string()] = bytes.str();
        }
        EXPECT_TRUE(now == files) << "the directory's files changed";
    }
}

// A book made by Debian's polyglot: after 1. e4 c6 2. d4 d5 3. e5 Bf5 4. Nf3 e6
// 5. Be2 c5 its one move is short castling, stored as e1h1.
TEST(PolyglotBookE2E, CastlingEntryOfAMadeBookIsPlayedAsCastling) {
    REQUIRE_SHARED_FILE("pgn/twic0920.pgn");
    REQUIRE_PEER("polyglot", polyglot);
    Engine e;
    ChildProcess make;
    ASSERT_TRUE(make.start({polyglot, "make-book", "-pgn", testdata::sharedPath("pgn/twic0920.pgn"), "-bin", "twic.bin"},
                           e.dir.path()));
    make.closeStdin();
    ASSERT_EQ(make.wait(Long), 0);
    ASSERT_TRUE(e.start("book.file=twic.bin\n"));
    e.expect("book found: twic.bin, ");
    e.p.send("uci");
    e.expect("uciok");
    e.p.send("position startpos moves e2e4 c7c6 d2d4 d7d5 e4e5 c8f5 g1f3 e7e6 f1e2 c6c5");
    e.p.send("go wtime 2000 btime 2000");
    e.expect("bestmove e1g1");
    EXPECT_EQ(e.p.output().find("info depth"), std::string::npos) << "the book answers without a search";
    e.finish();
}

}  // namespace
