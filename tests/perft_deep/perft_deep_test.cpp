// The deep levels of the published perft suites (counts from about 10 to 250
// million nodes: start position depth 6, Kiwipete depth 5, the suites' depth
// 5 and 6 levels), spread over the machine's cores. Release builds only: a
// Debug build skips them (set TORVAN_DEEP_PERFT=1 to run them anyway).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "board/chess960_start.h"
#include "board/perft_data.h"
#include "board/referee.h"
#include "foundation/logger.h"
#include "support/testdata.h"

namespace {

constexpr uint64_t ShallowLimit = 10'000'000;  // the normal suite checks the counts below
constexpr uint64_t DeepLimit = 250'000'000;

TEST(PerftDeep, PublishedSuitesDeepLevels) {
#ifndef NDEBUG
    if (!testdata::envFlag("TORVAN_DEEP_PERFT")) GTEST_SKIP() << "deep perft runs in Release builds only";
#endif
    REQUIRE_SHARED_FILE("perft/standard6.txt");
    REQUIRE_SHARED_FILE("perft/perftsuite_ethereal.epd");
    REQUIRE_SHARED_FILE("perft/perft_special_sedlak.epd");
    REQUIRE_SHARED_FILE("perft/ferdy_double_checks.epd");
    REQUIRE_SHARED_FILE("perft/tricky_python-chess.perft");
    using namespace perftdata;
    Logger::setSink(nullptr);
    std::vector<Position> all;
    for (const char* f : {"standard6.txt", "perftsuite_ethereal.epd", "perft_special_sedlak.epd", "ferdy_double_checks.epd"}) {
        auto v = readEpdPerft(testdata::sharedPath(std::string("perft/") + f), f);
        all.insert(all.end(), v.begin(), v.end());
    }
    for (auto& p : readBlockPerft(testdata::sharedPath("perft/tricky_python-chess.perft"), "tricky"))
        if (!isChess960Line(p)) all.push_back(p);  // Chess960 castling lines are not standard chess

    std::vector<Job> jobs;
    bool startDepth6 = false, kiwipeteDepth5 = false;
    for (const auto& p : all)
        for (const auto& c : p.counts)
            if (c.nodes >= ShallowLimit && c.nodes <= DeepLimit) {
                jobs.push_back({&p, c.depth, c.nodes});
                startDepth6 |= c.nodes == 119060324;
                kiwipeteDepth5 |= c.nodes == 193690690;
            }
    EXPECT_TRUE(startDepth6 && kiwipeteDepth5);
    EXPECT_GE(jobs.size(), 30u);
    // Longest first, so the pool ends together.
    std::sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.expected > b.expected; });
    auto t0 = std::chrono::steady_clock::now();
    uint64_t total = 0;
    for (const auto& r : runJobs(jobs)) {
        total += r.nodes;
        EXPECT_TRUE(r.setUp) << r.job.position->source << ": setFen refused " << r.job.position->fen;
        EXPECT_EQ(r.nodes, r.job.expected) << r.job.position->source << " " << r.job.position->name << ": "
                                           << r.job.position->fen << " depth " << r.job.depth;
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Logger::setSink(stdout);
    std::printf("%zu deep counts, %llu nodes in %.1f s\n", jobs.size(), (unsigned long long)total, s);
}

// Every Chess960 start position one level deeper than the normal suite
// checks it, move by move against stockfish.
TEST(PerftDeep, Chess960StartPositionsDepth5MatchStockfish) {
#ifndef NDEBUG
    if (!testdata::envFlag("TORVAN_DEEP_PERFT")) GTEST_SKIP() << "deep perft runs in Release builds only";
#endif
    REQUIRE_PEER("stockfish", stockfishPath);
    Referee referee;
    ASSERT_TRUE(referee.start(stockfishPath, true));
    Logger::setSink(nullptr);
    auto b = std::make_unique<Board>();
    int failures = 0;
    uint64_t total = 0;
    for (int n = 0; n < 960 && failures < 5; ++n) {
        std::string fen = startPosition(n);
        ASSERT_EQ(setFen(*b, fen.c_str(), true), 1) << fen;
        uint64_t nodes = 0;
        std::string difference = divideDifference(*b, referee, 5, &nodes);
        total += nodes;
        if (!difference.empty()) {
            ADD_FAILURE() << "start position " << n << ": " << difference;
            ++failures;
        }
    }
    Logger::setSink(stdout);
    std::printf("960 start positions at depth 5: %llu nodes\n", (unsigned long long)total);
}

}  // namespace
