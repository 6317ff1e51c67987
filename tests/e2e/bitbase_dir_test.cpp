// A bitbase directory where a table or the library is not a regular file (a
// FIFO, a directory): the engine answers at once, through the UCI option and
// through the configuration file, exactly as if that file were missing, and
// leaves the user's directory as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "support/process.h"

namespace {

namespace fs = std::filesystem;

constexpr int Timeout = 30000;  // generous for sanitizer builds; a hang fails here
constexpr const char* KqkFen = "8/8/8/4k3/8/8/8/3QK3 w - - 0 1";
// The user's bitbase directory: three tables copied from the generated ones
// and the library of this build (beside the engine binary).
const char* const UserFiles[] = {"KPK.tvb", "KQK.tvb", "KRK.tvb", "torvanegbb.so"};

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

enum class Kind { Missing, Fifo, Directory };

// What a session shows of the bitbases: the lines they printed, and the
// search of a position of queen against king (time and speed left out).
struct Session {
    std::vector<std::string> bitbaseLines;
    std::vector<std::string> search;
};

class BitbaseDir : public ::testing::Test {
protected:
    void SetUp() override {
        binary = torvanBinary();
        ASSERT_EQ(access(binary.c_str(), X_OK), 0) << "engine binary missing: " << binary;
        const char* tables = std::getenv("TORVAN_EGBB_DIR");
        if (!tables || !*tables) GTEST_SKIP() << "no bitbases: set TORVAN_EGBB_DIR (./run-tests generates them)";
        ASSERT_TRUE(work.ok());
        user = work.file("tables");
        fs::create_directory(user);
        for (const char* name : UserFiles) {
            fs::path from = std::string(name) == "torvanegbb.so" ? fs::path(binary).parent_path() / name
                                                                 : fs::path(tables) / name;
            std::string bytes = readAll(from);
            ASSERT_FALSE(bytes.empty()) << from;
            original[name] = bytes;
            ASSERT_TRUE(work.write(std::string("tables/") + name, bytes));
        }
        ASSERT_TRUE(work.write("plain.ini", "search.nthreads=1\n"));
        ASSERT_TRUE(work.write("egbb.ini", "search.nthreads=1\negbb.dir=" + user + "\n"));
    }

    // Puts kind in the place of the user's file name.
    void replace(const std::string& name, Kind kind) {
        fs::path p = fs::path(user) / name;
        fs::remove_all(p);
        if (kind == Kind::Fifo) {
            ASSERT_EQ(mkfifo(p.c_str(), 0644), 0);
        } else if (kind == Kind::Directory) {
            ASSERT_TRUE(fs::create_directory(p));
        }
    }

    // The directory holds the user's files byte for byte, the replaced
    // entry as it was made, and nothing else.
    void expectUserDirectoryKept(const std::string& name, Kind kind) {
        std::set<std::string> seen;
        for (const auto& entry : fs::directory_iterator(user)) {
            std::string n = entry.path().filename().string();
            seen.insert(n);
            if (n == name) {
                EXPECT_EQ(entry.is_fifo(), kind == Kind::Fifo) << n;
                EXPECT_EQ(entry.is_directory(), kind == Kind::Directory) << n;
                if (kind == Kind::Directory) {
                    EXPECT_TRUE(fs::is_empty(entry.path())) << n;
                }
                continue;
            }
            ASSERT_EQ(original.count(n), 1u) << "new entry in the user's directory: " << n;
            EXPECT_TRUE(entry.is_regular_file()) << n;
            EXPECT_TRUE(readAll(entry.path()) == original[n]) << n << " changed";
        }
        EXPECT_EQ(seen.size(), std::size(UserFiles) - (kind == Kind::Missing ? 1 : 0));
    }

    // One session: the bitbases from the configuration file (viaIni) or from
    // the UCI option, then a search of KqkFen.
    Session run(bool viaIni) {
        Session s;
        ChildProcess p;
        EXPECT_TRUE(p.start({binary, viaIni ? "egbb.ini" : "plain.ini"}, work.path())) << p.error();
        std::vector<std::string> seen;
        p.send("uci");
        EXPECT_TRUE(p.waitFor([](const std::string& l) { return l == "uciok"; }, nullptr, Timeout, &seen))
            << "no uciok\n" << p.output();
        if (!viaIni) {
            p.send("setoption name EgbbDir value " + user);
            p.send("isready");
            EXPECT_TRUE(p.waitFor([](const std::string& l) { return l == "readyok"; }, nullptr, Timeout, &seen))
                << "no readyok\n" << p.output();
        }
        const std::regex bitbaseLine(R"(^(info string )?(EGBB|egbb\.).*)");
        for (const std::string& l : seen)
            if (std::regex_match(l, bitbaseLine)) s.bitbaseLines.push_back(l);
        p.send(std::string("position fen ") + KqkFen);
        p.send("go depth 5");
        std::vector<std::string> lines;
        EXPECT_TRUE(p.waitFor([](const std::string& l) { return l.rfind("bestmove", 0) == 0; }, nullptr, Timeout,
                              &lines))
            << "no bestmove\n" << p.output();
        const std::regex timing(R"( (time|nps) \d+)");
        for (const std::string& l : lines)
            if (l.rfind("info depth", 0) == 0 || l.rfind("bestmove", 0) == 0)
                s.search.push_back(std::regex_replace(l, timing, ""));
        p.send("quit");
        EXPECT_EQ(p.wait(Timeout), 0) << "quit not obeyed\n" << p.output();
        return s;
    }

    std::string binary;
    TempDir work;
    std::string user;
    std::map<std::string, std::string> original;
};

TEST_F(BitbaseDir, AnEntryThatIsNoRegularFileCountsAsMissing) {
    struct Case {
        const char* name;
        Kind kind;
    };
    const Case cases[] = {
        {"KPK.tvb", Kind::Fifo},       {"KPK.tvb", Kind::Directory},       {"KQK.tvb", Kind::Fifo},
        {"KQK.tvb", Kind::Directory},  {"torvanegbb.so", Kind::Fifo},      {"torvanegbb.so", Kind::Directory},
    };
    // Each file of the case changes the search of queen against king, so
    // that comparison shows whether the file was read.
    Session whole = run(false);
    ASSERT_FALSE(whole.search.empty());
    for (const Case& c : cases) {
        for (bool viaIni : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (c.kind == Kind::Fifo ? " as a FIFO" : " as a directory") +
                         (viaIni ? ", egbb.dir in the ini" : ", the EgbbDir option"));
            replace(c.name, Kind::Missing);
            Session missing = run(viaIni);
            expectUserDirectoryKept(c.name, Kind::Missing);
            ASSERT_FALSE(missing.bitbaseLines.empty());
            EXPECT_NE(missing.search, whole.search);

            replace(c.name, c.kind);
            ASSERT_FALSE(HasFatalFailure());
            Session odd = run(viaIni);
            EXPECT_EQ(odd.bitbaseLines, missing.bitbaseLines);
            EXPECT_EQ(odd.search, missing.search);
            expectUserDirectoryKept(c.name, c.kind);

            fs::remove_all(fs::path(user) / c.name);
            ASSERT_TRUE(work.write(std::string("tables/") + c.name, original[c.name]));
        }
    }
}

}  // namespace
