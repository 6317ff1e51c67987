// A real client: xboard (headless, under xvfb-run) plays a short match between
// the engine, run as a UCI engine through polyglot, and fairymax. Each game
// must end in a real result (mate, resignation, a draw by rule or by
// adjudication), however short, with no illegal move, time forfeit, crash or
// disconnect, and the engine must leave no sanitizer report in its error log.
//
// Environment: TORVAN_MATCH_BINARY names the engine to play (default: the
// binary under test), TORVAN_MATCH_GAMES the number of games (default 2;
// colours alternate).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/matchgames.h"
#include "support/process.h"
#include "support/testdata.h"
#include "support/threads.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(UciXboardMatch, GamesAgainstFairymaxThroughPolyglot) {
    REQUIRE_PEER("xboard", xboard);
    REQUIRE_PEER("polyglot", polyglot);
    REQUIRE_PEER("fairymax", fairymax);
    REQUIRE_PEER("xvfb-run", xvfbRun);
    std::string engine = std::getenv("TORVAN_MATCH_BINARY") ? std::getenv("TORVAN_MATCH_BINARY") : torvanBinary();
    ASSERT_EQ(access(engine.c_str(), X_OK), 0) << "engine binary missing: " << engine;
    int games = 2;
    if (const char* n = std::getenv("TORVAN_MATCH_GAMES"); n && std::atoi(n) > 0) games = std::atoi(n);

    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(mkdir(dir.file("home").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("engine").c_str(), 0700), 0);
    ASSERT_TRUE(dir.write("engine/torvan.ini", threadsIniLine() + "uci.logdir=logs\n"));
    // fairymax may crash after "computer", which xboard always sends.
    ASSERT_TRUE(dir.write("fairymax.sh", "#!/bin/bash\nexec " + fairymax + " < <(exec sed -u '/^computer$/d')\n"));
    ASSERT_EQ(chmod(dir.file("fairymax.sh").c_str(), 0755), 0);

    // A display number of our own, so matches started together do not race for one.
    std::string display = std::to_string(200 + getpid() % 700);
    std::vector<std::string> argv = {
        "timeout", "-k", "10", "600", xvfbRun, "-a", "-n", display, xboard,
        "-fcp", engine, "-fd", dir.file("engine"), "-fUCI",
        "-scp", dir.file("fairymax.sh"), "-sd", dir.path(),
        "-matchGames", std::to_string(games), "-tc", "0:30", "-inc", "0",
        "-xexit", "-noGUI", "-saveSettingsOnExit", "false", "-soundProgram", "",
        "-saveGameFile", dir.file("games.pgn"), "-debug", "-nameOfDebugFile", dir.file("xboard.debug"),
    };
    const char* path = std::getenv("PATH");
    ChildProcess match;
    ASSERT_TRUE(match.start(argv, dir.path(),
                            {"HOME=" + dir.file("home"), std::string("PATH=/usr/games:") + (path ? path : "/usr/bin:/bin")}))
        << match.error();
    int status = match.wait(700000);
    std::string pgn = readFile(dir.file("games.pgn"));
    EXPECT_EQ(status, 0) << match.output() << match.stderrText();

    std::vector<matchgames::Game> played = matchgames::readGames(pgn);
    ASSERT_EQ(int(played.size()), games) << pgn;
    for (const matchgames::Game& g : played) {
        ASSERT_TRUE(g.engineIsWhite("torvan") || g.engineIsBlack("torvan")) << g.white << " - " << g.black;
        EXPECT_EQ(matchgames::endingFault(g), "") << g.white << " - " << g.black << "\n" << pgn;
    }
    std::string errors = readFile(dir.file("engine/torvan-0.5c-error.log"));
    for (const char* report : {"ThreadSanitizer", "AddressSanitizer", "LeakSanitizer", "runtime error:"})
        EXPECT_EQ(errors.find(report), std::string::npos) << errors;
    EXPECT_EQ(errors.find("illegal move"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("WARNING invalid move"), std::string::npos) << errors;
}

}  // namespace
