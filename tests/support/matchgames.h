#pragma once
// The games of a match played under a real client (xboard's PGN file) and
// the rule every match test judges them by: a game passes when it ended in a
// real result, whatever its length: mate, resignation, a draw by rule or an
// adjudication. It fails when it ended by an illegal move, a false claim, a
// time forfeit, a crash or a lost connection, or was cut short without a
// result.
#include <algorithm>
#include <cctype>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace matchgames {

struct Game {
    std::string white, black, result;
    std::string comment;  // the last comment of the move text, which says how the game ended
    int plies = 0;

    bool engineIsWhite(const std::string& engine) const { return white.find(engine) != std::string::npos; }
    bool engineIsBlack(const std::string& engine) const { return black.find(engine) != std::string::npos; }
    // Moves the engine made in the game.
    int engineMoves(const std::string& engine) const {
        return engineIsWhite(engine) ? (plies + 1) / 2 : plies / 2;
    }
};

inline std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The games of a PGN file as xboard saves them: tags, then the move text
// ending in "{comment} result".
inline std::vector<Game> readGames(const std::string& pgn) {
    std::vector<Game> games;
    std::istringstream in(pgn);
    std::string line, moves;
    Game g;
    bool inGame = false;
    auto finish = [&] {
        if (!inGame) return;
        std::string text;
        int depth = 0;
        for (char c : moves) {
            if (c == '{') {
                if (depth++ == 0) g.comment.clear();
                continue;
            }
            if (c == '}') {
                if (depth > 0) --depth;
                text += ' ';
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
            size_t dot = w.find_last_of('.');  // "12.e4" style
            if (dot != std::string::npos) w = w.substr(dot + 1);
            if (!w.empty()) ++g.plies;
        }
        games.push_back(g);
        g = Game{};
        moves.clear();
        inGame = false;
    };
    static const std::regex tag(R"re(^\[(\w+) "(.*)"\]\s*$)re");
    std::smatch m;
    bool inMoves = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (std::regex_match(line, m, tag)) {
            if (inMoves) {
                finish();
                inMoves = false;
            }
            inGame = true;
            if (m[1] == "White") g.white = m[2];
            if (m[1] == "Black") g.black = m[2];
            if (m[1] == "Result") g.result = m[2];
        } else if (!line.empty()) {
            inMoves = true;
            moves += line + "\n";
        }
    }
    finish();
    return games;
}

// Why the game does not count as played out ("" when it ended in a real result).
inline std::string endingFault(const Game& g) {
    if (g.result != "1-0" && g.result != "0-1" && g.result != "1/2-1/2") return "no result: '" + g.result + "'";
    std::string c = lower(g.comment);
    for (const char* bad : {"illegal", "invalid", "false", "forfeit", "time", "flag", "crash", "disconnect", "abort",
                            "exit", "error"})
        if (c.find(bad) != std::string::npos) return std::string("ended by '") + bad + "': {" + g.comment + "}";
    for (const char* good : {"mate", "resign", "repetition", "50", "fifty", "insufficient", "stalemate", "draw",
                             "adjudicat"})
        if (c.find(good) != std::string::npos) return "";
    return "no real ending named: {" + g.comment + "}";
}

}  // namespace matchgames
