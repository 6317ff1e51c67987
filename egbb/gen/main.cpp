// torvan-egbbgen: computes the bitbases and writes them, with the bitbase
// library, into a directory that egbb.dir can name.
//
//   torvan-egbbgen DIR [--threads N] [--verify]   generate (and check) the three- and four-men tables
//   torvan-egbbgen DIR --materials KRPKR,KPPKP [--threads N] [--verify]
//                                                  and the named five-men tables with those they need,
//                                                  keeping the tables already in DIR
//   torvan-egbbgen --verify-only DIR [--threads N] [--table NAME ...]
//                                                  check the tables of DIR (or the named ones; every
//                                                  five-men table present is checked too)
//   torvan-egbbgen --measure DIR [--threads N]     load time and probe rate of DIR's library
//   torvan-egbbgen --sample DIR [--count N] [--seed S] [--materials KRPKR,KRKBP...]
//                                                  FEN lines of positions won for the side to move
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "egbb/gen/generator.h"
#include "egbb/lib/bitbase.h"
#include "egbb/lib/blockfile.h"

namespace {

// The same name is looked for beside the executable, written into the output directory and opened
// there by measure(), so all three uses change together.
constexpr const char* LibraryName = "torvanegbb.so";

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// User plus system time of the whole process, summed over its threads. The caller takes the
// difference of two readings, so four busy threads add about four core-seconds per second of wall
// time.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

int usage() {
    fprintf(stderr,
            "usage: torvan-egbbgen DIR [--threads N] [--verify] [--materials NAME,NAME...|all]\n"
            "       torvan-egbbgen --verify-only DIR [--threads N] [--table NAME ...]\n"
            "       torvan-egbbgen --measure DIR [--threads N]\n"
            "       torvan-egbbgen --sample DIR [--count N] [--seed S] [--materials NAME,NAME...]\n");
    return 2;
}

// The library built beside this program.
std::string libraryBesideProgram() {
    std::error_code ec;
    // The link names the running executable whatever the current directory is. If it cannot be
    // read, self stays empty and the result is the bare library name, relative to the current
    // directory.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / LibraryName).string();
}

bool copyFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    // Without overwrite_existing a second run into the same directory would fail here. The
    // error_code overload reports failure through ec instead of throwing.
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) fprintf(stderr, "cannot copy %s to %s: %s\n", from.c_str(), to.c_str(), ec.message().c_str());
    return !ec;
}

uint64_t directoryBytes(const std::string& dir) {
    uint64_t total = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file() &&
            (e.path().extension() == ".tvb" || e.path().extension() == ".tvd" || e.path().extension() == ".tvz"))
            total += e.file_size();
    return total;
}

using ProbeFn = int (*)(int, int, int, int, int, int, int, int, int);

std::array<int, 9> probeArguments(const bitbase::Position& p) {
    std::array<int, 9> a{p.side, p.square[0], p.square[1], 0, 0, 0, 0, 0, 0};
    for (int i = 2; i < p.count; ++i) a[2 * i - 1] = p.code[i], a[2 * i] = p.square[i];
    return a;
}

// Probes per second and thread of each thread of threads going through its
// own share of positions five times (the first pass warms the cache and is
// not timed); counts the answers 99999 into missing.
double probeRate(ProbeFn probe, const std::vector<std::array<int, 9>>& positions, int threads, long long& missing) {
    std::atomic<long long> absent{0};
    std::atomic<double> busy{0};
    auto work = [&](int t) {
        long long none = 0;
        const size_t from = positions.size() * size_t(t) / size_t(threads),
                     to = positions.size() * size_t(t + 1) / size_t(threads);
        auto pass = [&] {
            for (size_t i = from; i < to; ++i) {
                const auto& a = positions[i];
                none += probe(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]) == 99999;
            }
        };
        pass();
        auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < 4; ++r) pass();
        double s = seconds(start);
        for (double b = busy.load(); !busy.compare_exchange_weak(b, b + s);) {}
        absent += none;
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
    work(0);
    for (auto& t : pool) t.join();
    missing = absent.load();
    const double perThread = double(positions.size()) / threads * 4;
    return perThread / (busy.load() / threads) / 1e6;
}

// The five-men probes the library answers from dir's five-men files: random
// legal positions, and positions as a search visits them (every position
// within two plies of 64 random roots, in the order visited, captures and
// promotions left out; each thread takes a share of the roots and goes
// through it five times, as iterations do), each with a 64 MB cache, on one
// thread and on threads.
void measureFiveMen(ProbeFn probe, const std::string& dir, int threads) {
    std::vector<int> present;
    for (int id = bitbase::smallTableCount(); id < bitbase::tableCount(); ++id) {
        char path[4096];
        bitbase::blockFileName(path, sizeof path, dir.c_str(), bitbase::table(id).name);
        if (std::filesystem::exists(path)) present.push_back(id);
    }
    if (present.empty()) return;
    std::mt19937_64 rng(27);
    std::vector<std::array<int, 9>> random, tree;
    auto legal = [&](int id) {
        for (;;) {
            bitbase::Position p = bitbase::decode(id, rng() % bitbase::table(id).positions());
            if (bitbase::isLegal(p)) return p;
        }
    };
    while (random.size() < (1u << 18)) random.push_back(probeArguments(legal(present[rng() % present.size()])));
    bitbase::Successor first[bitbase::MaxSuccessors], second[bitbase::MaxSuccessors];
    for (int roots = 0; roots < 64; ++roots) {
        bitbase::Position root = legal(present[rng() % present.size()]);
        tree.push_back(probeArguments(root));
        int n = bitbase::successors(root, first);
        for (int i = 0; i < n; ++i) {
            if (first[i].materialChanged) continue;
            tree.push_back(probeArguments(first[i].after));
            int m = bitbase::successors(first[i].after, second);
            for (int j = 0; j < m; ++j)
                if (!second[j].materialChanged) tree.push_back(probeArguments(second[j].after));
        }
    }
    std::string names;
    for (int id : present) names += std::string(names.empty() ? "" : ",") + bitbase::table(id).name;
    printf("five-men tables      : %s\n", names.c_str());
    for (auto [kind, positions] : {std::pair{"random", &random}, std::pair{"search", &tree}}) {
        for (int t : {1, threads}) {
            long long missing = 0;
            double rate = probeRate(probe, *positions, t, missing);
            printf("five-men %-6s probes: %.2f million per second and thread (%d thread%s, 64 MB cache)%s\n", kind, rate,
                   t, t == 1 ? "" : "s", missing ? " NOT AVAILABLE for some" : "");
            if (t == threads) break;
        }
    }
}

int measure(const std::string& dir, int threads) {
    std::string lib = dir + "/" + LibraryName;
    void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        fprintf(stderr, "cannot load %s: %s\n", lib.c_str(), dlerror());
        return 1;
    }
    using LoadFn = void (*)(const char*, int, int);
    auto load = reinterpret_cast<LoadFn>(dlsym(handle, "load_egbb_5men"));
    auto probe = reinterpret_cast<ProbeFn>(dlsym(handle, "probe_egbb_5men"));
    if (!load || !probe) {
        fprintf(stderr, "%s lacks the bitbase entry points\n", lib.c_str());
        return 1;
    }
    auto start = std::chrono::steady_clock::now();
    std::string path = dir + "/";
    load(path.c_str(), 64 << 20, 1);
    printf("load time            : %.3f s\n", seconds(start));

    // Random legal positions of three and four men, as probe arguments.
    std::mt19937_64 rng(20261218);
    const int count = 1 << 20;
    std::vector<int> args;
    args.reserve(size_t(count) * 9);
    while (args.size() < size_t(count) * 9) {
        int id = int(rng() % uint64_t(bitbase::smallTableCount()));
        const bitbase::TableInfo& t = bitbase::table(id);
        bitbase::Position p = bitbase::decode(id, rng() % t.positions());
        if (!bitbase::isLegal(p)) continue;
        int a[9] = {p.side, p.square[0], p.square[1], 0, 0, 0, 0, 0, 0};
        for (int i = 2; i < p.count; ++i) a[1 + 2 * (i - 1)] = p.code[i], a[2 + 2 * (i - 1)] = p.square[i];
        args.insert(args.end(), a, a + 9);
    }
    long long sum = 0;
    int missing = 0;
    const int rounds = 8;
    start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
        for (size_t i = 0; i < args.size(); i += 9) {
            const int* a = &args[i];
            int v = probe(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
            if (v == 99999) ++missing;
            else sum += v;
        }
    double s = seconds(start);
    printf("probes per second    : %.2f million (one thread, %d random legal positions, checksum %lld)\n",
           double(count) * rounds / s / 1e6, count, sum);
    if (missing) {
        printf("not available        : %d probes\n", missing);
        return 1;
    }
    measureFiveMen(probe, dir, threads);
    return 0;
}

// The tables of names into ids; false with a message naming the first
// unknown one.
bool tableIds(const std::vector<std::string>& names, const char* what, std::vector<int>& ids) {
    for (const std::string& name : names) {
        int id = bitbase::tableNamed(name.c_str());
        if (id < 0) {
            fprintf(stderr, "no %s %s (White's men first, as in KRPKR)\n", what, name.c_str());
            return false;
        }
        ids.push_back(id);
    }
    return true;
}

// The names of a comma-separated list (empty ones dropped).
std::vector<std::string> splitNames(const std::string& list) {
    std::vector<std::string> out;
    for (size_t at = 0; at <= list.size();) {
        size_t comma = std::min(list.find(',', at), list.size());
        if (comma > at) out.push_back(list.substr(at, comma - at));
        at = comma + 1;
    }
    return out;
}

// The materials --sample draws from by default, the winning side's men
// first: endings that real games reach often.
constexpr const char* SampleMaterials = "KRPKR,KQPKQ,KRKBP,KBPKB,KRBKR,KRNKR,KQKRP,KRPKB,KPPKP,KBPKN";

// Prints count positions (FEN lines) that the five-men tables of dir say the
// side to move wins, drawn with the seed and spread evenly over the
// materials (each named with the winning side's men first, in either
// colour's order; a material whose file is missing is named on standard
// error and skipped). The winner is never in check and has no capture,
// promotion or mate at once; boards are mirrored and colours swapped at random, so
// that either colour wins. Reads one block per drawn position.
int sample(const std::string& dir, int count, uint64_t seed, std::vector<std::string> materials) {
    if (materials.empty()) materials = splitNames(SampleMaterials);
    // Each material's table and the stored side that wins.
    struct Source {
        std::string name;
        int id, winner;
    };
    std::vector<Source> sources;
    std::string missing;
    for (const std::string& name : materials) {
        const size_t second = name.find('K', 1);
        const std::string swapped = second == std::string::npos ? "" : name.substr(second) + name.substr(0, second);
        int id = bitbase::tableNamed(name.c_str()), winner = 0;
        if (id < 0) id = bitbase::tableNamed(swapped.c_str()), winner = 1;
        if (id < bitbase::smallTableCount()) {
            fprintf(stderr, "no five-men material %s (the winning side's men first, as in KRPKR or KRKBP)\n",
                    name.c_str());
            return 2;
        }
        char path[4096];
        bitbase::blockFileName(path, sizeof path, dir.c_str(), bitbase::table(id).name);
        if (std::filesystem::exists(path)) sources.push_back({name, id, winner});
        else missing += (missing.empty() ? "" : ",") + name;
    }
    if (!missing.empty()) fprintf(stderr, "missing in %s (skipped): %s\n", dir.c_str(), missing.c_str());
    if (sources.empty()) {
        fprintf(stderr, "no five-men table to sample in %s\n", dir.c_str());
        return 1;
    }
    std::mt19937_64 rng(seed);
    std::vector<uint8_t> block(bitbase::BlockBytes);
    bitbase::Successor moves[bitbase::MaxSuccessors], replies[bitbase::MaxSuccessors];
    for (size_t s = 0; s < sources.size(); ++s) {
        const Source& src = sources[s];
        const bitbase::TableInfo& t = bitbase::table(src.id);
        bitbase::BlockFile file;
        if (!file.open(dir.c_str(), src.id)) {
            fprintf(stderr, "cannot read %s's table in %s\n", src.name.c_str(), dir.c_str());
            return 1;
        }
        const int wanted = count / int(sources.size()) + (int(s) < count % int(sources.size()));
        std::vector<uint64_t> taken;
        uint32_t loaded = UINT32_MAX;
        for (long tries = 0; int(taken.size()) < wanted && tries < 50000000; ++tries) {
            const uint64_t index = uint64_t(src.winner) * t.perSide + rng() % t.perSide;
            const bitbase::Position p = bitbase::decode(src.id, index);
            if (!bitbase::isLegal(p) || bitbase::inCheck(p) ||
                std::find(taken.begin(), taken.end(), index) != taken.end())
                continue;
            const int n = bitbase::successors(p, moves);
            if (std::any_of(moves, moves + n, [&](const bitbase::Successor& m) {
                    return m.materialChanged || (bitbase::inCheck(m.after) && !bitbase::successors(m.after, replies));
                }))
                continue;
            const uint32_t b = uint32_t(index / bitbase::BlockPositions);
            if (b != loaded && !file.read(b, block.data())) {
                loaded = UINT32_MAX;
                continue;
            }
            loaded = b;
            if (bitbase::blockValue(block.data(), uint32_t(index % bitbase::BlockPositions)) != bitbase::Win) continue;
            taken.push_back(index);
            // A symmetry of the board (only left to right with pawns), then
            // perhaps colours swapped (top to bottom, the other side moving).
            const unsigned symmetry = unsigned(rng() % (t.pawns ? 2 : 8));
            const bool swap = rng() & 1;
            char board[64];
            std::fill(board, board + 64, 0);
            for (int i = 0; i < p.count; ++i) {
                int sq = p.square[i], file = sq & 7, row = sq >> 3;
                if (symmetry & 1) file = 7 - file;
                if (symmetry & 2) row = 7 - row;
                if (symmetry & 4) std::swap(file, row);
                if (swap) row = 7 - row;
                const int colour = bitbase::colourOfCode(p.code[i]) ^ int(swap);
                const char letter = " KQRBNP"[bitbase::kindOfCode(p.code[i])];
                board[file + 8 * row] = colour ? char(letter + 'a' - 'A') : letter;
            }
            std::string fen;
            for (int row = 7; row >= 0; --row) {
                for (int file = 0, empty = 0; file < 8; ++file) {
                    const char c = board[file + 8 * row];
                    if (c) fen += (empty ? std::to_string(empty) : "") + c, empty = 0;
                    else if (++empty, file == 7) fen += std::to_string(empty);
                }
                if (row) fen += '/';
            }
            printf("%s %c - - 0 1\n", fen.c_str(), (p.side ^ int(swap)) ? 'b' : 'w');
        }
        if (int(taken.size()) < wanted)
            fprintf(stderr, "%s: only %zu won positions found\n", src.name.c_str(), taken.size());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    int threads = int(std::thread::hardware_concurrency());
    bool verify = false, verifyOnly = false, measureOnly = false, sampleOnly = false;
    int count = 100;
    uint64_t seed = 27;
    std::vector<std::string> only, materials;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--threads" && i + 1 < argc) threads = std::max(1, atoi(argv[++i]));
        else if (a == "--table" && i + 1 < argc) only.push_back(argv[++i]);
        else if (a == "--materials" && i + 1 < argc) {
            const std::vector<std::string> list = splitNames(argv[++i]);
            if (list.empty()) return usage();
            materials.insert(materials.end(), list.begin(), list.end());
        }
        else if (a == "--verify") verify = true;
        else if (a == "--verify-only") verifyOnly = true;
        else if (a == "--measure") measureOnly = true;
        else if (a == "--sample") sampleOnly = true;
        else if (a == "--count" && i + 1 < argc) {
            if ((count = atoi(argv[++i])) <= 0) return usage();
        } else if (a == "--seed" && i + 1 < argc) {
            char* end = nullptr;
            seed = strtoull(argv[++i], &end, 10);
            if (!isdigit((unsigned char)argv[i][0]) || *end) return usage();
        }
        else if (!a.empty() && a[0] == '-') return usage();
        else if (dir.empty()) dir = a;
        else return usage();
    }
    if (dir.empty()) return usage();
    if (measureOnly) return measure(dir, threads);
    if (sampleOnly) return sample(dir, count, seed, materials);
    std::vector<int> named, fiveMen;
    if (materials.size() == 1 && materials[0] == "all") {
        materials.clear();
        for (int id = bitbase::smallTableCount(); id < bitbase::tableCount(); ++id) materials.push_back(bitbase::table(id).name);
    }
    if (!tableIds(materials, "material", named)) return 2;
    for (int id : named)
        if (id >= bitbase::smallTableCount()) fiveMen.push_back(id);
    if (!fiveMen.empty() && !bitbase::fiveMenSupported()) {
        fprintf(stderr, "torvan-egbbgen was built without libzstd: no five-men tables\n");
        return 2;
    }

    bitbase::TableSet set;
    if (verifyOnly) {
        if (!set.load(dir)) return 1;
        std::vector<int> ids;
        if (!tableIds(only, "table", ids)) return 2;
        // Five-men tables present (or named), with the five-men tables
        // their moves lead to.
        std::vector<int> five;
        for (int id = bitbase::smallTableCount(); id < bitbase::tableCount(); ++id) {
            char path[4096];
            bitbase::blockFileName(path, sizeof path, dir.c_str(), bitbase::table(id).name);
            bool named = std::find(ids.begin(), ids.end(), id) != ids.end();
            if (named || (only.empty() && std::filesystem::exists(path))) five.push_back(id);
        }
        // One five-men table at a time, with the five-men tables its moves
        // lead to; each leaves memory once no table after it needs it.
        const std::vector<size_t> lastUse = bitbase::lastUses(five);
        auto start = std::chrono::steady_clock::now();
        uint64_t bad = 0, positions = 0;
        std::vector<int> small;
        for (int id = 0; id < bitbase::smallTableCount(); ++id)
            if (only.empty() || std::find(ids.begin(), ids.end(), id) != ids.end()) small.push_back(id);
        if (!small.empty()) {
            bad += set.verify(threads, true, small);
            positions += set.totalPositions(small);
        }
        for (size_t k = 0; k < five.size(); ++k) {
            const int id = five[k];
            int next[bitbase::MaxTables];
            int n = bitbase::successorTables(id, next);
            for (int i = 0; i < n; ++i)
                if (next[i] >= bitbase::smallTableCount() && !set.loadFiveMen(dir, next[i])) return 1;
            if (!set.loadFiveMen(dir, id)) return 1;
            bad += set.verify(threads, true, {id});
            positions += bitbase::table(id).positions();
            set.releaseUsed(lastUse, k);
        }
        printf("verified %llu positions in %.1f s: %llu inconsistent\n", (unsigned long long)positions,
               seconds(start), (unsigned long long)bad);
        return bad ? 1 : 0;
    }

    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        fprintf(stderr, "cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
        return 1;
    }
    auto start = std::chrono::steady_clock::now();
    double cpuStart = cpuSeconds();
    // With five-men materials named, three and four men already in DIR are
    // kept (a run that resumes).
    if (fiveMen.empty() || !set.load(dir)) {
        set.generate(threads, true);
        if (!set.write(dir)) return 1;
    }
    std::vector<int> done;
    if (!fiveMen.empty()) {
        done = set.generateFiveMen(dir, fiveMen, threads, true, verify);
        if (done.empty()) return 1;
    }
    double wall = seconds(start), cpu = cpuSeconds() - cpuStart;
    if (!copyFile(libraryBesideProgram(), dir + "/" + LibraryName)) return 1;
    printf("generated %llu positions in %d tables: %.1f s wall on %d threads, %.1f core-seconds, %.1f MB on disk\n",
           (unsigned long long)(set.totalPositions() + (done.empty() ? 0 : set.totalPositions(done))),
           bitbase::smallTableCount() + int(done.size()), wall, threads, cpu, double(directoryBytes(dir)) / 1e6);
    if (verify) {
        start = std::chrono::steady_clock::now();
        std::vector<int> all;
        if (!done.empty()) {
            for (int id = 0; id < bitbase::smallTableCount(); ++id) all.push_back(id);
            all.insert(all.end(), done.begin(), done.end());
        }
        uint64_t bad = set.verify(threads, false, all);
        printf("verified in %.1f s: %llu inconsistent positions\n", seconds(start), (unsigned long long)bad);
        if (bad) return 1;
    }
    return 0;
}
