// A real client: xboard (headless, under xvfb-run) plays a short match between
// the engine, run as a UCI engine through polyglot, and fairymax. Each game
// must end in a real result (mate, resignation, a draw by rule or by
// adjudication) after at least 20 moves by the engine, with no illegal move,
// time forfeit, crash or disconnect, and the engine must leave no sanitizer
// report in its error log.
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

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

struct Game {
    std::string white, black, result, comment;  // comment: the last one, which says how it ended
    int plies = 0;
};

// The games of xboard's PGN file: tags, the number of plies, the closing comment.
std::vector<Game> parsePgn(const std::string& text) {
    std::vector<Game> games;
    std::istringstream in(text);
    std::string line, movetext;
    Game g;
    bool inGame = false;
    auto finish = [&] {
        if (!inGame) return;
        std::string plain;
        for (size_t i = 0; i < movetext.size(); ++i) {
            if (movetext[i] == '{') {
                size_t end = movetext.find('}', i);
                if (end == std::string::npos) end = movetext.size();
                g.comment = movetext.substr(i + 1, end - i - 1);
                i = end;
                plain += ' ';
            } else {
                plain += movetext[i];
            }
        }
        std::istringstream words(plain);
        static const std::regex number(R"(\d+\.+)");
        for (std::string w; words >> w;) {
            if (std::regex_match(w, number) || w == "1-0" || w == "0-1" || w == "1/2-1/2" || w == "*") continue;
            ++g.plies;
        }
        games.push_back(g);
        g = Game{};
        movetext.clear();
        inGame = false;
    };
    static const std::regex tag(R"re(^\[(\w+) "(.*)"\]\s*$)re");
    std::smatch m;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (std::regex_match(line, m, tag)) {
            if (m[1] == "Event") finish();
            inGame = true;
            if (m[1] == "White") g.white = m[2];
            if (m[1] == "Black") g.black = m[2];
            if (m[1] == "Result") g.result = m[2];
        } else {
            movetext += line + "\n";
        }
    }
    finish();
    return games;
}

// How a game may end: a result reached on the board or by rule.
bool realEnding(const std::string& comment) {
    std::string c = lower(comment);
    for (const char* bad : {"illegal", "forfeit", "time", "crash", "disconnect", "abort", "exit", "error"})
        if (c.find(bad) != std::string::npos) return false;
    for (const char* good : {"mate", "resign", "repetition", "50", "fifty", "insufficient", "stalemate", "draw"})
        if (c.find(good) != std::string::npos) return true;
    return false;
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

    std::vector<Game> played = parsePgn(pgn);
    ASSERT_EQ(int(played.size()), games) << pgn;
    for (const Game& g : played) {
        bool white = g.white.find("torvan") != std::string::npos;
        ASSERT_TRUE(white || g.black.find("torvan") != std::string::npos) << g.white << " - " << g.black;
        int own = white ? (g.plies + 1) / 2 : g.plies / 2;
        EXPECT_GE(own, 20) << g.white << " - " << g.black << ": " << g.comment << "\n" << pgn;
        EXPECT_TRUE(g.result == "1-0" || g.result == "0-1" || g.result == "1/2-1/2") << g.result << "\n" << pgn;
        EXPECT_TRUE(realEnding(g.comment)) << "'" << g.comment << "'\n" << pgn;
    }
    std::string errors = readFile(dir.file("engine/torvan-0.5c-error.log"));
    for (const char* report : {"ThreadSanitizer", "AddressSanitizer", "LeakSanitizer", "runtime error:"})
        EXPECT_EQ(errors.find(report), std::string::npos) << errors;
    EXPECT_EQ(errors.find("illegal move"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("WARNING invalid move"), std::string::npos) << errors;
}

}  // namespace
