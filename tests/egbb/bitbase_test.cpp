// The project's bitbase library against published tablebase results, with
// colours swapped, with damaged files, and probed from eight threads. Needs
// the generated tables: $TORVAN_EGBB_DIR (./run-tests generates them); skips
// without them unless REQUIRE_SHARED_DATA=1.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "egbb/egbb.h"
#include "foundation/logger.h"
#include "search/driver.h"
#include "search/tt.h"
#include "support/boardtext.h"
#include "support/splitpath.h"
#include "support/testdata.h"

namespace {

namespace fs = std::filesystem;
using ProbeFn = Egbb::ProbeFn;
using LoadFn = Egbb::LoadFn;

std::string tablesDir() {
    const char* d = std::getenv("TORVAN_EGBB_DIR");
    return d ? d : "";
}

#define REQUIRE_TABLES()                                                                              \
    do {                                                                                              \
        if (tablesDir().empty() || !testdata::fileExists(tablesDir() + "/torvanegbb.so")) {          \
            if (testdata::envFlag("REQUIRE_SHARED_DATA")) FAIL() << "TORVAN_EGBB_DIR has no bitbases"; \
            GTEST_SKIP() << "no bitbases: set TORVAN_EGBB_DIR (./run-tests generates them)";         \
        }                                                                                             \
    } while (0)

// A library instance loaded from dir (a copy of the library in another
// directory is an instance of its own).
struct Library {
    void* handle = nullptr;
    ProbeFn probe = nullptr;
    explicit Library(const std::string& dir) {
        std::string path = dir + "/torvanegbb.so";
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        auto load = reinterpret_cast<LoadFn>(dlsym(handle, "load_egbb_5men"));
        probe = reinterpret_cast<ProbeFn>(dlsym(handle, "probe_egbb_5men"));
        if (load) load((dir + "/").c_str(), 16 << 20, 1);
    }
};

Library& shared() {
    static Library lib(tablesDir());
    return lib;
}

// A FEN's men as probe arguments; false for more than five men.
struct Probe {
    int side = 0, wk = -1, bk = -1;
    int pieces[3][2] = {{0, 0}, {0, 0}, {0, 0}};
    int count = 0;
    std::string ep = "-";

    bool parse(const std::string& fen) {
        std::istringstream in(fen);
        std::string placement, stm, castling;
        in >> placement >> stm >> castling >> ep;
        side = stm == "b";
        int row = 7, file = 0;
        for (char c : placement) {
            if (c == '/') {
                --row, file = 0;
            } else if (c >= '1' && c <= '8') {
                file += c - '0';
            } else {
                int sq = row * 8 + file++;
                const std::string kinds = "kqrbnp";
                size_t k = kinds.find(char(tolower(c)));
                if (k == std::string::npos) return false;
                int colour = islower(c) ? 1 : 0;
                if (k == 0) {
                    (colour ? bk : wk) = sq;
                } else {
                    if (count == 3) return false;
                    pieces[count][0] = 6 * colour + int(k) + 1;
                    pieces[count][1] = sq;
                    ++count;
                }
            }
        }
        return wk >= 0 && bk >= 0;
    }
    // Colours swapped: men mirrored top to bottom, the other side to move.
    Probe mirrored() const {
        Probe m = *this;
        m.side ^= 1;
        m.wk = bk ^ 56, m.bk = wk ^ 56;
        for (int i = 0; i < count; ++i) {
            m.pieces[i][0] = pieces[i][0] > 6 ? pieces[i][0] - 6 : pieces[i][0] + 6;
            m.pieces[i][1] = pieces[i][1] ^ 56;
        }
        return m;
    }
    int run(ProbeFn f) const {
        return f(side, wk, bk, pieces[0][0], pieces[0][1], pieces[1][0], pieces[1][1], pieces[2][0], pieces[2][1]);
    }
};

int sign(int v) { return (v > 0) - (v < 0); }

// Records "FEN; key N;" of an EPD file whose value is the number after key.
std::vector<std::pair<std::string, int>> records(const std::string& file, const std::string& key) {
    std::vector<std::pair<std::string, int>> out;
    std::ifstream in(testdata::sharedPath(file));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string f[4];
        for (auto& w : f) words >> w;
        std::string fen = f[0] + " " + f[1] + " " + f[2] + " " + f[3];
        size_t at = line.find(" " + key + " ");
        if (at == std::string::npos) continue;
        out.emplace_back(fen, atoi(line.c_str() + at + key.size() + 2));
    }
    return out;
}

TEST(Bitbases, SyzygyResultsOfUpToFourMen) {
    REQUIRE_SHARED_FILE("endgame/syzygy_wdl_dtz_python-chess.epd");
    REQUIRE_TABLES();
    ASSERT_TRUE(shared().probe);
    int checked = 0;
    for (auto& [fen, wdl] : records("endgame/syzygy_wdl_dtz_python-chess.epd", "wdl")) {
        Probe p;
        ASSERT_TRUE(p.parse(fen)) << fen;
        if (p.count > 2) continue;
        int v = p.run(shared().probe);
        EXPECT_EQ(sign(v), sign(wdl)) << fen << " wdl " << wdl << " probe " << v;
        EXPECT_EQ(p.mirrored().run(shared().probe), v) << fen << " with colours swapped";
        ++checked;
    }
    EXPECT_GE(checked, 150);
}

TEST(Bitbases, GaviotaMateDistancesOfUpToFourMen) {
    REQUIRE_SHARED_FILE("endgame/gaviota_dm_4piece_python-chess.epd");
    REQUIRE_TABLES();
    int checked = 0;
    for (auto& [fen, dm] : records("endgame/gaviota_dm_4piece_python-chess.epd", "dm")) {
        Probe p;
        ASSERT_TRUE(p.parse(fen)) << fen;
        if (p.count > 2 || p.ep != "-") continue;
        int v = p.run(shared().probe);
        EXPECT_EQ(sign(v), sign(dm)) << fen << " dm " << dm << " probe " << v;
        EXPECT_EQ(p.mirrored().run(shared().probe), v) << fen << " with colours swapped";
        ++checked;
    }
    EXPECT_GE(checked, 30);
}

TEST(Bitbases, FiveMenAndBadArgumentsAreNotAvailable) {
    REQUIRE_TABLES();
    ProbeFn f = shared().probe;
    EXPECT_EQ(f(0, 0, 63, 6, 16, 6, 17, 12, 55), 99999) << "five men";
    EXPECT_EQ(f(0, 0, 0, 2, 16, 0, 0, 0, 0), 99999) << "kings on one square";
    EXPECT_EQ(f(0, 0, 63, 6, 3, 0, 0, 0, 0), 99999) << "pawn on the first row";
    EXPECT_EQ(f(2, 0, 63, 2, 16, 0, 0, 0, 0), 99999) << "side 2";
    EXPECT_EQ(f(0, 0, 63, 13, 16, 0, 0, 0, 0), 99999) << "piece 13";
    EXPECT_EQ(f(0, 0, 63, 2, 64, 0, 0, 0, 0), 99999) << "square 64";
    EXPECT_EQ(f(0, 0, 63, 0, 0, 0, 0, 0, 0), 0) << "two kings";
    EXPECT_GT(f(0, 0, 63, 2, 16, 0, 0, 0, 0), 0) << "king and queen, White to move";
}

TEST(Bitbases, DamagedOrMissingFilesAnswerNotAvailableForTheirMaterialOnly) {
    REQUIRE_TABLES();
    fs::path dir = fs::temp_directory_path() / ("torvan-egbb-damaged-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* name : {"torvanegbb.so", "KQK.tvb", "KRK.tvb", "KPK.tvb", "KBNK.tvb", "KQKR.tvb", "KQKR.tvd"})
        fs::copy_file(fs::path(tablesDir()) / name, dir / name);
    // KQK truncated, KRK with one byte changed, KPK with a wrong magic;
    // KQKR missing from nothing: KRKP is simply absent.
    fs::resize_file(dir / "KQK.tvb", fs::file_size(dir / "KQK.tvb") - 1);
    {
        std::fstream f(dir / "KRK.tvb", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(1000);
        char c = 0;
        f.read(&c, 1);
        f.seekp(1000);
        c = char(c ^ 1);
        f.write(&c, 1);
    }
    {
        std::fstream f(dir / "KPK.tvb", std::ios::in | std::ios::out | std::ios::binary);
        f.write("XXXX", 4);
    }
    Library lib(dir.string());
    ASSERT_TRUE(lib.probe);
    EXPECT_EQ(lib.probe(0, 0, 63, 2, 16, 0, 0, 0, 0), 99999) << "truncated KQK";
    EXPECT_EQ(lib.probe(0, 0, 63, 3, 16, 0, 0, 0, 0), 99999) << "damaged KRK";
    EXPECT_EQ(lib.probe(0, 0, 63, 6, 16, 0, 0, 0, 0), 99999) << "KPK of another format";
    EXPECT_EQ(lib.probe(0, 0, 63, 3, 16, 12, 40, 0, 0), 99999) << "KRKP missing";
    EXPECT_EQ(lib.probe(1, 4, 56, 3, 15, 8, 57, 0, 0), shared().probe(1, 4, 56, 3, 15, 8, 57, 0, 0))
        << "an intact KQKR answers as usual";
    EXPECT_GT(lib.probe(0, 4, 60, 4, 20, 5, 21, 0, 0), 0) << "KBNK, White to move";
    fs::remove_all(dir);
}

// A distance file that is damaged or missing costs the distances only: the
// material answers with its signs, magnitude 1.
TEST(Bitbases, DamagedOrMissingDistancesLeaveTheSigns) {
    REQUIRE_TABLES();
    for (bool present : {true, false}) {
        fs::path dir = fs::temp_directory_path() /
                       ("torvan-egbb-distances-" + std::to_string(getpid()) + (present ? "-damaged" : "-missing"));
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const char* name : {"torvanegbb.so", "KQKR.tvb", "KQKR.tvd"})
            fs::copy_file(fs::path(tablesDir()) / name, dir / name);
        if (present) {
            std::fstream f(dir / "KQKR.tvd", std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(4096);
            f.put('\x7f');
        } else {
            fs::remove(dir / "KQKR.tvd");
        }
        Library lib(dir.string());
        ASSERT_TRUE(lib.probe);
        for (auto a : {std::array<int, 9>{1, 4, 56, 3, 15, 8, 57, 0, 0}, {0, 4, 56, 3, 15, 8, 57, 0, 0},
                       {0, 0, 63, 2, 27, 9, 14, 0, 0}}) {
            int expected = shared().probe(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
            EXPECT_EQ(lib.probe(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]), sign(expected))
                << (present ? "damaged" : "missing");
        }
        fs::remove_all(dir);
    }
}

// The library's distance of a result: plies to mate or conversion, -1 when
// it gives none.
int distanceOf(int v) {
    int m = std::abs(v);
    return v == 0 || m == 1 || v == 99999 ? -1 : 1000 - m;
}

// The legal moves of a position, each with the FEN after it and whether it
// captured or promoted, by the engine's own move generator.
std::vector<std::pair<std::string, bool>> movesOf(const std::string& fen) {
    std::vector<std::pair<std::string, bool>> out;
    Board b;
    if (setFen(b, fen.c_str()) != 1) return out;
    Move list[MaxMoves];
    Move* end = generateAll(b, list, b.gameLastMove());
    UndoInfo saved = b.undoInfo();
    for (Move* it = list; it != end; ++it) {
        if (!doMove(b, *it)) continue;
        out.emplace_back(boardtext::fen(b), moveCaptured(*it) != 0 || movePromotion(*it) != 0);
        takeBack(b, *it, saved);
    }
    return out;
}

// Queen against rook or pawn (either side winning) answers with the plies to
// mate or to the capture or promotion that ends it. Checked against the
// engine's own moves on random positions and on long wins: a won position is
// one ply longer than its quickest move into a lost one, a lost position one
// ply longer than its slowest move, a capture or promotion counts one ply;
// the colour-swapped position answers the same.
TEST(Bitbases, QueenDistancesAgreeWithTheEnginesMoves) {
    REQUIRE_TABLES();
    ProbeFn f = shared().probe;
    ASSERT_TRUE(f);
    std::vector<std::string> fens = {
        "8/2Q5/1K6/5rk1/8/8/8/8 w - - 0 1", "8/2Q5/8/8/2K3k1/6r1/8/8 w - - 0 1",
        "8/8/8/5Q2/3K4/6r1/4k3/8 w - - 0 1", "8/8/8/8/3K4/7r/2Q5/4k3 w - - 0 1",
        "8/8/8/8/2r5/8/2k5/K6Q w - - 0 1",  "6q1/8/6K1/4R3/1k6/8/8/8 w - - 0 1",
        "3Q4/3K4/8/8/8/3k4/3p4/8 w - - 0 1", "2K5/8/8/8/8/2Q5/3pk3/8 w - - 0 1",
        "4K3/8/8/8/8/8/3pk3/7Q w - - 0 1",
    };
    std::mt19937 rng(15);
    const char* letters[4] = {"KkQr", "KkRq", "KkQp", "KkPq"};
    while (fens.size() < 800) {
        int sq[4];
        for (int& x : sq) x = int(rng() % 64);
        std::set<int> distinct(sq, sq + 4);
        if (distinct.size() < 4) continue;
        const char* l = letters[rng() % 4];
        if (l[2] == 'P' && (sq[2] < 8 || sq[2] > 55)) continue;
        if (l[3] == 'p' && (sq[3] < 8 || sq[3] > 55)) continue;
        char board[64];
        std::fill(board, board + 64, 0);
        for (int i = 0; i < 4; ++i) board[sq[i]] = l[i];
        std::string fen;
        for (int row = 7; row >= 0; --row) {
            for (int file = 0; file < 8; ++file) {
                char c = board[row * 8 + file];
                if (c) fen += c;
                else if (!fen.empty() && fen.back() >= '1' && fen.back() <= '7') ++fen.back();
                else fen += '1';
            }
            if (row) fen += '/';
        }
        fen += rng() % 2 ? " w - - 0 1" : " b - - 0 1";
        Board b;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        bool legal = setFen(b, fen.c_str()) == 1;
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        if (legal) fens.push_back(fen);
    }
    int decisive = 0, longest = 0;
    for (const std::string& fen : fens) {
        Probe p;
        ASSERT_TRUE(p.parse(fen)) << fen;
        const int v = p.run(f);
        EXPECT_EQ(p.mirrored().run(f), v) << fen << " colours swapped";
        if (v == 0) continue;
        ++decisive;
        const int d = distanceOf(v);
        ASSERT_GE(d, 0) << fen << " has no distance: " << v;
        longest = std::max(longest, d);
        int best = v > 0 ? 1 << 20 : 0;
        auto moves = movesOf(fen);
        for (const auto& [after, captured] : moves) {
            Probe c;
            ASSERT_TRUE(c.parse(after)) << after;
            const int cv = c.run(f);
            const int plies = captured ? 0 : distanceOf(cv);
            if (v > 0 && cv < 0) best = std::min(best, plies);
            if (v < 0) {
                EXPECT_GT(cv, 0) << fen << " is lost, yet " << after << " is not won";
                best = std::max(best, plies);
            }
        }
        EXPECT_EQ(d, moves.empty() ? 0 : best + 1) << fen;
    }
    EXPECT_GT(decisive, 400);
    EXPECT_GE(longest, 40) << "the long wins are among the positions";
}

// Published mates bound the distances: the rook or the pawn falls (or the
// pawn promotes, or the king is mated) no later than the mate.
TEST(Bitbases, QueenDistancesWithinTheGaviotaMates) {
    REQUIRE_SHARED_FILE("endgame/gaviota_dm_4piece_python-chess.epd");
    REQUIRE_TABLES();
    ProbeFn f = shared().probe;
    ASSERT_TRUE(f);
    int checked = 0;
    for (const auto& [fen, dm] : records("endgame/gaviota_dm_4piece_python-chess.epd", "dm")) {
        std::string men;
        for (char c : fen.substr(0, fen.find(' ')))
            if (std::isalpha(static_cast<unsigned char>(c))) men += c;
        std::sort(men.begin(), men.end());
        if ((men != "KQkr" && men != "KRkq" && men != "KQkp" && men != "KPkq") || dm == 0) continue;
        Probe p;
        ASSERT_TRUE(p.parse(fen));
        int v = p.run(f), d = distanceOf(v);
        EXPECT_EQ(sign(v), sign(dm)) << fen;
        EXPECT_GE(d, 0) << fen;
        EXPECT_LE(d, dm > 0 ? 2 * dm - 1 : -2 * dm) << fen;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

TEST(Bitbases, EngineLoadsTheProjectsLibraryAndFindsFourMen) {
    REQUIRE_TABLES();
    Egbb e;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(e.open(tablesDir().c_str()));
    ASSERT_TRUE(e.init());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "egbb.3men=1\negbb.4men=1\negbb.5men=0\nEGBB: loaded, maxmen=4, ram=4\n");
    EXPECT_EQ(e.distanceBase(), 1000);
    Board b;
    ASSERT_EQ(setFen(b, "k7/8/8/8/4K3/8/8/3Q4 w - - 0 1"), 1);
    int score = 0;
    ASSERT_TRUE(e.probe(b, score));
    EXPECT_GT(score, 3000);
    ASSERT_EQ(setFen(b, "k7/8/8/8/4K3/8/8/3Q4 b - - 0 1"), 1);
    ASSERT_TRUE(e.probe(b, score));
    EXPECT_LT(score, -3000);
}

// Probes from eight threads at once on positions of their own; the answers
// match those of one thread (and the ThreadSanitizer build reports nothing).
TEST(Bitbases, EightThreadsProbeAtOnce) {
    REQUIRE_TABLES();
    ProbeFn f = shared().probe;
    ASSERT_TRUE(f);
    std::vector<std::array<int, 9>> positions;
    for (int wk = 0; wk < 64; wk += 3)
        for (int sq = 8; sq < 56; sq += 5)
            for (int piece : {2, 3, 6, 12}) positions.push_back({int(sq & 1), wk, 63 - wk, piece, sq, 9, 63 - sq, 0, 0});
    std::vector<int> expected;
    for (auto& a : positions) expected.push_back(f(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                for (size_t i = t; i < positions.size(); ++i) {
                    auto& a = positions[i];
                    if (f(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]) != expected[i]) ++mismatches;
                }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// Searches with the real bitbases: a won ending scores in the decisive range
// (never a mate score before a mate is seen), a drawn one 0.
TEST(Bitbases, SearchScoresWithTheTables) {
    REQUIRE_TABLES();
    ASSERT_TRUE(shared().probe);
    processEgbb().bindForTesting(shared().probe, 4);
    TransTable tt(4096);
    SearchDriver driver(tt);
    driver.boot();
    struct Case {
        const char* fen;
        int low, high;
    } cases[] = {
        {"k7/8/8/8/4K3/8/8/3Q4 w - - 0 1", WinThreshold + 1, MateScore},
        {"8/8/8/4k3/8/8/4P3/4K3 w - - 0 1", -WinThreshold, WinThreshold},      // KPK, drawn: Black holds
        {"8/8/8/8/8/2k5/2p5/2K5 w - - 0 1", -WinThreshold, WinThreshold},      // stalemate trap
        {"8/8/8/8/4k3/8/8/R3K3 b - - 0 1", -MateScore, -WinThreshold - 1},     // Black lost
    };
    for (const Case& c : cases) {
        Board b;
        ASSERT_EQ(setFen(b, c.fen), 1) << c.fen;
        tt.clear();
        SearchRequest r;
        r.setFixedTime(600000);
        r.maxDepth = 7;
        driver.start(b, r, false);
        int score = driver.bestScore();
        EXPECT_GE(score, c.low) << c.fen;
        EXPECT_LE(score, c.high) << c.fen;
        EXPECT_TRUE(std::abs(score) <= 28999 || std::abs(score) > MateThreshold) << c.fen << " " << score;
    }
    driver.stopAll();
}

// Where the bitbases hold the positions the node's loop holds child scores
// to a decisive result: the split path, with the node's rules, searches the
// very same tree (on one thread, every node that may split splitting alone).
TEST(Bitbases, SplitPathSearchesTheSameTreeWhereTheTablesHold) {
    REQUIRE_SHARED_FILE("endgame/gaviota_dm_4piece_python-chess.epd");
    REQUIRE_SHARED_FILE("endgame/gaviota_dm_5piece_python-chess.epd");
    REQUIRE_TABLES();
    ASSERT_TRUE(shared().probe);
    processEgbb().bindForTesting(shared().probe, 4);
    Logger::setSink(nullptr);
    // Four men, and five (whose captures enter the tables and pawn endings).
    std::vector<std::string> fens;
    for (const char* file : {"endgame/gaviota_dm_4piece_python-chess.epd", "endgame/gaviota_dm_5piece_python-chess.epd"}) {
        size_t taken = 0;
        for (auto& [fen, dm] : records(file, "dm"))
            if (std::abs(dm) > 2 && taken < 8) fens.push_back(fen + " 0 1"), ++taken;  // not over at once
    }
    ASSERT_EQ(fens.size(), 16u);
    TransTable tt(4096);
    SearchDriver driver(tt);
    driver.boot();
    EXPECT_GT(splitpath::expectSameSearch(driver, tt, fens, 8), 100u);
    driver.stopAll();
}

// With the distances the search makes progress in queen against rook or
// pawn: from positions where it used to shuffle, the move it chooses leads to
// a lost position one ply nearer mate or the capture, or captures.
TEST(Bitbases, QueenSearchShortensTheDistance) {
    REQUIRE_TABLES();
    ASSERT_TRUE(shared().probe);
    processEgbb().bindForTesting(shared().probe, 4, 4, 1000);
    TransTable tt(4096);
    SearchDriver driver(tt);
    driver.boot();
    const char* fens[] = {
        "8/2Q5/1K6/5rk1/8/8/8/8 w - - 0 1", "8/2Q5/8/8/2K3k1/6r1/8/8 w - - 0 1",
        "8/8/8/5Q2/3K4/6r1/4k3/8 w - - 0 1", "8/8/8/8/3K4/7r/2Q5/4k3 w - - 0 1",
        "8/8/8/8/2r5/8/2k5/K6Q w - - 0 1",   "8/8/8/8/5RK1/1k6/2q5/8 b - - 0 1",
        "2K5/8/8/8/8/2Q5/3pk3/8 w - - 0 1",   "2K5/8/8/4Q3/8/8/3p4/5k2 w - - 0 1",
    };
    for (const char* fen : fens) {
        Probe p;
        ASSERT_TRUE(p.parse(fen));
        const int d = distanceOf(p.run(shared().probe));
        ASSERT_GT(d, 1) << fen;
        Board b;
        ASSERT_EQ(setFen(b, fen), 1);
        tt.clear();
        SearchRequest r;
        r.setFixedTime(600000);
        r.maxDepth = 6;
        driver.start(b, r, false);
        const Move best = driver.bestMove();
        ASSERT_TRUE(best) << fen;
        Board after = b;
        ASSERT_TRUE(doMove(after, best)) << fen;
        Probe c;
        ASSERT_TRUE(c.parse(boardtext::fen(after)));
        const int cv = c.run(shared().probe);
        EXPECT_LT(cv, 0) << fen << " " << boardtext::coordinates(best) << " throws the win away";
        if (!moveCaptured(best)) {
            EXPECT_EQ(distanceOf(cv), d - 1) << fen << " " << boardtext::coordinates(best);
        }
    }
    driver.stopAll();
}

// A single-threaded search of one position, on a table of its own, with the
// bitbases bound by the caller; each search keeps the table of the last.
struct TableSearch {
    explicit TableSearch(const char* fen) {
        driver.boot();
        EXPECT_EQ(setFen(board, fen), 1);
        request.setFixedTime(600000);
    }
    ~TableSearch() { driver.stopAll(); }
    int search(int depth) {
        request.maxDepth = depth;
        driver.start(board, request, false);
        return driver.bestScore();
    }
    TransTable tt{32 * 1024};
    SearchDriver driver{tt};
    Board board;
    SearchRequest request;
};

// A first repetition deep in the tree counts as a draw, and the table used
// to graft those draws onto won lines: from depth 38 on this rook against
// knight (mate in 40) scored 0 and the game was shuffled away. In positions
// the bitbases hold only a third occurrence draws. Some seconds of search:
// optimised builds without sanitizers only.
TEST(Bitbases, DeepSearchKeepsTheWinOfRookAgainstKnight) {
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a search to depth 40: optimised builds only";
#endif
    REQUIRE_TABLES();
    ASSERT_TRUE(shared().probe);
    processEgbb().bindForTesting(shared().probe, 4);
    TableSearch s("8/2R5/8/8/7k/3K4/8/4n3 w - - 0 1");
    EXPECT_GT(s.search(40), WinThreshold);
}

// The same ending two moves on, with the first search's table kept and
// those two moves in the game's history: repetitions in the tree and the
// table used to turn the won lines into draws, and from depth 42 the search
// scored the win 0 and shuffled it away into a threefold repetition. Below a
// decisive bitbase result the search keeps a decisive score.
TEST(Bitbases, TheGamesHistoryKeepsTheWinOfRookAgainstKnight) {
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a search to depth 42: optimised builds only";
#endif
    REQUIRE_TABLES();
    ASSERT_TRUE(shared().probe);
    processEgbb().bindForTesting(shared().probe, 4, 4, 1000);
    TableSearch s("8/2R5/8/8/7k/3K4/8/4n3 w - - 0 1");
    EXPECT_GT(s.search(30), WinThreshold);
    for (const char* m : {"d3e2", "e1g2"}) ASSERT_TRUE(playGameMove(s.board, parseMove(s.board, m))) << m;
    EXPECT_GT(s.search(42), WinThreshold);
}

}  // namespace
