#pragma once
// Helpers for the evaluation tests: a quiet log, boards set from FEN, the
// colour mirror of a FEN and the position lines of the shared suites.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "eval/evaluator.h"
#include "foundation/logger.h"
#include "support/testdata.h"

namespace evaltest {

class QuietLog : public ::testing::Test {
protected:
    void SetUp() override { Logger::setSink(nullptr); }
    void TearDown() override { Logger::setSink(stdout); }
};

// A board and its evaluator, set from a FEN (the test fails if it is refused).
struct Position {
    Board board;
    std::unique_ptr<Evaluator> eval;

    explicit Position(const std::string& fen, size_t pawnEntries = 1024) {
        EXPECT_EQ(setFen(board, fen.c_str()), 1) << "refused: " << fen;
        eval = std::make_unique<Evaluator>(board);
        eval->pawnHash.resize(pawnEntries);
    }
    Evaluator& e() { return *eval; }
    int evaluate() { return ::evaluate(*eval); }
    // The pawn entry of the position, made current.
    const PawnEntry& pawns() {
        probePawns(*eval);
        return *eval->pawnEntry;
    }
};

inline int evalFen(const std::string& fen) { return Position(fen).evaluate(); }

// The first four FEN fields of a line (placement, side, castling, en passant).
inline std::string fenFields(const std::string& line) {
    std::istringstream in(line);
    std::string field, out;
    for (int i = 0; i < 4 && in >> field; ++i) {
        if (i == 3) {
            // "e3;" in a few suites: keep the square only.
            size_t cut = field.find(';');
            if (cut != std::string::npos) field = field.substr(0, cut);
        }
        out += (i ? " " : "") + field;
    }
    return out;
}

// Ranks flipped, colours swapped, side to move swapped, castling rights and
// the en-passant square mirrored.
inline std::string mirrorFen(const std::string& fen) {
    std::istringstream in(fen);
    std::string placement, side = "w", castling = "-", ep = "-";
    in >> placement >> side >> castling >> ep;
    std::vector<std::string> ranks;
    std::string rank;
    for (char ch : placement) {
        if (ch == '/') {
            ranks.push_back(rank);
            rank.clear();
        } else {
            rank += char(isupper((unsigned char)ch) ? tolower(ch) : toupper(ch));
        }
    }
    ranks.push_back(rank);
    std::string out;
    for (size_t i = ranks.size(); i-- > 0;) out += ranks[i] + (i ? "/" : "");
    out += side == "w" ? " b " : " w ";
    std::string rights;
    for (char want : std::string("KQkq"))
        if (castling.find(char(isupper((unsigned char)want) ? tolower(want) : toupper(want))) != std::string::npos)
            rights += want;
    out += (rights.empty() ? "-" : rights) + " ";
    if (ep.size() == 2 && ep[0] != '-')
        out += std::string(1, ep[0]) + char('1' + ('8' - ep[1]));
    else
        out += "-";
    return out;
}

// The FEN lines of a shared data file, comments and blank lines left out.
inline std::vector<std::string> suiteFens(const std::string& rel) {
    std::ifstream in(testdata::sharedPath(rel));
    std::vector<std::string> fens;
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        fens.push_back(fenFields(line.substr(start)));
    }
    return fens;
}

}  // namespace evaltest
