// A real client: xboard (headless, under xvfb-run) plays a short match of
// the engine against Fairy-Max, the engine once with each colour. Every game
// must end in a real result, however short, with no illegal move, no false
// illegal-move claim, no time forfeit, no crash and no disconnect on the
// engine's side.
//
// Environment: TORVAN_MATCH_BINARY replaces the engine binary (a sanitizer
// build, say); TORVAN_MATCH_GAMES the number of games (default 2);
// TORVAN_MATCH_TC and TORVAN_MATCH_INC the time control (default 0:10 and
// 0.1 seconds).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/matchgames.h"
#include "support/process.h"
#include "support/testdata.h"
#include "support/threads.h"

namespace {

std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A match directory: a private home for xboard, the engine's working
// directory, and Fairy-Max behind a wrapper that drops "computer" (after
// which it crashes now and then), keeping its process id.
void prepareMatchDirectory(const TempDir& dir) {
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(mkdir(dir.file("home").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("engine").c_str(), 0700), 0);
    ASSERT_TRUE(dir.write("fairymax.sh", "#!/bin/bash\nexec " + testdata::peerPath("fairymax") +
                                             " < <(exec sed -u '/^computer$/d')\n"));
    ASSERT_EQ(chmod(dir.file("fairymax.sh").c_str(), 0755), 0);
}

// Plays the games under headless xboard, the engine first; xboard's exit
// status (its stderr goes to *errors), the games in games.pgn and its debug
// log in xboard.debug.
int playMatch(const TempDir& dir, const std::string& engine, int games, std::string* errors) {
    std::string tc = envOr("TORVAN_MATCH_TC", "0:10"), inc = envOr("TORVAN_MATCH_INC", "0.1");
    std::vector<std::string> argv = {
        "timeout", "900", testdata::peerPath("xvfb-run"), "-a", testdata::peerPath("xboard"),
        "-fcp", engine, "-fd", dir.file("engine"),
        "-scp", dir.file("fairymax.sh"), "-sd", dir.path(),
        "-matchGames", std::to_string(games), "-matchPause", "500",
        "-tc", tc, "-inc", inc, "-autoCallFlag", "true",
        "-xexit", "-saveSettingsOnExit", "false", "-soundProgram", "",
        "-saveGameFile", dir.file("games.pgn"), "-debug", "-nameOfDebugFile", dir.file("xboard.debug"),
    };
    ChildProcess match;
    if (!match.start(argv, dir.path(), {"HOME=" + dir.file("home"), "PATH=/usr/games:/usr/bin:/bin"})) {
        *errors = match.error();
        return -1;
    }
    int status = match.wait(960000);
    *errors = match.stderrText();
    return status;
}

TEST(WinboardXboardMatch, TwoGamesAgainstFairymax) {
    REQUIRE_PEER("xboard", xboard);
    REQUIRE_PEER("fairymax", fairymax);
    REQUIRE_PEER("xvfb-run", xvfbRun);
    std::string engine = envOr("TORVAN_MATCH_BINARY", torvanBinary());
    ASSERT_EQ(access(engine.c_str(), X_OK), 0) << "engine binary missing: " << engine;
    int games = std::atoi(envOr("TORVAN_MATCH_GAMES", "2").c_str());
    ASSERT_GE(games, 1);

    TempDir dir;
    prepareMatchDirectory(dir);
    ASSERT_TRUE(dir.write("engine/torvan.ini", threadsIniLine()));
    std::string errors;
    int status = playMatch(dir, engine, games, &errors);
    std::string debug = readFile(dir.file("xboard.debug"));
    std::string pgn = readFile(dir.file("games.pgn"));
    auto tail = [](const std::string& s) { return s.size() > 6000 ? s.substr(s.size() - 6000) : s; };
    ASSERT_EQ(status, 0) << "xboard exit status\n" << errors << "\n" << tail(debug);

    std::vector<matchgames::Game> played = matchgames::readGames(pgn);
    ASSERT_EQ(int(played.size()), games) << pgn;
    int asWhite = 0, ownMoves = 0;
    for (const matchgames::Game& g : played) {
        SCOPED_TRACE(g.white + " - " + g.black + " " + g.result + " {" + g.comment + "}");
        bool white = g.engineIsWhite("torvan");
        ASSERT_TRUE(white || g.engineIsBlack("torvan")) << pgn;
        asWhite += white;
        ownMoves += g.engineMoves("torvan");
        EXPECT_EQ(matchgames::endingFault(g), "") << pgn;
    }
    if (games >= 2) {
        EXPECT_GE(asWhite, 1) << pgn;
        EXPECT_LE(asWhite, games - 1) << pgn;
    }

    // What the engine said: no claim of an illegal move by the opponent, no
    // error, and thinking lines xboard could read.
    std::istringstream lines(debug);
    int engineLines = 0;
    for (std::string l; std::getline(lines, l);) {
        size_t at = l.find("<first : ");
        if (at == std::string::npos) continue;
        ++engineLines;
        std::string said = l.substr(at + 9);
        EXPECT_NE(said.rfind("Illegal move", 0), 0u) << l;
        EXPECT_NE(said.rfind("Error", 0), 0u) << l;
        EXPECT_EQ(said.find("no such command"), std::string::npos) << l;
    }
    EXPECT_GE(engineLines, ownMoves) << "at least its moves\n" << tail(debug);
}

// The same client with a book: the engine plays from a book built from
// twic0920.pgn with the default criteria, as White in one game. Its first
// move comes from the book (xboard records it without a thinking comment,
// unlike a searched move) and its log says "think: bookmove"; the game ends
// in a real result with no illegal move.
TEST(WinboardXboardMatch, FirstMovesFromABuiltBook) {
    REQUIRE_PEER("xboard", xboard);
    REQUIRE_PEER("fairymax", fairymax);
    REQUIRE_PEER("xvfb-run", xvfbRun);
    REQUIRE_SHARED_FILE("pgn/twic0920.pgn");
    std::string engine = envOr("TORVAN_MATCH_BINARY", torvanBinary());
    ASSERT_EQ(access(engine.c_str(), X_OK), 0) << "engine binary missing: " << engine;

    TempDir dir;
    prepareMatchDirectory(dir);
    ASSERT_TRUE(dir.write("engine/criteria.ini", ""));
    ChildProcess build;
    ASSERT_TRUE(build.start({engine}, dir.file("engine"))) << build.error();
    build.sendRaw("buildbook " + testdata::sharedPath("pgn/twic0920.pgn") + " criteria.ini\nq\n");
    build.closeStdin();
    ASSERT_EQ(build.wait(120000), 0);
    ASSERT_NE(build.output().find("saving book to twic0920.tvk"), std::string::npos) << build.output();
    ASSERT_TRUE(dir.write("engine/torvan.ini", "book.file=twic0920.tvk\nwinboard.logdir=logs\n"));

    std::string errors;
    int status = playMatch(dir, engine, 1, &errors);
    std::string pgn = readFile(dir.file("games.pgn"));
    ASSERT_EQ(status, 0) << "xboard exit status\n" << errors;

    std::vector<matchgames::Game> played = matchgames::readGames(pgn);
    ASSERT_EQ(played.size(), 1u) << pgn;
    const matchgames::Game& g = played[0];
    ASSERT_EQ(g.white.rfind("torvan", 0), 0u) << pgn;
    EXPECT_EQ(matchgames::endingFault(g), "") << pgn;

    static const std::regex firstMove(R"(\n\n1\. \S+ (\S))");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(pgn, m, firstMove)) << pgn;
    EXPECT_NE(m[1].str(), "{") << "a searched first move\n" << pgn;
    int bookMoves = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("engine/logs"))) {
        std::string log = readFile(entry.path().string());
        for (size_t p = log.find("think: bookmove"); p != std::string::npos; p = log.find("think: bookmove", p + 1))
            ++bookMoves;
    }
    EXPECT_GE(bookMoves, 1) << pgn;
}

}  // namespace
