// The PGN reader: a table of small texts with the game fields each must give,
// and every file of the shared PGN collections read to its end, with the game
// counts of the big ones checked against a count of their "[Event " lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/textfile.h"
#include "pgn/reader.h"
#include "support/testdata.h"

namespace {

// Holds copies of one game's fields as standard strings, so a result stays valid after nextGame()
// moves on and after readAll has closed the stream.
struct ReadGame {
    std::string moves;  // joined by single blanks
    // As the tables below expect it: 0 for "*" or no result, 1 for a draw, 2 for 1-0, 3 for 0-1.
    int result = 0;
    std::string warning;
    int whiteElo = 0, blackElo = 0;
    std::string white, date, fen, event;
};

// All games of text, read through a FILE in memory.
std::vector<ReadGame> readAll(const std::string& text, uint32_t* lines = nullptr) {
    std::vector<ReadGame> games;
    // fmemopen takes a non-const buffer and reads from it in place, so this copy has to live until
    // fclose. A zero size is not accepted by every C library, hence /dev/null for empty text.
    std::string copy = text;
    FILE* f = copy.empty() ? fopen("/dev/null", "rb") : fmemopen(copy.data(), copy.size(), "rb");
    // The ASSERT macros need a void function, so the failure is recorded here and the next line
    // leaves by hand.
    EXPECT_NE(f, nullptr);
    if (!f) return games;
    TextFile file(f);
    PgnReader reader(file);
    while (PgnGame* g = reader.nextGame()) {
        ReadGame r;
        for (int i = 0; i < g->moves.count(); ++i) {
            if (i) r.moves += ' ';
            r.moves += g->moves[i];
        }
        r.result = g->result;
        r.warning = g->warning.chars();
        r.whiteElo = g->whiteElo;
        r.blackElo = g->blackElo;
        r.white = g->white.chars();
        r.date = g->date.chars();
        r.fen = g->fen.chars();
        r.event = g->event.chars();
        games.push_back(r);
        if (games.size() > 100000) break;  // a reader that never ends
    }
    // Read only after the loop, when the count covers the whole input unless the game limit cut it
    // short.
    if (lines) *lines = reader.lineNumber;
    fclose(f);
    return games;
}

struct Case {
    const char* name;
    std::string text;
    std::string moves;
    int result;
    // Compared in every row: a case that leaves it out demands that the reader gave no warning.
    std::string warning = "";
};

// Has no Result tag and no closing blank line, so a case can add further tags before it begins the
// move text.
const std::string Tags = "[Event \"E\"]\n[White \"W\"]\n[Black \"B\"]\n";

TEST(PgnReader, MoveTextRules) {
    const Case cases[] = {
        {"comment variation nag", Tags + "[Result \"1-0\"]\n\n1.e4 e5 2.Nf3 {good move} Nc6 (2...d6 3.d4) 3.Bb5 $1 a6 1-0\n",
         "e4 e5 Nf3 Nc6 Bb5! a6", 2},
        {"mixed results", Tags + "[Result \"1-0\"]\n\n1. e4 e5 0-1\n", "e4 e5", 2, "Warning: mixed results: 0-1 <> 1-0"},
        {"invalid result tag", Tags + "[Result \"2-0\"]\n\n1. e4 *\n", "e4", 0, "invalid result: 2-0\"]"},
        {"comment and variation over lines",
         Tags + "\n1. e4 {a comment\nover (two) lines} e5 (1...c5 {with ) inside}\n2. c3) 2. Nf3 (2. f4 (2. d4\n e6)) Nc6 *\n",
         "e4 e5 Nf3 Nc6", 0},
        {"nags 1 to 6 and others", "1. e4 $14 e5 $2 2. Nf3 $3 Nc6 $4 3. Bb5 $5 a6 $6 4. Ba4 $7 1/2-1/2\n",
         "e4 e5? Nf3!! Nc6?? Bb5!? a6?! Ba4", 1},
        {"castling with zeros and letters", "1. e4 e5 2. 0-0 0-0-0+ 3. O-O 4.0-0 1-0\n", "e4 e5 O-O O-O-O+ O-O O-O", 2},
        {"tabs separate", "1.e4\te5\t2.Nf3\t\tNc6 0-1\n", "e4 e5 Nf3 Nc6", 3},
        {"move numbers joined", "1.e4 e5 10.Nf3 12...Nc6 1... d5 100.Kh1 *\n", "e4 e5 Nf3 Nc6 d5 Kh1", 0},
        {"semicolon comment", "1. e4 ; a comment 0-1 Nf3 {\ne5 1-0\n", "e4 e5", 2},
        {"percent escape", "%junk 1-0 Nf3\n1. e4 *\n", "e4", 0},
        {"evaluation signs", "1. e4 += e5 -+ 2. Nf3 +- = Nc6 +/= 1-0\n", "e4 e5 Nf3 Nc6", 2},
        {"suffixes kept", "1. e4! e5? 2. Qh5!? Nc6 3. Bc4 Nf6?? 4. Qxf7# 1-0\n", "e4! e5? Qh5!? Nc6 Bc4 Nf6?? Qxf7#", 2},
        {"glued comments and variations", "1. e4{x}e5(1...c5)2. Nf3;rest\nNc6 *\n", "e4 e5 Nf3 Nc6", 0},
        {"unterminated comment at the end", "1. e4 e5 { never closed\n2. Nf3 1-0\n", "e4 e5", 0},
        {"unterminated variation at the end", "1. e4 e5 ( 1... c5 2. Nf3\n", "e4 e5", 0},
        {"crlf", "1. e4 e5\r\n2. Nf3 Nc6\r\n1-0\r\n", "e4 e5 Nf3 Nc6", 2},
        {"nul bytes", std::string("1. e4\0 e5 2. N\0f3 *\n", 21), "e4 e5 Nf3", 0},
        {"no final newline", "1. e4 e5 0-1", "e4 e5", 3},
        {"null move and result star", "1. e4 -- 2. d4 *", "e4 d4", 0},
        {"bom", "\xEF\xBB\xBF[Event \"x\"]\n\n1. e4 *\n", "e4", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ReadGame> games = readAll(c.text);
        // Fatal, because games[0] is read next; a wrong count therefore ends the whole test, and
        // the rows after it do not run.
        ASSERT_EQ(games.size(), 1u);
        EXPECT_EQ(games[0].moves, c.moves);
        EXPECT_EQ(games[0].result, c.result);
        EXPECT_EQ(games[0].warning, c.warning);
    }
}

TEST(PgnReader, TagValues) {
    std::string text =
        "[Event \"Open\"]\n[Date \"2001.01.01\"]\n[EventDate \"2002.02.02\"]\n[White \"Smith \\\"Jr\\\"\"]\n"
        "[WhiteElo \"2700abc\"]\n[BlackElo \"4000\"]\n[FEN \"8/8/8/4k3/8/8/8/4K3 w - - 0 1\"]\n[Unknown \"x\"]\n"
        "[Result \"1/2-1/2\"]\n\n1. Kd2 1/2-1/2\n";
    std::vector<ReadGame> g = readAll(text);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].event, "Open");
    // EventDate stands after Date here and replaces it; the check further down has them the other
    // way round.
    EXPECT_EQ(g[0].date, "2002.02.02");
    EXPECT_EQ(g[0].white, "Smith \"Jr\"");
    // Leading digits count and the rest is dropped, so "2700abc" gives 2700, while "x2500" below
    // has no leading digit and gives 0.
    EXPECT_EQ(g[0].whiteElo, 2700);
    // 4000 is the highest rating accepted; 4001 in the list below already gives 0.
    EXPECT_EQ(g[0].blackElo, 4000);
    EXPECT_EQ(g[0].fen, "8/8/8/4k3/8/8/8/4K3 w - - 0 1");
    EXPECT_EQ(g[0].result, 1);

    // EventDate before Date: the later Date wins.
    EXPECT_EQ(readAll("[EventDate \"2002\"]\n[Date \"2003\"]\n\n*\n")[0].date, "2003");

    // Ratings outside 0..4000, not numbers, or overflowing count as absent.
    for (const char* value : {"?", "", "-5", "4001", "99999", "99999999999999999999", "x2500"}) {
        SCOPED_TRACE(value);
        std::vector<ReadGame> r = readAll(std::string("[WhiteElo \"") + value + "\"]\n[BlackElo \"" + value + "\"]\n\n*\n");
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].whiteElo, 0);
        EXPECT_EQ(r[0].blackElo, 0);
    }
}

TEST(PgnReader, SplitsGames) {
    // Games without blank lines between them are split at every tag line
    // that follows move text; a "[" inside a comment does not split.
    std::string text = "[Event \"1\"]\n1. e4 1-0\n[Event \"2\"]\n1. d4 {see\n[Event \"no\"]} d5 0-1\n[Event \"3\"]\n*\n";
    uint32_t lines = 0;
    std::vector<ReadGame> g = readAll(text, &lines);
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[0].event, "1");
    EXPECT_EQ(g[0].moves, "e4");
    EXPECT_EQ(g[1].event, "2");
    // The tag line inside the braces neither starts a game nor replaces the event, and d5 after
    // the closing brace still belongs to game 2.
    EXPECT_EQ(g[1].moves, "d4 d5");
    EXPECT_EQ(g[1].result, 3);
    EXPECT_EQ(g[2].event, "3");
    // Tags followed by a bare result make a game of their own, with no moves.
    EXPECT_EQ(g[2].moves, "");
    EXPECT_EQ(lines, 7u);

    // The game record is reset: nothing of a game leaks into the next.
    g = readAll("[WhiteElo \"2500\"]\n[FEN \"x\"]\n[Result \"2-0\"]\n1. e4 1-0\n[Event \"b\"]\n\n1. d4 *\n");
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[1].whiteElo, 0);
    EXPECT_EQ(g[1].fen, "");
    EXPECT_EQ(g[1].warning, "");
    EXPECT_EQ(g[1].result, 0);

    // Empty input gives no game at all, not one with empty fields.
    EXPECT_TRUE(readAll("").empty());

    // A variation never closed ends at the next tag line, which begins the
    // next game: a stray "(" does not swallow the rest of the file.
    g = readAll("[Event \"1\"]\n\n1. e4 (1. d4 e5\n2. Nf3\n\n[Event \"2\"]\n[Result \"0-1\"]\n\n1. c4 0-1\n", &lines);
    ASSERT_EQ(g.size(), 2u);
    // Nf3 on the following line is still inside the open variation, so e4 remains the only move.
    EXPECT_EQ(g[0].moves, "e4");
    EXPECT_EQ(g[1].event, "2");
    EXPECT_EQ(g[1].moves, "c4");
    EXPECT_EQ(g[1].result, 3);
    EXPECT_EQ(lines, 9u);
}

TEST(PgnReader, HugeLinesAndBinaryInput) {
    // One line of several megabytes and arbitrary bytes are read to the end.
    std::string big = "[Event \"big\"]\n\n";
    for (int i = 0; i < 400000; ++i) big += "e4 e5 ";
    // The brace is not closed, so the megabyte of x and the result after it are comment text and
    // add no moves.
    big += "{" + std::string(1 << 20, 'x') + "\n1-0\n";
    std::vector<ReadGame> g = readAll(big);
    ASSERT_EQ(g.size(), 1u);
    // Each "e4 e5 " is 6 characters, and the joined list lacks the final blank: 2,400,000 - 1 =
    // 2,399,999.
    EXPECT_EQ(g[0].moves.size(), 400000u * 6 - 1);

    std::string noise;
    uint32_t x = 12345;
    for (int i = 0; i < 200000; ++i) {
        // Unsigned arithmetic wraps, so each run gets the same bytes. The top byte is used because
        // the low bits of such a generator repeat after short periods.
        x = x * 1103515245u + 12345u;
        noise.push_back(char(x >> 24));
    }
    g = readAll(noise);
    EXPECT_GE(g.size(), 1u);
}

// Every PGN file of the shared collections: read to the end.
TEST(PgnReader, SharedCollectionsReadToTheEnd) {
    // The directory iterator throws if its directory does not exist, so one file in it is asked
    // for first.
    REQUIRE_SHARED_FILE("pgn/twic0920.pgn");
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(testdata::sharedPath("pgn"))) {
        // The comparison is case-sensitive: a file ending in ".PGN" is passed over.
        if (!entry.is_regular_file() || entry.path().extension() != ".pgn") continue;
        SCOPED_TRACE(entry.path().string());
        FILE* f = fopen(entry.path().c_str(), "rb");
        ASSERT_NE(f, nullptr);
        TextFile file(f);
        PgnReader reader(file);
        int games = 0;
        while (reader.nextGame()) ++games;
        fclose(f);
        // Every line is read.
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses around the first argument keep this from being parsed as a
        // function declaration.
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        uint32_t lines = 0;
        for (char c : content) lines += c == '\n';
        // A last line without a newline counts too: "a\nb" has 2 lines, "a\n" has 1.
        if (!content.empty() && content.back() != '\n') ++lines;
        EXPECT_EQ(reader.lineNumber, lines);
        ++files;
    }
    // Keeps the test from passing when the walk finds few files or none.
    EXPECT_GT(files, 50);
}

TEST(PgnReader, GameCountsMatchTheEventTags) {
    for (const char* name : {"pgn/twic0920.pgn", "pgn/carlsen_crlf.pgn", "pgn/world_matches_annotated.pgn"}) {
        REQUIRE_SHARED_FILE(name);
        SCOPED_TRACE(name);
        std::ifstream in(testdata::sharedPath(name), std::ios::binary);
        std::string line;
        // The blank in "[Event " keeps EventDate tags out of the count.
        int events = 0;
        while (std::getline(in, line)) events += line.rfind("[Event ", 0) == 0;
        FILE* f = fopen(testdata::sharedPath(name).c_str(), "rb");
        TextFile file(f);
        PgnReader reader(file);
        int games = 0, withMoves = 0;
        while (PgnGame* g = reader.nextGame()) {
            ++games;
            withMoves += !g->moves.empty();
        }
        fclose(f);
        EXPECT_EQ(games, events);
        // Some games may lack moves, but fewer than about a tenth. The integer division rounds
        // down: 15 events give 13, so at least 14 games need moves. With no events the check
        // fails, as 0 is not above 0.
        EXPECT_GT(withMoves, events * 9 / 10);
    }
}

}  // namespace
