// The book builder: the report of every stage on a small fixture whose every
// figure is known by hand, the keep pass of 60/30/8/2 games, the book name,
// and the start-position moves of books built from twic0920.pgn against an
// independent count of the games' first moves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "book/bookfile.h"
#include "book/builder.h"
#include "foundation/inifile.h"
#include "foundation/scratch.h"
#include "foundation/textfile.h"
#include "pgn/reader.h"
#include "support/testdata.h"

namespace {

std::string game(const std::string& moves, const char* result, int whiteElo = 2400, int blackElo = 2400,
                 const std::string& extraTags = "") {
    std::ostringstream g;
    g << "[White \"a\"]\n[Black \"b\"]\n[WhiteElo \"" << whiteElo << "\"]\n[BlackElo \"" << blackElo << "\"]\n"
      << extraTags << "[Result \"" << result << "\"]\n\n"
      << moves << " " << result << "\n\n";
    return g.str();
}

std::string repeat(int n, const std::string& text) {
    std::string s;
    for (int i = 0; i < n; ++i) s += text;
    return s;
}

struct Build {
    bool ok = false;
    std::string out, path;
};

Build build(const ScratchDir& dir, const std::string& pgn, const std::string& ini, int maxGames = 0,
            const std::string& bookPath = "") {
    writeFile(dir / "games.pgn", pgn);
    writeFile(dir / "crit.ini", ini);
    Build b;
    ScopedChdir cd(dir.path());
    testing::internal::CaptureStdout();
    b.ok = buildBook(bookPath.c_str(), "crit.ini", "games.pgn", maxGames, &b.path);
    fflush(stdout);
    b.out = testing::internal::GetCapturedStdout();
    return b;
}

// The moves of a position in a built book: "e2e4" -> games.
std::map<std::string, uint32_t> bookMoves(const std::string& path, const std::string& moves = "") {
    std::map<std::string, uint32_t> result;
    Board board;
    setFen(board, startFen());
    std::istringstream words(moves);
    std::string w;
    while (words >> w) playGameMove(board, parseMove(board, w.c_str()));
    BookFile book(board);
    EXPECT_TRUE(book.open(path.c_str())) << path;
    int n = book.readPosition();
    for (int i = 0; i < n; ++i) {
        const BookEntry& e = book.entry(i);
        char text[5] = {char('a' + (e.from & 7)), char('1' + ((e.from >> 4) & 7)), char('a' + (e.to & 7)),
                        char('1' + ((e.to >> 4) & 7)), 0};
        result[text] = e.games();
    }
    return result;
}

const char* const OpenCriteria =
    "book.build.minelo=0\nbook.build.maxelodelta=0\nbook.build.minply=1\nbook.build.mingames=1\n"
    "book.build.minquality=0\nbook.build.minscorew=0\nbook.build.minscoreb=0\nbook.build.keeppct=100\n";

// Every figure of this fixture is worked out by hand: three errors (mixed
// results, a FEN set-up, an illegal first move), one game of each game
// filter, 114 games used with 2 plies each entering 14 distinct moves; the
// filters remove g3 and its reply (games), the five replies without credit
// (move Elo: Black lost) and b3 (score 1/3).
TEST(BookBuilder, ReportOfEveryStage) {
    ScratchDir dir;
    std::string pgn = game("1. e4 e5 2. Nf3 Nc6 0-1", "1-0") +                          // game 0: mixed results
                      game("1. Kd2 Ke7 2. Kc3 Kd6", "1-0", 2400, 2400,
                           "[FEN \"4k3/8/8/8/8/8/8/4K3 w - - 0 1\"]\n") +               // game 1: a set-up
                      game("1. Ke2 e5 2. Nf3 Nc6", "1-0") +                             // game 2: illegal
                      game("1. e4 e5 2. Nf3", "1-0") +                                  // too short
                      game("1. e4 e5 2. Nf3 Nc6", "1-0", 2200, 2200) +                  // below the rating
                      game("1. e4 e5 2. Nf3 Nc6", "1-0", 2500, 2300) +                  // rating difference
                      game("1. e4 e5 2. Nf3 Nc6", "*") +                                // no result
                      repeat(60, game("1. e4 e5 2. Nf3 Nc6", "1-0")) + repeat(30, game("1. d4 d5 2. c4 e6", "1-0")) +
                      repeat(8, game("1. c4 e5 2. Nc3 Nf6", "1-0")) + repeat(2, game("1. Nf3 d5 2. g3 Nf6", "1-0")) +
                      repeat(4, game("1. e4 c5 2. Nf3 d6", "0-1")) + repeat(3, game("1. e4 e6 2. d4 d5", "1-0")) +
                      repeat(4, game("1. b3 e5 2. Bb2 Nc6", "1/2-1/2")) + repeat(2, game("1. b3 e5 2. Bb2 Nc6", "0-1")) +
                      game("1. g3 d5 2. Bg2 Nf6", "1-0");
    Build b = build(dir, pgn,
                    "book.build.minply=4\nbook.build.maxply=2\nbook.build.mingames=2\nbook.build.minquality=2500\n");
    ASSERT_TRUE(b.ok) << b.out;
    EXPECT_EQ(b.path, "games.tvk");
    const char* const blocks[] = {
        "Book configuration\n---------------------\npgnfile    = games.pgn\ninifile    = crit.ini\n"
        "bookfile   = games.tvk\nminelo     = 2300\nmaxelodelta=  120\nminply     =    4\nmaxply     =    2\n"
        "mingames   =    2\nminquality = 2500\nminscorew  =   49\nminscoreb  =   39\nkeeppct    =   98\n"
        "---------------------\n\nprocessing...",
        "line 8: WARN Warning: mixed results: 0-1 <> 1-0\nWarning: Warning: mixed results: 0-1 <> 1-0\n"
        "-->error in line 8, game 0\n",
        "-->error in line 17, game 1\n",
        "illegal move: Ke2\n-->error in line 25, game 2\n",
        "\ngames.read  =     121\n"
        "   -error   =       3  ( -2%)\n"
        "   -minply  =       1  (  0%)\n"
        "   -minelo  =       1  (  0%)\n"
        "   -maxelo  =       1  (  0%)\n"
        "   -noresult=       1  (  0%)\n"
        "games.used  =     114  ( 94%)\n"
        "\nmoves      =     228\n"
        "moves-uniq =      14\n"
        "filtering...\n"
        "filtered, slots=14\n"
        " -mingames  =       2  (-14%)\n"
        " -minmoveelo=       5  (-35%)\n"
        " -minscore  =       1  ( -7%)\n"
        "moves      =       6\n"
        "sorting...\n"
        "positions  =       3\n"
        "moves/pos  =    2.00\n"
        "moves      =       6\n"
        "filtering...\n"
        "     -keep =       0  (-0.0%)\n"
        "moves      =       6\n"
        "moves/pos  =    2.00\n"
        "\nsaving book to games.tvk\nsaved 6 moves\n",
    };
    size_t at = 0;
    for (const char* block : blocks) {
        size_t found = b.out.find(block, at);
        ASSERT_NE(found, std::string::npos) << "missing, in order:\n" << block << "\n--- output:\n" << b.out;
        at = found + strlen(block);
    }
    auto start = bookMoves(dir / "games.tvk");
    EXPECT_EQ(start, (std::map<std::string, uint32_t>{{"e2e4", 67}, {"d2d4", 30}, {"c2c4", 8}, {"g1f3", 2}}));
    EXPECT_EQ(bookMoves(dir / "games.tvk", "e4"), (std::map<std::string, uint32_t>{{"c7c5", 4}}));
    EXPECT_EQ(bookMoves(dir / "games.tvk", "b3"), (std::map<std::string, uint32_t>{{"e7e5", 6}}));
}

TEST(BookBuilder, KeepPassOfOnePosition) {
    // 60, 30, 8 and 2 games: keeppct 98 keeps all four (budget 98; 0 is not
    // below 0 when the last is met), keeppct 50 only the first.
    std::string pgn = repeat(60, game("1. e4", "1-0")) + repeat(30, game("1. d4", "1-0")) +
                      repeat(8, game("1. c4", "1-0")) + repeat(2, game("1. Nf3", "1-0"));
    struct {
        int pct;
        const char* report;
        size_t moves;
    } cases[] = {{98, "     -keep =       0  (-0.0%)\nmoves      =       4\nmoves/pos  =    4.00\n", 4},
                 {50, "     -keep =       3  (-75.0%)\nmoves      =       1\nmoves/pos  =    1.00\n", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pct);
        ScratchDir dir;
        Build b = build(dir, pgn, std::string(OpenCriteria) + "book.build.maxply=1\nbook.build.keeppct=" +
                                      std::to_string(c.pct) + "\n");
        ASSERT_TRUE(b.ok) << b.out;
        EXPECT_NE(b.out.find(c.report), std::string::npos) << b.out;
        auto moves = bookMoves(dir / "games.tvk");
        EXPECT_EQ(moves.size(), c.moves);
        EXPECT_EQ(moves["e2e4"], 60u);
    }
}

TEST(BookBuilder, GamesAndPlies) {
    ScratchDir dir;
    // An underpromotion on ply 9 ends the game's contribution: 8 moves.
    // Castling written with zeros is played.
    std::string pgn = game("1. e4 d5 2. exd5 c6 3. dxc6 Nf6 4. cxb7 Nc6 5. bxa8=N e5", "1-0") +
                      game("1. e4 e5 2. Nf3 Nc6 3. Bc4 Bc5 4. 0-0 Nf6", "1-0");
    Build b = build(dir, pgn, std::string(OpenCriteria));
    ASSERT_TRUE(b.ok) << b.out;
    EXPECT_NE(b.out.find("moves      =      16\n"), std::string::npos) << b.out;
    EXPECT_EQ(bookMoves(dir / "games.tvk", "e4 e5 Nf3 Nc6 Bc4 Bc5"), (std::map<std::string, uint32_t>{{"e1g1", 1}}));

    // A game with more plies than the table has slots, under a large maxply,
    // ends (the table grows before each insertion).
    std::string longGame;
    for (int i = 0; i < 700; ++i) longGame += "Nf3 Nc6 Ng1 Nb8 ";
    b = build(dir, game(longGame, "1/2-1/2"), std::string(OpenCriteria) + "book.build.maxply=100000\n");
    ASSERT_TRUE(b.ok) << b.out;
    EXPECT_NE(b.out.find("moves      =    2800\n"), std::string::npos) << b.out;
}

TEST(BookBuilder, LongestGameUnderALargeMaxply) {
    // 11790 plies, 11691 distinct moves, players without ratings: the table
    // grows while the game is entered, and the open move-Elo filter keeps the
    // moves of unrated players.
    const char* name = "pgn/edge/pgn-read/FIDE_longest_possible_game.pgn";
    REQUIRE_SHARED_FILE(name);
    ScratchDir dir;
    writeFile(dir / "crit.ini", std::string(OpenCriteria) + "book.build.maxply=100000\n");
    testing::internal::CaptureStdout();
    bool ok = buildBook((dir / "long.tvk").c_str(), (dir / "crit.ini").c_str(), testdata::sharedPath(name).c_str(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << out;
    for (const char* line : {"games.used  =       1  (100%)\n", "moves      =   11790\nmoves-uniq =   11691\n",
                             " -minmoveelo=       0  (  0%)\n", "saved 11691 moves\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
}

TEST(BookBuilder, Failures) {
    ScratchDir dir;
    struct {
        std::string pgn, ini, expected;
    } cases[] = {
        {"", "", "-->no games!"},
        {game("1. e4", "*"), std::string(OpenCriteria), "-->no moves!"},
        {game("1. e4", "1-0"), "book.build.maxply=0\n", "-->nothing to do: maxply=0\n"},
    };
    for (const auto& c : cases) {
        Build b = build(dir, c.pgn, c.ini);
        EXPECT_FALSE(b.ok);
        EXPECT_NE(b.out.find(c.expected), std::string::npos) << b.out;
    }
    // Every move filtered: the reports divide by nothing and print 0.
    Build b = build(dir, game("1. e4", "1-0"), std::string(OpenCriteria) + "book.build.mingames=5\n");
    EXPECT_TRUE(b.ok) << b.out;
    EXPECT_NE(b.out.find("positions  =       0\nmoves/pos  =    0.00\n"), std::string::npos) << b.out;

    ScopedChdir cd(dir.path());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(buildBook("", "crit.ini", "", 0));
    EXPECT_FALSE(buildBook("", "missing.ini", "games.pgn", 0));
    EXPECT_FALSE(buildBook("", "crit.ini", "missing.pgn", 0));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("no pgnfile!\n"), std::string::npos);
    EXPECT_NE(out.find("could not load inifile: missing.ini\n"), std::string::npos);
    EXPECT_NE(out.find("could not open pgn-file: missing.pgn\n"), std::string::npos);
}

TEST(BookBuilder, FailedWriteKeepsTheOldBook) {
    ScratchDir dir;
    // A book's header and a few record bytes (a file that is no book is
    // never replaced at all).
    const std::string oldBook = std::string(8, '\0') + std::string("TVK\0\x10\x02\x12\x06", 8) + "old records";
    writeFile(dir / "old.tvk", oldBook);
    // The temporary file cannot be created: the build fails, old.tvk stays.
    ASSERT_EQ(mkdir((dir / "old.tvk.tmp").c_str(), 0755), 0);
    Build b = build(dir, game("1. e4", "1-0"), std::string(OpenCriteria), 0, "old.tvk");
    EXPECT_FALSE(b.ok);
    EXPECT_NE(b.out.find("could not open file: old.tvk\n"), std::string::npos) << b.out;
    EXPECT_EQ(readFile(dir / "old.tvk"), oldBook);
}

TEST(BookBuilder, BookName) {
    BookBuildSettings s;
    EXPECT_EQ(defaultBookPath("games/2008.pgn", s), "2008.tvk");
    EXPECT_EQ(defaultBookPath("games", s), "games.tvk");
    EXPECT_EQ(defaultBookPath("c:\\pgn\\big.games.pgn", s), "big.games.tvk");
    EXPECT_EQ(defaultBookPath("/a.b/games", s), "games.tvk");
    s.file = "chosen.tvk";
    EXPECT_EQ(defaultBookPath("games/2008.pgn", s), "chosen.tvk");

    ScratchDir dir;
    ASSERT_EQ(mkdir((dir / "games").c_str(), 0755), 0);
    writeFile(dir / "games/2008.pgn", game("1. e4", "1-0"));
    writeFile(dir / "crit.ini", OpenCriteria);
    ScopedChdir cd(dir.path());
    testing::internal::CaptureStdout();
    std::string used;
    EXPECT_TRUE(buildBook("", "crit.ini", "games/2008.pgn", 0, &used));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(used, "2008.tvk");
    EXPECT_TRUE(testdata::fileExists(dir / "2008.tvk"));
}

// An independent reading of twic0920.pgn (a clean file: no comments, no
// variations, no set-ups): per game its result tag, ratings, plies and first
// move.
struct TwicGame {
    std::string result, first;
    int whiteElo = 0, blackElo = 0, plies = 0;
};

std::vector<TwicGame> readTwic(const std::string& path) {
    std::vector<TwicGame> games;
    std::ifstream in(path);
    std::string line;
    auto tagValue = [](const std::string& l) {
        size_t a = l.find('"'), b = l.rfind('"');
        return a == std::string::npos || b <= a ? std::string() : l.substr(a + 1, b - a - 1);
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("[Event ", 0) == 0) games.emplace_back();
        if (games.empty()) continue;
        TwicGame& g = games.back();
        if (line.rfind("[Result ", 0) == 0) g.result = tagValue(line);
        else if (line.rfind("[WhiteElo ", 0) == 0) g.whiteElo = atoi(tagValue(line).c_str());
        else if (line.rfind("[BlackElo ", 0) == 0) g.blackElo = atoi(tagValue(line).c_str());
        else if (!line.empty() && line[0] != '[') {
            std::istringstream words(line);
            std::string w;
            while (words >> w) {
                if (w == "1-0" || w == "0-1" || w == "1/2-1/2" || w == "*") continue;
                if (w.find_first_not_of("0123456789.") == std::string::npos) continue;
                if (g.plies++ == 0) g.first = w;
            }
        }
    }
    return games;
}

// The coordinates of a first move.
std::string firstMoveCoordinates(const std::string& san) {
    Board board;
    setFen(board, startFen());
    Move m = parseMove(board, san.c_str());
    char text[8];
    moveToCoordinates(m, text);
    return text;
}

TEST(BookBuilder, TwicFirstMovesMatchAnIndependentCount) {
    REQUIRE_SHARED_FILE("pgn/twic0920.pgn");
    std::string pgnPath = testdata::sharedPath("pgn/twic0920.pgn");
    std::vector<TwicGame> games = readTwic(pgnPath);
    ASSERT_EQ(games.size(), 2245u);

    struct Criteria {
        const char* name;
        std::string ini;
        bool defaults;
    } criteria[] = {{"open", OpenCriteria, false}, {"defaults", "", true}};
    for (const Criteria& c : criteria) {
        SCOPED_TRACE(c.name);
        std::map<std::string, uint32_t> expected;
        for (const TwicGame& g : games) {
            if (g.result.empty() || g.result == "*" || g.first.empty()) continue;
            if (c.defaults) {
                if (g.plies < 32 || (g.whiteElo < 2300 && g.blackElo < 2300) || std::abs(g.whiteElo - g.blackElo) > 120)
                    continue;
            }
            ++expected[firstMoveCoordinates(g.first)];
        }
        ScratchDir dir;
        writeFile(dir / "crit.ini", c.ini);
        testing::internal::CaptureStdout();
        bool ok = buildBook((dir / "twic.tvk").c_str(), (dir / "crit.ini").c_str(), pgnPath.c_str(), 0);
        std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << out;
        auto built = bookMoves(dir / "twic.tvk");
        ASSERT_FALSE(built.empty());
        if (!c.defaults) {
            EXPECT_EQ(built.size(), expected.size());
        }
        for (const auto& [move, gamesOfMove] : built) EXPECT_EQ(gamesOfMove, expected[move]) << move;
    }
}

// A build whose table is spilled as sorted runs and merged at the end gives
// the same report and the same book file as one held in memory.
struct RunBuild {
    std::string report, book;
    int runs = 0;
    bool finished = false;
};

RunBuild buildThroughBuilder(const ScratchDir& dir, const std::string& pgnPath, const std::string& ini, int memoryMb) {
    writeFile(dir / "crit.ini", ini);
    IniFile criteria;
    EXPECT_TRUE(criteria.load((dir / "crit.ini").c_str()));
    BookBuildSettings settings;
    settings.read(criteria);
    settings.memoryMb = memoryMb;
    std::string bookPath = dir / "runs.tvk";
    RunBuild result;
    FILE* pgn = fopen(pgnPath.c_str(), "rb");
    EXPECT_NE(pgn, nullptr);
    if (!pgn) return result;
    testing::internal::CaptureStdout();
    {
        BookBuilder builder(settings);
        TextFile text(pgn);
        PgnReader reader(text);
        int gamesRead = 0;
        while (PgnGame* g = reader.nextGame()) {
            ++gamesRead;
            if (!builder.growIfNeeded()) break;
            builder.addGame(*g);
        }
        result.finished = builder.finish(gamesRead, bookPath.c_str());
        result.runs = builder.spilledRuns();
    }
    fclose(pgn);
    std::string out = testing::internal::GetCapturedStdout();
    // The table's growth lines ("+1Mb+") depend on its largest size.
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.empty() || line.front() != '+') result.report += line + "\n";
    result.book = readFile(bookPath);
    return result;
}

TEST(BookBuilder, SpilledRunsGiveTheSameBook) {
    REQUIRE_SHARED_FILE("pgn/twic0920.pgn");
    std::string pgnPath = testdata::sharedPath("pgn/twic0920.pgn");
    // Every filter open, then the move filters and the keep pass at their
    // defaults (the game filters opened so that enough games are used).
    const std::string criteria[] = {OpenCriteria, "book.build.minelo=0\nbook.build.maxelodelta=0\nbook.build.minply=8\n"};
    for (const std::string& ini : criteria) {
        SCOPED_TRACE(ini);
        ScratchDir dir;
        RunBuild inMemory = buildThroughBuilder(dir, pgnPath, ini, 64);
        RunBuild spilled = buildThroughBuilder(dir, pgnPath, ini, 1);
        EXPECT_TRUE(inMemory.finished && spilled.finished);
        EXPECT_EQ(inMemory.runs, 0);
        EXPECT_GE(spilled.runs, 2);
        EXPECT_EQ(spilled.report, inMemory.report);
        EXPECT_GT(inMemory.book.size(), 16u);
        EXPECT_TRUE(spilled.book == inMemory.book) << spilled.book.size() << " vs " << inMemory.book.size();
    }
}

// Runs that cannot be written (no temporary directory): the message, the
// ABORT line of a table that cannot grow, and a failed build that writes no
// book (not one of the moves entered before); never a crash.
TEST(BookBuilder, UnwritableRunsFailTheBuild) {
    REQUIRE_SHARED_FILE("pgn/twic0920.pgn");
    std::string pgnPath = testdata::sharedPath("pgn/twic0920.pgn");
    ScratchDir dir;
    const char* saved = getenv("TMPDIR");
    std::string previous = saved ? saved : "";
    setenv("TMPDIR", (dir / "missing").c_str(), 1);
    RunBuild b = buildThroughBuilder(dir, pgnPath, OpenCriteria, 1);
    if (saved) setenv("TMPDIR", previous.c_str(), 1);
    else unsetenv("TMPDIR");
    EXPECT_FALSE(b.finished);
    EXPECT_EQ(b.runs, 0);
    EXPECT_NE(b.report.find("could not create a temporary file for the book build\n"), std::string::npos) << b.report;
    EXPECT_NE(b.report.find("ABORT: resize() failed, #entries=24576\n"), std::string::npos) << b.report;
    EXPECT_EQ(b.report.find("moves-uniq"), std::string::npos) << b.report;
    EXPECT_EQ(b.report.find("saving book"), std::string::npos) << b.report;
    EXPECT_TRUE(b.book.empty());
}

}  // namespace
