#pragma once
// Stockfish as a move-count referee: one persistent child process answering
// "go perft" for any number of positions, in standard chess or Chess960, and
// the comparison of its per-move counts with this board's divide.
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/display.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "support/process.h"

class Referee {
public:
    bool start(const std::string& path, bool chess960 = false) {
        if (!child_.start({path})) return false;
        child_.send("uci");
        if (!child_.waitFor([](const std::string& l) { return l == "uciok"; }, nullptr, 10000)) return false;
        if (chess960) child_.send("setoption name UCI_Chess960 value true");
        child_.send("isready");
        return child_.waitFor([](const std::string& l) { return l == "readyok"; }, nullptr, 10000);
    }

    // Per-move counts of "go perft depth"; false when no answer came.
    bool divide(const std::string& fen, int depth, std::map<std::string, uint64_t>& counts, uint64_t& total) {
        counts.clear();
        child_.send("position fen " + fen);
        child_.send("go perft " + std::to_string(depth));
        std::string line;
        while (child_.readLine(line, 30000)) {
            if (line.rfind("Nodes searched:", 0) == 0) {
                total = std::stoull(line.substr(15));
                return true;
            }
            size_t colon = line.find(": ");
            if (colon >= 4 && colon <= 5 && line[0] >= 'a' && line[0] <= 'h')
                counts[line.substr(0, colon)] = std::stoull(line.substr(colon + 2));
        }
        return false;
    }

    ~Referee() {
        child_.send("quit");
        child_.wait(2000);
    }

private:
    ChildProcess child_;
};

// FEN for the referee: the board's text with standard clock fields.
inline std::string refereeFen(const Board& b) {
    char text[128];
    fenText(b, text);
    std::string fen = text;
    for (int i = 0; i < 2; ++i) fen = fen.substr(0, fen.rfind(' '));
    return fen + " 0 1";
}

// The legal moves of a game position as doMove returns them, with the word
// generated for each.
struct LegalMove {
    Move generated, played;
};
inline std::vector<LegalMove> legalMoves(Board& b) {
    Move list[MaxMoves];
    Move* end = generateAll(b, list, b.gameLastMove());
    UndoInfo saved = b.undoInfo();
    std::vector<LegalMove> out;
    for (Move* it = list; it != end; ++it) {
        Move r = doMove(b, *it);
        if (!r) continue;
        takeBack(b, *it, saved);
        out.push_back({*it, r});
    }
    return out;
}

// divide at `depth` against the referee's counts: "" when they agree, else
// the moves whose counts differ. The referee's node total goes to *nodes.
inline std::string divideDifference(Board& b, Referee& referee, int depth, uint64_t* nodes = nullptr) {
    std::string fen = refereeFen(b);
    std::map<std::string, uint64_t> theirs, ours;
    uint64_t theirTotal = 0, ourTotal = 0;
    if (!referee.divide(fen, depth, theirs, theirTotal)) return "no answer from stockfish for " + fen;
    UndoInfo saved = b.undoInfo();
    for (const LegalMove& m : legalMoves(b)) {
        Move r = doMove(b, m.generated);
        uint64_t n = depth > 1 ? perft(b, depth - 1, r) : 1;
        takeBack(b, m.generated, saved);
        char coords[16];
        moveToCoordinates(b, r, coords);
        ours[coords] = n;
        ourTotal += n;
    }
    if (nodes) *nodes = theirTotal;
    if (ours == theirs && ourTotal == theirTotal) return "";
    std::ostringstream msg;
    msg << "divide " << depth << " differs from stockfish in " << fen << " (ours " << ourTotal << ", stockfish "
        << theirTotal << "):";
    for (const auto& [move, n] : theirs) {
        auto it = ours.find(move);
        if (it == ours.end())
            msg << "\n  " << move << ": missing (stockfish " << n << ")";
        else if (it->second != n)
            msg << "\n  " << move << ": " << it->second << " vs stockfish " << n;
    }
    for (const auto& [move, n] : ours)
        if (!theirs.count(move)) msg << "\n  " << move << ": not legal for stockfish (ours " << n << ")";
    return msg.str();
}
