#pragma once
// The split path held against alphaBeta's own move loop: a one-thread search
// of a position to a fixed depth, on a cleared table, once as usual and once
// with every node that may split taken through a split point of its own. The
// two searches must be the same search.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "search/driver.h"
#include "search/tt.h"
#include "support/boardtext.h"
#include "support/testdata.h"

namespace splitpath {

// The positions of the first n records of an EPD file of the shared data
// (its four fields, with the move counters added).
inline std::vector<std::string> epdPositions(const std::string& rel, size_t n) {
    std::vector<std::string> out;
    std::ifstream in(testdata::sharedPath(rel), std::ios::binary);
    std::string line;
    while (out.size() < n && std::getline(in, line)) {
        std::istringstream fields(line);
        std::string placement, side, castling, ep;
        if (fields >> placement >> side >> castling >> ep) out.push_back(placement + " " + side + " " + castling + " " + ep + " 0 1");
    }
    return out;
}

struct Result {
    uint64_t nodes = 0;
    int score = 0;
    Move best = 0;
    uint64_t splits = 0, splitMoves = 0;
};

inline Result search(SearchDriver& driver, TransTable& tt, const Board& root, int depth, bool alone) {
    tt.clear();
    driver.setSplitsAlone(alone);
    SearchRequest r;
    r.setFixedTime(600000);
    r.maxDepth = depth;
    driver.start(root, r, false);
    driver.setSplitsAlone(false);
    Result out;
    out.nodes = driver.searchedNodes();
    out.score = driver.bestScore();
    out.best = driver.bestMove();
    const SearchStats& s = driver.searchTotals();
    out.splits = s.splits;
    out.splitMoves = s.splitMoves;
    return out;
}

// Searches each FEN both ways on one thread and expects the same node count,
// score and best move, and that the second search did split. Returns the
// number of splits made over all positions.
inline uint64_t expectSameSearch(SearchDriver& driver, TransTable& tt, const std::vector<std::string>& fens, int depth) {
    EXPECT_EQ(driver.setThreadCount(1), 1);
    uint64_t splits = 0;
    for (const std::string& fen : fens) {
        Board b;
        if (setFen(b, fen.c_str()) != 1) {
            ADD_FAILURE() << "bad FEN " << fen;
            continue;
        }
        const Result plain = search(driver, tt, b, depth, false);
        const Result split = search(driver, tt, b, depth, true);
        EXPECT_EQ(plain.splits, 0u) << fen;
        EXPECT_GT(split.splitMoves, 0u) << fen << ": the split path was not taken";
        EXPECT_EQ(split.nodes, plain.nodes) << fen;
        EXPECT_EQ(split.score, plain.score) << fen;
        EXPECT_EQ(boardtext::coordinates(split.best), boardtext::coordinates(plain.best)) << fen;
        splits += split.splits;
    }
    return splits;
}

}  // namespace splitpath
