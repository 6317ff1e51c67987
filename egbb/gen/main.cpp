// torvan-egbbgen: computes the three- and four-men bitbases and writes them,
// with the bitbase library, into a directory that egbb.dir can name.
//
//   torvan-egbbgen DIR [--threads N] [--verify]   generate (and check) into DIR
//   torvan-egbbgen --verify-only DIR [--threads N] [--table NAME ...]
//                                                  check the tables of DIR (or the named ones)
//   torvan-egbbgen --measure DIR                   load time and probe rate of DIR's library
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

constexpr const char* LibraryName = "torvanegbb.so";

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

int usage() {
    fprintf(stderr,
            "usage: torvan-egbbgen DIR [--threads N] [--verify]\n"
            "       torvan-egbbgen --verify-only DIR [--threads N] [--table NAME ...]\n"
            "       torvan-egbbgen --measure DIR\n");
    return 2;
}

// The library built beside this program.
std::string libraryBesideProgram() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / LibraryName).string();
}

bool copyFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) fprintf(stderr, "cannot copy %s to %s: %s\n", from.c_str(), to.c_str(), ec.message().c_str());
    return !ec;
}

uint64_t directoryBytes(const std::string& dir) {
    uint64_t total = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file() && (e.path().extension() == ".tvb" || e.path().extension() == ".tvd")) total += e.file_size();
    return total;
}

int measure(const std::string& dir) {
    std::string lib = dir + "/" + LibraryName;
    void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        fprintf(stderr, "cannot load %s: %s\n", lib.c_str(), dlerror());
        return 1;
    }
    using LoadFn = void (*)(const char*, int, int);
    using ProbeFn = int (*)(int, int, int, int, int, int, int, int, int);
    auto load = reinterpret_cast<LoadFn>(dlsym(handle, "load_egbb_5men"));
    auto probe = reinterpret_cast<ProbeFn>(dlsym(handle, "probe_egbb_5men"));
    if (!load || !probe) {
        fprintf(stderr, "%s lacks the bitbase entry points\n", lib.c_str());
        return 1;
    }
    auto start = std::chrono::steady_clock::now();
    std::string path = dir + "/";
    load(path.c_str(), 16 << 20, 1);
    printf("load time            : %.3f s\n", seconds(start));

    // Random legal positions of three and four men, as probe arguments.
    std::mt19937_64 rng(20261218);
    const int count = 1 << 20;
    std::vector<int> args;
    args.reserve(size_t(count) * 9);
    while (args.size() < size_t(count) * 9) {
        int id = int(rng() % uint64_t(bitbase::tableCount()));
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
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    int threads = int(std::thread::hardware_concurrency());
    bool verify = false, verifyOnly = false, measureOnly = false;
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--threads" && i + 1 < argc) threads = std::max(1, atoi(argv[++i]));
        else if (a == "--table" && i + 1 < argc) only.push_back(argv[++i]);
        else if (a == "--verify") verify = true;
        else if (a == "--verify-only") verifyOnly = true;
        else if (a == "--measure") measureOnly = true;
        else if (!a.empty() && a[0] == '-') return usage();
        else if (dir.empty()) dir = a;
        else return usage();
    }
    if (dir.empty()) return usage();
    if (measureOnly) return measure(dir);

    bitbase::TableSet set;
    if (verifyOnly) {
        if (!set.load(dir)) return 1;
        std::vector<int> ids;
        for (const std::string& name : only) {
            int id = 0;
            while (id < bitbase::tableCount() && name != bitbase::table(id).name) ++id;
            if (id == bitbase::tableCount()) {
                fprintf(stderr, "no table %s\n", name.c_str());
                return 2;
            }
            ids.push_back(id);
        }
        auto start = std::chrono::steady_clock::now();
        uint64_t bad = set.verify(threads, true, ids);
        printf("verified %llu positions in %.1f s: %llu inconsistent\n", (unsigned long long)set.totalPositions(ids),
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
    set.generate(threads, true);
    double wall = seconds(start), cpu = cpuSeconds() - cpuStart;
    if (!set.write(dir)) return 1;
    if (!copyFile(libraryBesideProgram(), dir + "/" + LibraryName)) return 1;
    printf("generated %llu positions in %d tables: %.1f s wall on %d threads, %.1f core-seconds, %.1f MB on disk\n",
           (unsigned long long)set.totalPositions(), bitbase::tableCount(), wall, threads, cpu,
           double(directoryBytes(dir)) / 1e6);
    if (verify) {
        start = std::chrono::steady_clock::now();
        uint64_t bad = set.verify(threads, false);
        printf("verified in %.1f s: %llu inconsistent positions\n", seconds(start), (unsigned long long)bad);
        if (bad) return 1;
    }
    return 0;
}
