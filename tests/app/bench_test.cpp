// The bench total is the search's signature: the same binary gives the same
// node count on every run, whatever ran before it in the process.
#include <gtest/gtest.h>

#include "app/bench.h"
#include "board/board.h"
#include "search/driver.h"
#include "search/limits.h"
#include "search/tt.h"

TEST(Bench, SignatureRepeatsAndRestoresThePosition) {
    TransTable tt(1024);
    SearchLimits limits;
    SearchDriver driver(tt, limits);
    driver.boot();
    ASSERT_TRUE(setFen(driver.rootBoard(), "8/8/8/4k3/8/8/8/4K2R w K - 0 1"));
    uint64_t key = driver.rootBoard().key;
    limits.setFixedTime(1234);
    testing::internal::CaptureStdout();
    uint64_t first = runBench(driver, 4);
    uint64_t second = runBench(driver, 4);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_GT(first, 0u);
    EXPECT_EQ(first, second);
    EXPECT_NE(out.find("Nodes searched  : " + std::to_string(first) + "\n"), std::string::npos);
    EXPECT_NE(out.find("Nodes/second    : "), std::string::npos);
    EXPECT_EQ(driver.rootBoard().key, key);
    EXPECT_EQ(tt.kilobytes(), 1024u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(limits.levels[i].load(), 1234) << "time level " << i;
}
