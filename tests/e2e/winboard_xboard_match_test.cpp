// A real client: xboard (headless, under xvfb-run) plays a short match of
// the engine against Fairy-Max, the engine once with each colour. Every game
// must end in a real result after at least 20 moves of the engine, with no
// illegal move, no false illegal-move claim, no time forfeit, no crash and no
// disconnect on the engine's side.
//
// Environment: TORVAN_MATCH_BINARY replaces the engine binary (a sanitizer
// build, say); TORVAN_MATCH_GAMES the number of games (default 2);
// TORVAN_MATCH_TC and TORVAN_MATCH_INC the time control (default 0:10 and
// 0.1 seconds).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>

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

struct Game {
    std::string white, black, result, comment;
    int plies = 0;
};

// The games of a PGN file as xboard saves them: tags, then the move text
// ending in "{comment} result".
std::vector<Game> readGames(const std::string& pgn) {
    std::vector<Game> games;
    std::istringstream in(pgn);
    std::string line, moves;
    Game g;
    bool inMoves = false;
    auto finish = [&] {
        // Comments out, then count the move words.
        std::string text;
        int depth = 0;
        for (char c : moves) {
            if (c == '{') {
                if (depth++ == 0) g.comment.clear();
                continue;
            }
            if (c == '}') {
                --depth;
                continue;
            }
            if (depth)
                g.comment += c;
            else
                text += c;
        }
        std::istringstream words(text);
        static const std::regex number(R"(^\d+\.+$)");
        static const std::regex result(R"(^(1-0|0-1|1/2-1/2|\*)$)");
        for (std::string w; words >> w;) {
            if (std::regex_match(w, number) || std::regex_match(w, result)) continue;
            // "12.e4" style
            size_t dot = w.find_last_of('.');
            if (dot != std::string::npos) w = w.substr(dot + 1);
            if (!w.empty()) ++g.plies;
        }
        games.push_back(g);
        g = Game{};
        moves.clear();
    };
    static const std::regex tag(R"(^\[(\w+) \"(.*)\"\]\s*$)");
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, tag)) {
            if (inMoves) {
                finish();
                inMoves = false;
            }
            if (m[1] == "White") g.white = m[2];
            if (m[1] == "Black") g.black = m[2];
            if (m[1] == "Result") g.result = m[2];
            continue;
        }
        if (!line.empty() && line[0] != '[') {
            inMoves = true;
            moves += line + " ";
        }
    }
    if (inMoves) finish();
    return games;
}

bool containsWordOf(std::string text, std::initializer_list<const char*> words) {
    for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* w : words)
        if (text.find(w) != std::string::npos) return true;
    return false;
}

TEST(WinboardXboardMatch, TwoGamesAgainstFairymax) {
    REQUIRE_PEER("xboard", xboard);
    REQUIRE_PEER("fairymax", fairymax);
    REQUIRE_PEER("xvfb-run", xvfbRun);
    std::string engine = envOr("TORVAN_MATCH_BINARY", torvanBinary());
    ASSERT_EQ(access(engine.c_str(), X_OK), 0) << "engine binary missing: " << engine;
    int games = std::atoi(envOr("TORVAN_MATCH_GAMES", "2").c_str());
    ASSERT_GE(games, 1);
    std::string tc = envOr("TORVAN_MATCH_TC", "0:10"), inc = envOr("TORVAN_MATCH_INC", "0.1");

    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(mkdir(dir.file("home").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("engine").c_str(), 0700), 0);
    ASSERT_TRUE(dir.write("engine/torvan.ini", threadsIniLine()));
    // Fairy-Max crashes now and then after "computer": a wrapper drops that
    // line and keeps the process id.
    ASSERT_TRUE(dir.write("fairymax.sh", "#!/bin/bash\nexec " + fairymax + " < <(exec sed -u '/^computer$/d')\n"));
    ASSERT_EQ(chmod(dir.file("fairymax.sh").c_str(), 0755), 0);

    std::vector<std::string> argv = {
        "timeout", "900", xvfbRun, "-a", xboard,
        "-fcp", engine, "-fd", dir.file("engine"),
        "-scp", dir.file("fairymax.sh"), "-sd", dir.path(),
        "-matchGames", std::to_string(games), "-matchPause", "500",
        "-tc", tc, "-inc", inc, "-autoCallFlag", "true",
        "-xexit", "-saveSettingsOnExit", "false", "-soundProgram", "",
        "-saveGameFile", dir.file("games.pgn"), "-debug", "-nameOfDebugFile", dir.file("xboard.debug"),
    };
    ChildProcess match;
    ASSERT_TRUE(match.start(argv, dir.path(), {"HOME=" + dir.file("home"), "PATH=/usr/games:/usr/bin:/bin"}))
        << match.error();
    int status = match.wait(960000);
    std::string debug = readFile(dir.file("xboard.debug"));
    std::string pgn = readFile(dir.file("games.pgn"));
    auto tail = [](const std::string& s) { return s.size() > 6000 ? s.substr(s.size() - 6000) : s; };
    ASSERT_EQ(status, 0) << "xboard exit status\n" << match.stderrText() << "\n" << tail(debug);

    std::vector<Game> played = readGames(pgn);
    ASSERT_EQ(int(played.size()), games) << pgn;
    int asWhite = 0;
    for (const Game& g : played) {
        SCOPED_TRACE(g.white + " - " + g.black + " " + g.result + " {" + g.comment + "}");
        bool white = g.white.rfind("torvan", 0) == 0;
        ASSERT_TRUE(white || g.black.rfind("torvan", 0) == 0) << pgn;
        asWhite += white;
        EXPECT_TRUE(g.result == "1-0" || g.result == "0-1" || g.result == "1/2-1/2") << pgn;
        int ours = white ? (g.plies + 1) / 2 : g.plies / 2;
        EXPECT_GE(ours, 20) << pgn;
        // A game the engine lost: not by time, an illegal move, a false claim
        // or a lost connection.
        bool lost = (white && g.result == "0-1") || (!white && g.result == "1-0");
        if (lost) {
            EXPECT_FALSE(containsWordOf(g.comment, {"illegal", "forfeit", "time", "crash", "disconnect", "exit",
                                                    "claim", "resign"}))
                << pgn;
        }
        EXPECT_FALSE(containsWordOf(g.comment, {"illegal", "crash", "disconnect", "forfeit"})) << pgn;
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
    EXPECT_GT(engineLines, 40) << tail(debug);
}

}  // namespace
