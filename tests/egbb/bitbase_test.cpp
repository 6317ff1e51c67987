// The project's bitbase library against published tablebase results, with
// colours swapped, with damaged files, and probed from eight threads. Needs
// the generated tables: $TORVAN_EGBB_DIR (./run-tests generates them); skips
// without them unless REQUIRE_SHARED_DATA=1.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <iostream>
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
#include "egbb/lib/bitbase.h"
#include "egbb/lib/blockfile.h"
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
    explicit Library(const std::string& dir, int cacheBytes = 16 << 20) {
        std::string path = dir + "/torvanegbb.so";
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        auto load = reinterpret_cast<LoadFn>(dlsym(handle, "load_egbb_5men"));
        probe = reinterpret_cast<ProbeFn>(dlsym(handle, "probe_egbb_5men"));
        if (load) load((dir + "/").c_str(), cacheBytes, 1);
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

// The check of the tables (torvan-egbbgen --verify-only) against tables of
// dir where the distance file of name has bytes changed (index, new value),
// its checksum made right again so that only the check can tell; the other
// files are the generated ones. Returns the check's exit status and output.
std::pair<int, std::string> checkWithDistances(const std::string& name,
                                               const std::vector<std::pair<size_t, uint8_t>>& changes) {
    fs::path dir = fs::temp_directory_path() / ("torvan-egbb-check-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& e : fs::directory_iterator(tablesDir()))
        if (e.path().filename() != name + ".tvd")
            fs::create_symlink(fs::absolute(e.path()), dir / e.path().filename());
    {
        std::ifstream in(fs::path(tablesDir()) / (name + ".tvd"), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        constexpr size_t Header = 32, ChecksumAt = 24;
        for (const auto& [index, value] : changes) bytes[Header + index] = char(value);
        uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a 64 over the data
        for (size_t i = Header; i < bytes.size(); ++i) h = (h ^ uint8_t(bytes[i])) * 0x100000001b3ull;
        for (int i = 0; i < 8; ++i) bytes[ChecksumAt + i] = char(h >> (8 * i));
        std::ofstream(dir / (name + ".tvd"), std::ios::binary) << bytes;
    }
    const fs::path out = dir / "check.txt";
    const std::string command = std::string(TORVAN_EGBBGEN) + " --verify-only " + dir.string() +
                                " --threads 2 --table " + name + " > " + out.string() + " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove_all(dir);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// The check finds a distance one ply off and a distance given to a draw
// (from the files' bytes: a won position's and a drawn one's), and passes
// the tables as generated, king and pawn against king and pawn (with its
// en-passant replies) included.
TEST(Bitbases, TheCheckFindsWrongDistances) {
    REQUIRE_TABLES();
    std::ifstream in(fs::path(tablesDir()) / "KRKN.tvd", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 32u);
    size_t won = 0, drawn = 0;
    for (size_t i = 32 + 1000000; i < bytes.size() && (!won || !drawn); ++i) {
        uint8_t d = uint8_t(bytes[i]);
        if (!won && d > 2 && d < 200) won = i - 32;
        if (!drawn && d == 255) drawn = i - 32;
    }
    ASSERT_TRUE(won && drawn);
    const auto [status, text] = checkWithDistances("KRKN", {{won, uint8_t(bytes[32 + won] + 1)}, {drawn, 7}});
    EXPECT_EQ(status, 1) << text;
    EXPECT_NE(text.find("KRKN: position " + std::to_string(won) + " "), std::string::npos) << text;
    EXPECT_NE(text.find("position " + std::to_string(drawn) + " "), std::string::npos) << text;
    EXPECT_EQ(text.find(": 0 inconsistent"), std::string::npos) << text;
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const auto [clean, report] = checkWithDistances("KPKP", {});
    EXPECT_EQ(clean, 0) << report;
    EXPECT_NE(report.find(": 0 inconsistent"), std::string::npos) << report;
#endif
}

// The library's distance of a result: plies to mate or conversion, -1 when
// it gives none.
int distanceOf(int v) {
    int m = std::abs(v);
    return v == 0 || m == 1 || v == 99999 ? -1 : 1000 - m;
}

// The legal moves of a position, each with the FEN after it, whether it
// captured or promoted and whether it took en passant, by the engine's own
// move generator.
struct MoveResult {
    std::string after;
    bool converts, enPassant;
};
std::vector<MoveResult> movesOf(const std::string& fen) {
    std::vector<MoveResult> out;
    Board b;
    if (setFen(b, fen.c_str()) != 1) return out;
    Move list[MaxMoves];
    Move* end = generateAll(b, list, b.gameLastMove());
    UndoInfo saved = b.undoInfo();
    for (Move* it = list; it != end; ++it) {
        if (!doMove(b, *it)) continue;
        out.push_back({boardtext::fen(b), moveCaptured(*it) != 0 || movePromotion(*it) != 0,
                       (*it & MoveEnPassant) != 0});
        takeBack(b, *it, saved);
    }
    return out;
}

// The result for the side to move of a position reached by a move: its sign
// and plies as the library gives them, or, after a double step that allows
// an en-passant capture, its best choice between the capture (one ply) and
// the position as the library holds it.
struct Outcome {
    int sign, plies;
};
Outcome outcomeAfter(ProbeFn f, const std::string& fen) {
    Probe p;
    EXPECT_TRUE(p.parse(fen)) << fen;
    const int v = p.run(f);
    Outcome stored{sign(v), distanceOf(v)};
    if (p.ep == "-") return stored;
    bool win = false, draw = false, present = false;
    int winPlies = 1 << 20, lossPlies = 0;
    for (const MoveResult& m : movesOf(fen)) {
        if (!m.enPassant) {
            present = true;
            continue;
        }
        Probe c;
        EXPECT_TRUE(c.parse(m.after));
        const int r = -sign(c.run(f));
        if (r > 0) win = true, winPlies = 1;
        else if (r == 0) draw = true;
        else lossPlies = std::max(lossPlies, 1);
    }
    if (present) {
        if (stored.sign > 0) win = true, winPlies = std::min(winPlies, stored.plies);
        else if (stored.sign == 0) draw = true;
        else lossPlies = std::max(lossPlies, stored.plies);
    }
    if (win) return {1, winPlies};
    if (draw) return {0, -1};
    return {-1, lossPlies};
}

// A random position of the men (letters, kings first) with the side to move,
// or "" when two men share a square or a pawn stands on the first or last
// row. It may be illegal: the library holds those as draws.
std::string randomPosition(std::mt19937& rng, const std::string& men) {
    char board[64] = {};
    for (char m : men) {
        int sq = int(rng() % 64);
        if (board[sq] || ((m == 'P' || m == 'p') && (sq < 8 || sq > 55))) return "";
        board[sq] = m;
    }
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
    return fen + (rng() % 2 ? " w - - 0 1" : " b - - 0 1");
}

// Every material answers with the plies to mate or to the capture or
// promotion that ends it. Checked against the engine's own moves on random
// positions of every material of three and four men and on long wins: a won
// position is one ply longer than its quickest move into a lost one, a lost
// position one ply longer than its slowest move, a capture or promotion
// counts one ply, and after a double step an en-passant capture is the
// opponent's to choose; the colour-swapped position answers the same.
TEST(Bitbases, DistancesAgreeWithTheEnginesMoves) {
    REQUIRE_TABLES();
    ProbeFn f = shared().probe;
    ASSERT_TRUE(f);
    std::vector<std::string> fens = {
        "8/2Q5/1K6/5rk1/8/8/8/8 w - - 0 1", "8/2Q5/8/8/2K3k1/6r1/8/8 w - - 0 1",
        "8/8/8/5Q2/3K4/6r1/4k3/8 w - - 0 1", "8/8/8/8/3K4/7r/2Q5/4k3 w - - 0 1",
        "8/8/8/8/2r5/8/2k5/K6Q w - - 0 1",  "6q1/8/6K1/4R3/1k6/8/8/8 w - - 0 1",
        "3Q4/3K4/8/8/8/3k4/3p4/8 w - - 0 1", "2K5/8/8/8/8/2Q5/3pk3/8 w - - 0 1",
        "4K3/8/8/8/8/8/3pk3/7Q w - - 0 1",   "8/2R5/8/8/7k/3K4/8/4n3 w - - 0 1",
        "3B4/K7/8/k3N3/8/8/8/8 b - - 0 1",   "4k3/8/8/8/3p4/8/4P3/4K3 w - - 0 1",
        "4k3/3p4/8/4P3/8/8/8/4K3 b - - 0 1", "8/8/8/k7/2p5/8/1P6/1K6 w - - 0 1",
    };
    std::mt19937 rng(15);
    const std::string kinds = "QRBNP";
    std::vector<std::string> materials;
    for (char a : kinds) {
        materials.push_back(std::string("Kk") + a);
        for (char b : kinds) {
            materials.push_back(std::string("Kk") + a + b);
            materials.push_back(std::string("Kk") + a + char(tolower(b)));
        }
    }
    for (const std::string& men : materials)
        for (int found = 0, tries = 0; found < 40 && tries < 4000; ++tries) {
            std::string fen = randomPosition(rng, men);
            Probe p;
            if (fen.empty() || !p.parse(fen) || p.run(f) == 0) continue;
            fens.push_back(fen);
            ++found;
        }
    int decisive = 0, longest = 0, enPassant = 0;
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
        for (const MoveResult& m : moves) {
            Probe c;
            ASSERT_TRUE(c.parse(m.after)) << m.after;
            enPassant += c.ep != "-";
            const Outcome o = outcomeAfter(f, m.after);
            const int plies = m.converts ? 0 : o.plies;
            if (v > 0 && o.sign < 0) best = std::min(best, plies);
            if (v < 0) {
                EXPECT_GT(o.sign, 0) << fen << " is lost, yet " << m.after << " is not won";
                best = std::max(best, plies);
            }
        }
        EXPECT_EQ(d, moves.empty() ? 0 : best + 1) << fen;
    }
    EXPECT_GT(decisive, 1000);
    EXPECT_GE(longest, 50) << "the long wins are among the positions";
    EXPECT_GT(enPassant, 0) << "double steps that allow an en-passant capture are among the moves";
}

// Published distances to the next capture (or mate) of the pawnless
// endings: the library's plies are the published ones, or one more (the
// published values may be one short where a mate ends the count).
TEST(Bitbases, PawnlessDistancesAreThePublishedOnes) {
    REQUIRE_SHARED_FILE("endgame/syzygy_wdl_dtz_python-chess.epd");
    REQUIRE_TABLES();
    ProbeFn f = shared().probe;
    ASSERT_TRUE(f);
    int checked = 0;
    for (const auto& [fen, dtz] : records("endgame/syzygy_wdl_dtz_python-chess.epd", "dtz")) {
        std::string men;
        for (char c : fen.substr(0, fen.find(' ')))
            if (std::isalpha(static_cast<unsigned char>(c))) men += c;
        if (men.size() > 4 || men.find_first_of("Pp") != std::string::npos) continue;
        Probe p;
        ASSERT_TRUE(p.parse(fen));
        const int v = p.run(f), d = distanceOf(v);
        EXPECT_EQ(sign(v), sign(dtz)) << fen;
        if (dtz == 0) continue;
        EXPECT_TRUE(d == std::abs(dtz) || d == std::abs(dtz) + 1) << fen << " " << d << " plies, published " << dtz;
        ++checked;
    }
    EXPECT_GT(checked, 50);
}

// Published mates bound the distances of every material: a man falls (or a
// pawn promotes, or the king is mated) no later than the mate.
TEST(Bitbases, DistancesWithinTheGaviotaMates) {
    REQUIRE_SHARED_FILE("endgame/gaviota_dm_4piece_python-chess.epd");
    REQUIRE_TABLES();
    ProbeFn f = shared().probe;
    ASSERT_TRUE(f);
    int checked = 0;
    for (const auto& [fen, dm] : records("endgame/gaviota_dm_4piece_python-chess.epd", "dm")) {
        if (dm == 0) continue;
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

// With the distances the search makes progress in every material: from
// queen endings where it used to shuffle, and from positions of every
// material won at least nine plies from the end (beyond the search's
// horizon), the move it chooses leads to a lost position one ply nearer
// mate or conversion, or captures or promotes into a lost one.
TEST(Bitbases, SearchShortensTheDistance) {
    REQUIRE_TABLES();
    ProbeFn f = shared().probe;
    ASSERT_TRUE(f);
    processEgbb().bindForTesting(f, 4, 4, 1000);
    TransTable tt(4096);
    SearchDriver driver(tt);
    driver.boot();
    std::vector<std::string> fens = {
        "8/2Q5/1K6/5rk1/8/8/8/8 w - - 0 1", "8/2Q5/8/8/2K3k1/6r1/8/8 w - - 0 1",
        "8/8/8/5Q2/3K4/6r1/4k3/8 w - - 0 1", "8/8/8/8/3K4/7r/2Q5/4k3 w - - 0 1",
        "8/8/8/8/2r5/8/2k5/K6Q w - - 0 1",   "8/8/8/8/5RK1/1k6/2q5/8 b - - 0 1",
        "2K5/8/8/8/8/2Q5/3pk3/8 w - - 0 1",   "2K5/8/8/4Q3/8/8/3p4/5k2 w - - 0 1",
    };
    std::mt19937 rng(26);
    const std::string kinds = "QRBNP";
    for (char a : kinds)
        for (char b : " QRBNPqrbnp") {
            std::string men = std::string("Kk") + a + (b == ' ' ? "" : std::string(1, b));
            for (int found = 0, tries = 0; found < 2 && tries < 20000; ++tries) {
                std::string fen = randomPosition(rng, men);
                Probe p;
                if (fen.empty() || !p.parse(fen)) continue;
                if (distanceOf(p.run(f)) < 9 || p.run(f) < 0) continue;
                fens.push_back(fen);
                ++found;
            }
        }
    EXPECT_GT(fens.size(), 50u);
    for (const std::string& fen : fens) {
        Probe p;
        ASSERT_TRUE(p.parse(fen));
        const int d = distanceOf(p.run(f));
        ASSERT_GT(d, 1) << fen;
        Board b;
        ASSERT_EQ(setFen(b, fen.c_str()), 1);
        tt.clear();
        SearchRequest r;
        r.setFixedTime(600000);
        r.maxDepth = 6;
        driver.start(b, r, false);
        const Move best = driver.bestMove();
        ASSERT_TRUE(best) << fen;
        Board after = b;
        ASSERT_TRUE(doMove(after, best)) << fen;
        const Outcome o = outcomeAfter(f, boardtext::fen(after));
        EXPECT_LT(o.sign, 0) << fen << " " << boardtext::coordinates(best) << " throws the win away";
        if (!moveCaptured(best) && !movePromotion(best)) {
            EXPECT_EQ(o.plies, d - 1) << fen << " " << boardtext::coordinates(best);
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

// Rook against knight, as in a game against stockfish where the engine
// kept the win on every move without making progress: it shuffled into a
// position whose only winning move repeated a position for the third time
// and there played Rg4+ into a drawn position (every move was a draw then).
// With the distances, played against the tables' best defence (the slowest
// loss, a capture when nothing else is left), the search keeps the win on
// every move and wins the knight or mates within the tables' distance.
TEST(Bitbases, RookAgainstKnightIsWonWithinTheTablesDistance) {
    REQUIRE_TABLES();
    ProbeFn f = shared().probe;
    ASSERT_TRUE(f);
    processEgbb().bindForTesting(f, 4, 4, 1000);
    TableSearch s("8/2R5/8/8/7k/3K4/8/4n3 w - - 0 1");
    Probe start;
    ASSERT_TRUE(start.parse(boardtext::fen(s.board)));
    const int distance = distanceOf(start.run(f));
    ASSERT_GT(distance, 20);
    int ply = 0;
    for (bool converted = false; !converted; ++ply) {
        ASSERT_LT(ply, 2 * distance) << "no conversion after " << ply << " plies";
        const std::string fen = boardtext::fen(s.board);
        Move m = 0;
        if (s.board.sideToMove == White) {
            s.search(10);
            m = s.driver.bestMove();
        } else {
            int slowest = -1;
            Move list[MaxMoves];
            Move* end = generateAll(s.board, list, s.board.gameLastMove());
            for (Move* it = list; it != end; ++it) {
                Board after = s.board;
                if (!doMove(after, *it)) continue;
                const bool converts = moveCaptured(*it) != 0;
                const int plies = converts ? 0 : outcomeAfter(f, boardtext::fen(after)).plies;
                if (plies > slowest) slowest = plies, m = *it;
            }
        }
        ASSERT_TRUE(m) << fen;
        converted = moveCaptured(m) != 0;
        // As a protocol plays it: parsed from its text.
        ASSERT_TRUE(playGameMove(s.board, parseMove(s.board, boardtext::coordinates(m).c_str()))) << fen;
        const Outcome o = outcomeAfter(f, boardtext::fen(s.board));
        if (s.board.sideToMove == Black && !converted) {
            ASSERT_LT(o.sign, 0) << fen << " " << boardtext::coordinates(m) << " lets the win go";
        }
        Move replies[MaxMoves];
        if (generateAll(s.board, replies, s.board.gameLastMove()) == replies) converted = true;  // mate
    }
    EXPECT_LE(ply, distance);
}

// Every table's index: a legal position decoded from an index is stored
// there again, moved about the board's symmetries and with its identical
// men in any order in five-men tables (whose index of a group of men holds
// each set of squares once).
TEST(Bitbases, IndexOfEveryTableRoundTrips) {
    std::mt19937_64 rng(27);
    for (int id = 0; id < bitbase::tableCount(); ++id) {
        const bitbase::TableInfo& t = bitbase::table(id);
        for (int k = 0, found = 0; k < 20000 && found < 300; ++k) {
            const uint64_t i = rng() % t.positions();
            bitbase::Position p = bitbase::decode(id, i);
            if (!bitbase::isLegal(p)) continue;
            ++found;
            ASSERT_EQ(bitbase::locate(p).index, i) << t.name;
            ASSERT_EQ(bitbase::locate(p).table, id) << t.name;
            bitbase::Position q = p;  // mirrored left to right, five men's others reversed
            for (int m = 0; m < q.count; ++m) q.square[m] ^= 7;
            if (t.others == 3) {
                std::reverse(q.code + 2, q.code + q.count);
                std::reverse(q.square + 2, q.square + q.count);
            }
            ASSERT_EQ(bitbase::locate(q).index, i) << t.name;
        }
    }
}

// The tables a material's captures and promotions lead to, as the
// generator needs them before it: five-men ones by name.
TEST(Bitbases, FiveMenTablesNeedTheirPromotions) {
    const struct {
        const char* material;
        std::set<std::string> fiveMen;
    } cases[] = {
        {"KRRRK", {}},
        {"KQBKN", {}},
        {"KRPKR", {"KQRKR", "KRRKR", "KRBKR", "KRNKR"}},
        {"KPPKN", {"KQPKN", "KRPKN", "KBPKN", "KNPKN"}},
        {"KBPKP", {"KQBKP", "KRBKP", "KBBKP", "KBNKP", "KBPKQ", "KBPKR", "KBPKB", "KBPKN"}},
        {"KPPPK", {"KQPPK", "KRPPK", "KBPPK", "KNPPK"}},
    };
    for (const auto& c : cases) {
        const int id = bitbase::tableNamed(c.material);
        ASSERT_GE(id, bitbase::smallTableCount()) << c.material;
        int out[bitbase::MaxTables];
        const int n = bitbase::successorTables(id, out);
        std::set<std::string> five;
        bool fourMen = false;
        for (int i = 0; i < n; ++i)
            (out[i] >= bitbase::smallTableCount() ? (void)five.insert(bitbase::table(out[i]).name) : (void)(fourMen = true));
        EXPECT_EQ(five, c.fiveMen) << c.material;
        EXPECT_TRUE(fourMen) << c.material << " captures lead to four men";
    }
    EXPECT_EQ(bitbase::tableNamed("KRKRR"), -1) << "stored with White's men first";
    EXPECT_EQ(bitbase::tableCount() - bitbase::smallTableCount(), 110);
}

// Five men: one material generated here, king and three rooks against king
// (its captures lead to four men only; about a minute on two cores), with
// its own check, probed through the library's interface, damaged, and read
// from eight threads through a cache far smaller than the table.
struct FiveMen {
    fs::path dir;
    int id = bitbase::tableNamed("KRRRK");
    std::string output;

    // Runs the generator on dir with arguments; its exit status, output kept.
    int run(const std::string& arguments) {
        const fs::path out = dir / "run.txt";
        const std::string command = std::string(TORVAN_EGBBGEN) + " " + arguments + " > " + out.string() + " 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream in(out);
        output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    fs::path file() const { return dir / "KRRRK.tvz"; }
    // A directory beside dir with the small tables and the library, and the
    // five-men file as given by edit (its bytes).
    fs::path copyWith(const std::string& suffix, const std::function<void(std::string&)>& edit) const {
        fs::path to = dir.string() + "-" + suffix;
        fs::remove_all(to);
        fs::create_directories(to);
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".tvb" || e.path().extension() == ".tvd")
                fs::create_symlink(fs::canonical(e.path()), to / e.path().filename());
        fs::copy_file(dir / "torvanegbb.so", to / "torvanegbb.so");
        std::ifstream in(file(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        edit(bytes);
        std::ofstream(to / "KRRRK.tvz", std::ios::binary) << bytes;
        return to;
    }
};

// The probe arguments of the position at index of table id.
std::array<int, 9> argumentsOf(int id, uint64_t index) {
    bitbase::Position p = bitbase::decode(id, index);
    std::array<int, 9> a{p.side, p.square[0], p.square[1], 0, 0, 0, 0, 0, 0};
    for (int i = 2; i < p.count; ++i) a[2 * i - 1] = p.code[i], a[2 * i] = p.square[i];
    return a;
}
int probeWith(ProbeFn f, const std::array<int, 9>& a) { return f(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]); }

// A legal position of table id at or after index.
uint64_t legalFrom(int id, uint64_t index) {
    while (!bitbase::isLegal(bitbase::decode(id, index))) ++index;
    return index;
}

TEST(Bitbases, FiveMenMaterialGeneratedCheckedAndProbed) {
    REQUIRE_TABLES();
    if (!bitbase::fiveMenSupported()) GTEST_SKIP() << "built without libzstd: no five-men tables";
    FiveMen g;
    ASSERT_GE(g.id, bitbase::smallTableCount());
    g.dir = fs::temp_directory_path() / ("torvan-egbb-five-" + std::to_string(getpid()));
    fs::remove_all(g.dir);
    fs::create_directories(g.dir);
    for (const auto& e : fs::directory_iterator(tablesDir()))
        if (e.path().extension() == ".tvb" || e.path().extension() == ".tvd")
            fs::create_symlink(e.path(), g.dir / e.path().filename());

    // Generated with its own check; the three- and four-men tables are kept.
    ASSERT_EQ(g.run(g.dir.string() + " --threads 2 --materials KRRRK --verify"), 0) << g.output;
    EXPECT_NE(g.output.find("KRRRK "), std::string::npos) << g.output;
    EXPECT_EQ(g.output.find("KQK "), std::string::npos) << "small tables generated again:\n" << g.output;
    EXPECT_NE(g.output.find(": 0 inconsistent"), std::string::npos) << g.output;
    ASSERT_TRUE(fs::exists(g.file()));
    // A second run finds it done and leaves the file as it is.
    const auto written = fs::last_write_time(g.file());
    ASSERT_EQ(g.run(g.dir.string() + " --threads 2 --materials KRRRK"), 0) << g.output;
    EXPECT_NE(g.output.find("present"), std::string::npos) << g.output;
    EXPECT_EQ(fs::last_write_time(g.file()), written);
    EXPECT_EQ(g.run(g.dir.string() + " --materials KRRRX"), 2) << g.output;
    EXPECT_NE(g.output.find("no material KRRRX"), std::string::npos) << g.output;

    Library lib(g.dir.string());
    ASSERT_TRUE(lib.probe);
    // By hand (a1 = 0, h8 = 63): Ke1, rooks a1 b2 c3 against Kh8 wins for
    // White to move and loses for Black to move; Black's Ka8 against Ke1,
    // rooks b1 h1 h7 is stalemated. Each also with colours swapped.
    struct Case {
        const char* fen;
        int sign;
    } cases[] = {{"7k/8/8/8/8/2R5/1R6/R3K3 w - -", 1},
                 {"7k/8/8/8/8/2R5/1R6/R3K3 b - -", -1},
                 {"k7/7R/8/8/8/8/8/1R2K2R b - -", 0},
                 {"k7/7R/8/8/8/8/8/1R2K2R w - -", 1}};
    for (const Case& c : cases) {
        Probe p;
        ASSERT_TRUE(p.parse(c.fen));
        EXPECT_EQ(sign(p.run(lib.probe)), c.sign) << c.fen;
        EXPECT_EQ(sign(p.mirrored().run(lib.probe)), c.sign) << c.fen << " colours swapped";
    }
    EXPECT_EQ(lib.probe(0, 0, 9, 3, 20, 3, 30, 3, 40), 99999) << "kings side by side";
    EXPECT_EQ(lib.probe(0, 4, 63, 3, 7, 3, 0, 3, 9), 99999) << "Black in check with White to move";
    // Published mates of five men: those of generated materials with the
    // right sign (a position with an en-passant square is not probed).
    int checked = 0, skipped = 0;
    std::vector<std::pair<std::string, int>> mates = records("endgame/gaviota_dm_5piece_python-chess.epd", "dm");
    for (auto& r : records("endgame/long_endgames_dm_python-chess.epd", "dm")) mates.push_back(r);
    for (const auto& [fen, dm] : mates) {
        Probe p;
        if (!p.parse(fen) || p.count != 3 || p.ep != "-") continue;
        bitbase::Position q;
        q.side = p.side, q.square[0] = uint8_t(p.wk), q.square[1] = uint8_t(p.bk), q.count = 5;
        for (int i = 0; i < 3; ++i) q.code[2 + i] = uint8_t(p.pieces[i][0]), q.square[2 + i] = uint8_t(p.pieces[i][1]);
        const bitbase::Slot slot = bitbase::locate(q);
        ASSERT_GE(slot.table, 0) << fen;
        char path[4096];
        bitbase::blockFileName(path, sizeof path, g.dir.c_str(), bitbase::table(slot.table).name);
        if (!fs::exists(path)) {
            ++skipped;
            continue;
        }
        ++checked;
        EXPECT_EQ(sign(p.run(lib.probe)), sign(dm)) << fen;
    }
    if (testdata::fileExists(testdata::sharedPath("endgame/gaviota_dm_5piece_python-chess.epd"))) {
        EXPECT_GE(checked, 1) << "the published file has a position of three rooks against king";
    }
    std::cout << "five-men published mates: " << checked << " checked, " << skipped
              << " skipped (their materials are not generated here)\n";

    // Damage: one block's bytes changed answers 99999 for the positions of
    // that block only; a file cut short, for the blocks cut off; a damaged
    // index, for the material (four men answer on).
    std::ifstream in(g.file(), std::ios::binary);
    bitbase::BlockFileHeader header;
    in.read(reinterpret_cast<char*>(&header), sizeof header);
    std::vector<bitbase::BlockEntry> index(header.blocks);
    in.read(reinterpret_cast<char*>(index.data()), std::streamsize(index.size() * sizeof(bitbase::BlockEntry)));
    ASSERT_GT(index.size(), 400u);
    const uint64_t perBlock = bitbase::BlockPositions;
    const auto inBlock = [&](uint32_t b) { return argumentsOf(g.id, legalFrom(g.id, b * perBlock + perBlock / 2)); };
    const uint32_t damaged = 100, cut = uint32_t(index.size()) - 3;
    const fs::path broken = g.copyWith("damaged", [&](std::string& bytes) { bytes[index[damaged].offset + 5] ^= 0x10; });
    const fs::path shorter = g.copyWith("short", [&](std::string& bytes) { bytes.resize(index[cut].offset + 1); });
    const fs::path lost = g.copyWith("index", [&](std::string& bytes) { bytes[sizeof header + 20] ^= 1; });
    Library b(broken.string()), s(shorter.string()), l(lost.string());
    for (uint32_t block : {0u, damaged - 1, damaged, damaged + 1, cut - 1, cut, uint32_t(index.size() - 1)}) {
        const auto a = inBlock(block);
        const int intact = probeWith(lib.probe, a);
        ASSERT_NE(intact, 99999) << "block " << block;
        EXPECT_EQ(probeWith(b.probe, a), block == damaged ? 99999 : intact) << "damaged, block " << block;
        EXPECT_EQ(probeWith(s.probe, a), block >= cut ? 99999 : intact) << "cut short, block " << block;
        EXPECT_EQ(probeWith(l.probe, a), 99999) << "damaged index, block " << block;
    }
    EXPECT_GT(l.probe(0, 4, 63, 3, 0, 3, 9, 0, 0), 0) << "king and two rooks answer on";
    // The check reads every block: a damaged one fails it.
    EXPECT_EQ(g.run("--verify-only " + broken.string() + " --threads 2"), 1) << g.output;
    EXPECT_NE(g.output.find("damaged table KRRRK"), std::string::npos) << g.output;

    // A value changed in a file whose checksums are right: the check finds
    // the position.
    bitbase::BlockFile file;
    ASSERT_TRUE(file.open(g.dir.c_str(), g.id));
    std::vector<uint8_t> packed;
    ASSERT_TRUE(file.readAll(packed));
    uint64_t changed = legalFrom(g.id, 12345678);
    while (bitbase::packedValue(packed.data(), changed) == bitbase::Draw) changed = legalFrom(g.id, changed + 1);
    const int digit = int(changed % 5), weight = digit == 0 ? 1 : digit == 1 ? 3 : digit == 2 ? 9 : digit == 3 ? 27 : 81;
    packed[changed / 5] = uint8_t(packed[changed / 5] - bitbase::packedValue(packed.data(), changed) * weight);
    const fs::path wrong = g.copyWith("wrong", [](std::string&) {});
    ASSERT_TRUE(bitbase::writeBlockFile((wrong / "KRRRK.tvz").string(), g.id, packed.data()));
    EXPECT_EQ(g.run("--verify-only " + wrong.string() + " --threads 2 --table KRRRK"), 1) << g.output;
    EXPECT_NE(g.output.find("INCONSISTENT"), std::string::npos) << g.output;
    EXPECT_NE(g.output.find("position " + std::to_string(changed) + " "), std::string::npos) << g.output;

    // Eight threads through a cache of a megabyte (a tenth of the table's
    // blocks) answer as the file does.
    ASSERT_TRUE(file.readAll(packed));
    Library small(g.dir.string(), 1 << 20);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::mt19937_64 rng(uint64_t(t) + 1);
            for (int k = 0; k < 4000; ++k) {
                const uint64_t i = legalFrom(g.id, rng() % (bitbase::table(g.id).positions() - 100000));
                const bitbase::Value v = bitbase::packedValue(packed.data(), i);
                const int expected = v == bitbase::Draw ? 0 : v == bitbase::Win ? 1 : -1;
                if (sign(probeWith(small.probe, argumentsOf(g.id, i))) != expected) ++mismatches;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);

    for (const fs::path& d : {broken, shorter, lost, wrong, g.dir}) fs::remove_all(d);
}

// Where the bitbases hold the position only a threefold repetition of the
// game draws, and it does: after this game's shuffling the only winning move
// (Rf6) brings back a position for the third time, so every move draws; from
// the same position without that history the search finds the win.
TEST(Bitbases, AThirdOccurrenceInTheGameDrawsAWonEnding) {
    REQUIRE_TABLES();
    ASSERT_TRUE(shared().probe);
    processEgbb().bindForTesting(shared().probe, 4, 4, 1000);
    TableSearch s("8/2R5/8/8/7k/3K4/8/4n3 w - - 0 1");
    for (const char* m : {
        "d3e2", "e1g2", "e2f3", "g2e1", "f3f2", "e1d3", "f2e3", "d3e5", "e3f4", "e5d3", "f4e4", "d3f2", "e4f3",
        "f2d3", "c7e7", "h4g5", "e7e3", "d3b2", "f3e4", "b2c4", "e3d3", "g5f6", "d3d4", "c4a5", "d4a4", "a5b7",
        "a4a6", "f6g5", "e4e5", "b7d8", "a6f6", "d8b7", "f6e6", "b7d8", "e6f6", "d8b7", "f6b6", "b7d8"})
        ASSERT_TRUE(playGameMove(s.board, parseMove(s.board, m))) << m;
    ASSERT_EQ(boardtext::fen(s.board).substr(0, 27), "3n4/8/1R6/4K1k1/8/8/8/8 w -");
    EXPECT_EQ(s.search(12), 0);
    TableSearch fresh("3n4/8/1R6/4K1k1/8/8/8/8 w - - 0 1");
    EXPECT_GT(fresh.search(12), WinThreshold);
    EXPECT_EQ(boardtext::coordinates(fresh.driver.bestMove()), "b6f6");
}

}  // namespace

// With every five-men table: $TORVAN_EGBB5_DIR, a directory of
// `torvan-egbbgen DIR --materials all` (an hour on fifteen cores, about a
// gigabyte: not made by ./run-tests). Skips without it.
namespace {

std::string fiveMenDir() {
    const char* d = std::getenv("TORVAN_EGBB5_DIR");
    return d ? d : "";
}

#define REQUIRE_FIVE_MEN_TABLES()                                                                          \
    do {                                                                                                   \
        if (!bitbase::fiveMenSupported()) GTEST_SKIP() << "built without libzstd: no five-men tables";     \
        if (fiveMenDir().empty() || !testdata::fileExists(fiveMenDir() + "/torvanegbb.so") ||             \
            !testdata::fileExists(fiveMenDir() + "/KPPKP.tvz"))                                            \
            GTEST_SKIP() << "no five-men tables: set TORVAN_EGBB5_DIR (torvan-egbbgen DIR --materials all)"; \
    } while (0)

Library& fiveMenLibrary() {
    static Library lib(fiveMenDir(), 64 << 20);
    return lib;
}

}  // namespace

// The engine finds five men, and probes them in its search: won rook and
// pawn against rook endings score in the decisive range for either colour, a
// drawn one (the defending rook on the third rank) as a draw.
TEST(FiveMenTables, EngineLoadsThemAndSearchesWithThem) {
    REQUIRE_FIVE_MEN_TABLES();
    Egbb e;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(e.open(fiveMenDir().c_str()));
    ASSERT_TRUE(e.init());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "egbb.3men=1\negbb.4men=1\negbb.5men=1\nEGBB: loaded, maxmen=5, ram=4\n");
    EXPECT_EQ(e.maxMen(), 5);
    ASSERT_TRUE(fiveMenLibrary().probe);
    processEgbb().bindForTesting(fiveMenLibrary().probe, 5, 4, 1000);
    Logger::setSink(nullptr);
    struct Case {
        const char* fen;
        int low, high;
    } cases[] = {
        {"1K1k4/1P6/8/8/8/8/r7/2R5 w - - 0 1", WinThreshold + 1, MateScore},     // Lucena's position
        {"2r5/R7/8/8/8/8/1p6/1k1K4 b - - 0 1", WinThreshold + 1, MateScore},     // the same, colours swapped
        {"4k3/7R/r7/4PK2/8/8/8/8 b - - 0 1", -WinThreshold, WinThreshold},       // Philidor's defence holds
        {"2r5/R7/8/8/8/8/1p6/1k1K4 w - - 0 1", -MateScore, -WinThreshold - 1},   // White to move, lost all the same
    };
    for (const Case& c : cases) {
        Board b;
        ASSERT_EQ(setFen(b, c.fen), 1) << c.fen;
        int probed = 0;
        const bool answered = processEgbb().probe(b, probed);
        ASSERT_TRUE(answered) << c.fen;
        TableSearch s(c.fen);
        const int score = s.search(6);
        EXPECT_GE(score, c.low) << c.fen << " probe " << probed;
        EXPECT_LE(score, c.high) << c.fen << " probe " << probed;
    }
}

// The five-men positions of the published mate files have the published
// sign, with colours swapped too; the one with an en-passant square, which
// the tables do not hold, is scored so by a search with them.
TEST(FiveMenTables, PublishedPositionsHaveTheirSign) {
    REQUIRE_SHARED_FILE("endgame/gaviota_dm_5piece_python-chess.epd");
    REQUIRE_SHARED_FILE("endgame/long_endgames_dm_python-chess.epd");
    REQUIRE_FIVE_MEN_TABLES();
    ProbeFn f = fiveMenLibrary().probe;
    ASSERT_TRUE(f);
    processEgbb().bindForTesting(f, 5, 4, 1000);
    Logger::setSink(nullptr);
    int probed = 0, searched = 0;
    for (const char* file : {"endgame/gaviota_dm_5piece_python-chess.epd", "endgame/long_endgames_dm_python-chess.epd"})
        for (auto& [fen, dm] : records(file, "dm")) {
            Probe p;
            if (!p.parse(fen) || p.count != 3) continue;
            if (p.ep == "-") {
                const int v = p.run(f);
                EXPECT_EQ(sign(v), sign(dm)) << fen << " dm " << dm << " probe " << v;
                EXPECT_EQ(p.mirrored().run(f), v) << fen << " with colours swapped";
                ++probed;
                continue;
            }
            TableSearch s((fen + " 0 1").c_str());
            const int score = s.search(8);
            const int expected = sign(dm);
            if (expected == 0) EXPECT_LT(std::abs(score), WinThreshold) << fen << " " << score;
            else EXPECT_GT(score * expected, WinThreshold) << fen << " " << score;
            ++searched;
        }
    EXPECT_GE(probed, 200);
    EXPECT_GE(searched, 1);
    std::cout << "five-men published positions: " << probed << " probed, " << searched << " searched\n";
}
