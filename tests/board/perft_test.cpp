// Move-path counts against published figures. The shallow levels of every
// suite run here; the levels above ~10 million nodes run in the extended suite
// (test_perft_deep).
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "board/board.h"
#include "board/display.h"
#include "board/movegen.h"
#include "board/perft_data.h"
#include "foundation/logger.h"
#include "support/testdata.h"

namespace {

// The bound is exclusive and applies to the published count, so a level of exactly 10,000,000
// nodes is left out.
constexpr uint64_t NormalRunLimit = 10'000'000;

class QuietLog : public ::testing::Test {
protected:
    // A null sink for the length of each test; TearDown puts stdout back so that tests run later
    // in the same process log again.
    void SetUp() override { Logger::setSink(nullptr); }
    void TearDown() override { Logger::setSink(stdout); }
};

using PerftCounts = QuietLog;

TEST_F(PerftCounts, StartPositionAndKiwipete) {
    struct Case {
        const char* fen;
        std::vector<uint64_t> counts;
    } cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", {20, 400, 8902, 197281}},
        {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", {48, 2039, 97862}},
    };
    Board b;
    for (const Case& c : cases) {
        ASSERT_EQ(setFen(b, c.fen), 1) << c.fen;
        // counts[d] belongs to depth d + 1, so counts[0] = 20 is depth 1. perft restores the
        // board, which lets one setFen serve every depth.
        for (size_t d = 0; d < c.counts.size(); ++d)
            EXPECT_EQ(perft(b, int(d + 1), b.gameLastMove()), c.counts[d]) << c.fen << " depth " << d + 1;
    }
}

// Every position of the shared perft files at every depth whose published
// count stays below the normal-run limit.
TEST_F(PerftCounts, PublishedSuitesShallowLevels) {
    REQUIRE_SHARED_FILE("perft/standard6.txt");
    REQUIRE_SHARED_FILE("perft/perftsuite_ethereal.epd");
    REQUIRE_SHARED_FILE("perft/perft_special_sedlak.epd");
    REQUIRE_SHARED_FILE("perft/ferdy_double_checks.epd");
    REQUIRE_SHARED_FILE("perft/tricky_python-chess.perft");
    using namespace perftdata;
    std::vector<Position> all;
    for (const char* f : {"standard6.txt", "perftsuite_ethereal.epd", "perft_special_sedlak.epd", "ferdy_double_checks.epd"}) {
        auto v = readEpdPerft(testdata::sharedPath(std::string("perft/") + f), f);
        // A file that cannot be opened reads as an empty list, so this names the file at fault.
        EXPECT_FALSE(v.empty()) << f;
        all.insert(all.end(), v.begin(), v.end());
    }
    int skipped960 = 0;
    for (auto& p : readBlockPerft(testdata::sharedPath("perft/tricky_python-chess.perft"), "tricky")) {
        if (isChess960Line(p)) {
            ++skipped960;  // Chess960 castling: not this board's rules (xfen-*, king on h)
            continue;
        }
        all.push_back(p);
    }
    // Exact totals catch a reader or filter that silently drops or gains positions; changing the
    // data files means updating both numbers.
    EXPECT_EQ(skipped960, 6);
    EXPECT_EQ(all.size(), 7u + 128 + 32 + 184 + 13);

    std::vector<Job> jobs;
    // Jobs keep the address of p, so p has to be a reference into all, and all must not grow or
    // move until the results are reported.
    for (const auto& p : all)
        for (const auto& c : p.counts)
            if (c.nodes < NormalRunLimit) jobs.push_back({&p, c.depth, c.nodes});
    // Workers take jobs in index order, so putting the largest counts first keeps a long job from
    // starting last and running alone at the end.
    std::sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.expected > b.expected; });
    uint64_t total = 0;
    int failures = 0;
    for (const auto& r : runJobs(jobs)) {
        total += r.nodes;
        // Tested before the count, because a refused FEN yields 0 nodes and would otherwise look
        // like a wrong perft.
        if (!r.setUp) {
            ADD_FAILURE() << r.job.position->source << ": setFen refused " << r.job.position->fen;
            ++failures;
        } else if (r.nodes != r.job.expected) {
            ADD_FAILURE() << r.job.position->source << " " << r.job.position->name << ": " << r.job.position->fen
                          << " depth " << r.job.depth << ": expected " << r.job.expected << ", got " << r.nodes;
            ++failures;
        }
        // Every job has finished by now; this only cuts the report at the 41st failure, and the
        // recorded node total is then partial.
        if (failures > 40) break;
    }
    RecordProperty("nodes", std::to_string(total));
}

}  // namespace
