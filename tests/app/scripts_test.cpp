// The scripts around the engine: the continuous-integration check of the
// bench total against the commit log, and the measurement scripts the
// documentation names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

bool onPath(const char* program) {
    std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Its own shell test builds throwaway repositories: announcements, the last
// number of a message, instruction counts, merges, shallow clones.
TEST(CiBenchLog, ChecksTheTotalAgainstThrowawayRepositories) {
    if (!onPath("git") || !onPath("perl")) GTEST_SKIP() << "needs git and perl";
    const std::string test = (fs::path(TORVAN_SOURCE_DIR) / ".ci" / "bench-log-test").string();
    const std::string command = "'" + test + "' >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << "run " << test << " to see the failing case";
}

TEST(BenchScripts, EveryScriptTheDocumentsNameExists) {
    const fs::path root = TORVAN_SOURCE_DIR;
    const std::regex named(R"(bench/[A-Za-z0-9_.-]*[A-Za-z0-9_])");
    int names = 0;
    for (const char* doc : {"README.md", "bench/README.md"}) {
        std::ifstream in(root / doc);
        ASSERT_TRUE(in) << doc;
        std::stringstream text;
        text << in.rdbuf();
        const std::string s = text.str();
        for (auto it = std::sregex_iterator(s.begin(), s.end(), named); it != std::sregex_iterator(); ++it) {
            ++names;
            EXPECT_TRUE(fs::exists(root / it->str())) << doc << " names " << it->str() << ", which does not exist";
        }
    }
    EXPECT_GT(names, 5);
}

}  // namespace
