// The bench total is the search's signature: the same binary gives the same
// node count on every run, whatever ran before it in the process; it
// searches on objects of its own, so nothing of the engine changes.
#include <gtest/gtest.h>

#include "app/bench.h"

TEST(Bench, SignatureRepeats) {
    testing::internal::CaptureStdout();
    uint64_t first = runBench(4);
    uint64_t second = runBench(4);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_GT(first, 0u);
    EXPECT_EQ(first, second);
    EXPECT_NE(out.find("Nodes searched  : " + std::to_string(first) + "\n"), std::string::npos);
    EXPECT_NE(out.find("Nodes/second    : "), std::string::npos);
}
