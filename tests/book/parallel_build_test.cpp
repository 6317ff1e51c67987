// A build read on several threads gives the book of a build on one thread,
// byte for byte, and the same report line for line (the table's growth lines
// aside): the same messages, in game order, with the line numbers of one
// reader of the whole file. Checked on the shared collections (clean, CRLF,
// Latin-1, annotated with variations and set-ups, dirty) and the edge files,
// and on a fixture whose games end in every way a game can end, split into
// parts as small as one game, with small and large tables and a game limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "book/buildreader.h"
#include "book/builder.h"
#include "foundation/inifile.h"
#include "foundation/scratch.h"
#include "support/testdata.h"

namespace {

const char* const OpenCriteria =
    "book.build.minelo=0\nbook.build.maxelodelta=0\nbook.build.minply=1\nbook.build.mingames=1\n"
    "book.build.minquality=0\nbook.build.minscorew=0\nbook.build.minscoreb=0\nbook.build.keeppct=100\n"
    "book.build.maxply=400\n";

struct Setup {
    int threads, memoryMb, partGames, maxGames;
};

struct Outcome {
    bool ok = false;
    std::string report, book;
};

// The table's growth lines depend on its size; the line buffer's address in
// its log lines differs from run to run.
std::string withoutGrowthLines(const std::string& text) {
    static const std::regex growth("\\+[0-9]+Mb\\+\n"), address("addr=0x[0-9a-f]+");
    return std::regex_replace(std::regex_replace(text, growth, ""), address, "addr=?");
}

Outcome buildWith(const ScratchDir& dir, const std::string& pgnPath, const std::string& criteria, const Setup& s) {
    writeFile(dir / "crit.ini", criteria);
    IniFile ini;
    EXPECT_TRUE(ini.load((dir / "crit.ini").c_str()));
    BookBuildSettings settings;
    settings.read(ini);
    settings.threads = s.threads;
    settings.memoryMb = s.memoryMb;
    settings.partGames = s.partGames;
    const std::string bookPath = dir / "out.tvk";
    std::filesystem::remove(bookPath);
    Outcome o;
    FILE* pgn = fopen(pgnPath.c_str(), "rb");
    EXPECT_NE(pgn, nullptr) << pgnPath;
    if (!pgn) return o;
    testing::internal::CaptureStdout();
    {
        BookBuilder builder(settings);
        std::vector<std::unique_ptr<BookBuilder>> parts;
        int read = s.threads > 1 ? readGamesInParallel(pgn, s.maxGames, settings, builder, parts)
                                 : readGames(pgn, s.maxGames, builder);
        printf("read %d\n", read);
        o.ok = read > 0 && builder.anyMoves() && builder.finish(read, bookPath.c_str());
    }
    fflush(stdout);
    o.report = withoutGrowthLines(testing::internal::GetCapturedStdout());
    fclose(pgn);
    o.book = readFile(bookPath);
    return o;
}

// Threads, table size and part size against the one-thread build in memory.
void expectSameBuilds(const std::string& pgnPath, const std::string& criteria, int maxGames = 0) {
    ScratchDir dir;
    const Outcome reference = buildWith(dir, pgnPath, criteria, {1, 64, 1000, maxGames});
    const Setup setups[] = {
        {1, 1, 1000, maxGames}, {2, 64, 1, maxGames}, {8, 64, 3, maxGames}, {2, 1, 7, maxGames}, {8, 1, 1000, maxGames},
    };
    for (const Setup& s : setups) {
        SCOPED_TRACE("threads " + std::to_string(s.threads) + ", memorymb " + std::to_string(s.memoryMb) +
                     ", games per part " + std::to_string(s.partGames));
        Outcome o = buildWith(dir, pgnPath, criteria, s);
        EXPECT_EQ(o.ok, reference.ok);
        EXPECT_EQ(o.report, reference.report);
        EXPECT_TRUE(o.book == reference.book) << o.book.size() << " vs " << reference.book.size();
    }
}

// Games that end at a tag line after move text, at a tag line inside an
// unclosed variation (handed to the next game), at the end of the file
// without a line-feed; a byte-order mark, a comment whose lines start with
// "[", "%" escape lines, ";" comments, NUL bytes and CR line ends, and games
// with warnings, illegal moves, set-ups and no result.
std::string trickyGames() {
    const std::string block =
        "[Event \"comment\"]\n[White \"a\"]\n[Black \"b\"]\n[Result \"1-0\"]\n\n"
        "1. e4 e5 2. Nf3 {a comment\n[that starts a line] and goes on} Nc6 3. Bb5 (3. Bc4 Bc5\n"
        "[FEN \"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1\"]\n[White \"c\"]\n[Result \"0-1\"]\n\n"
        "1. d4 d5 2. c4 e6 0-1\n"
        "[Event \"glued\"]\n[Result \"1/2-1/2\"]\n% an escaped line\n1. c4 c5 2. Nc3 Nc6 1/2-1/2 ; a comment\n"
        "[Result \"1-0\"]\r\n[WhiteElo \"2500\"]\r\n\r\n1. e4 e5 2. Qh5 Nc6 3. Bc4 Nf6 4. Qxf7# 1-0\r\n\r\n"
        "[Result \"0-1\"]\n\n1. f3 e5 2. g4 Qh4# 1-0\n"
        "[Result \"1-0\"]\n\n1. e4 e5 2. Ke3 Nc6 1-0\n"
        "[Result \"2-0\"]\n\n1. e4 1-0\n"
        "[FEN \"8/8/8/8/8/8/8/K6k w - - 0 1\"]\n[Result \"1-0\"]\n\n1. Kb1 1-0\n"
        "[Result \"*\"]\n\n1. e4 *\n"
        "[Result \"1-0\"]\n\n1. d4 Nf6 2. c4 e6 3. Nc3 Bb4 4. Qc2 O-O 5. a3 Bxc3+ 6. Qxc3 b6 7. Bg5 Bb7 1-0\n"
        "[Result \"1/2-1/2\"]\n\n1. e4 c5 2. Nf3 d6 3. d4 cxd4 4. Nxd4 Nf6 5. Nc3 a6 1/2-1/2\n";
    std::string text = "\xEF\xBB\xBF";
    for (int i = 0; i < 6; ++i) text += block;
    std::string last = "[Result \"1-0\"]\n\n1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 1-0";
    text.append(std::string("\0", 1));
    return text + last;
}

TEST(ParallelBookBuild, TrickyGameEndsGiveTheSameBookAndReport) {
    ScratchDir dir;
    std::string pgn = trickyGames();
    // A NUL byte inside a move line.
    pgn.insert(pgn.find("c5 2. Nf3") + 2, std::string(1, '\0'));
    writeFile(dir / "tricky.pgn", pgn);
    // The report really holds per-game messages to keep in order.
    ScratchDir probe;
    Outcome one = buildWith(probe, dir / "tricky.pgn", OpenCriteria, {1, 64, 1000, 0});
    ASSERT_TRUE(one.ok) << one.report;
    EXPECT_NE(one.report.find("line "), std::string::npos) << one.report;
    EXPECT_NE(one.report.find("illegal move: "), std::string::npos) << one.report;
    EXPECT_NE(one.report.find("-->error in line "), std::string::npos) << one.report;
    expectSameBuilds(dir / "tricky.pgn", OpenCriteria);
    // A game limit that ends a part, and one that ends inside a long part.
    expectSameBuilds(dir / "tricky.pgn", OpenCriteria, 12);
    expectSameBuilds(dir / "tricky.pgn", OpenCriteria, 41);
}

TEST(ParallelBookBuild, SharedCollectionsGiveTheSameBookAndReport) {
    REQUIRE_SHARED_FILE("pgn/twic0920.pgn");
    const char* const files[] = {"pgn/twic0920.pgn", "pgn/carlsen_crlf.pgn", "pgn/world_matches_annotated.pgn",
                                 "pgn/dortmund1928_annotated_latin1.pgn", "pgn/immortal_games_annotated.pgn"};
    for (const char* f : files) {
        SCOPED_TRACE(f);
        expectSameBuilds(testdata::sharedPath(f), OpenCriteria);
    }
    // The default filters, and a game limit inside the collection.
    expectSameBuilds(testdata::sharedPath("pgn/twic0920.pgn"), "");
    expectSameBuilds(testdata::sharedPath("pgn/twic0920.pgn"), OpenCriteria, 1500);
}

TEST(ParallelBookBuild, EdgeFilesGiveTheSameBookAndReport) {
    REQUIRE_SHARED_FILE("pgn/edge");
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(testdata::sharedPath("pgn/edge"))) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().string());
        expectSameBuilds(entry.path().string(), OpenCriteria);
        ++files;
    }
    EXPECT_GT(files, 20);
}

}  // namespace
