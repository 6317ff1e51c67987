// Five-men bitbase probes as the search makes them: searches the five-men
// positions of an EPD file on THREADS threads with the project's library
// bound through a recorder, then replays each thread's recorded probes
// through the library (64 MB cache, warm), on one thread and on all, and
// prints probes per second and thread. Random legal five-men probes are
// torvan-egbbgen --measure's figure.
//
//   egbb5_driver DIR EPD THREADS MS-PER-POSITION
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/notation.h"
#include "egbb/egbb.h"
#include "foundation/logger.h"
#include "search/driver.h"
#include "search/request.h"
#include "search/tt.h"

namespace {

using Args = std::array<int, 9>;
// Set in main before the driver starts, then just read, so the threads need no lock for it.
Egbb::ProbeFn realProbe = nullptr;
std::mutex registering;
// Holds pointers because each vector belongs to a thread but is read by main later. The vectors
// are never freed, so they remain valid after their threads have ended. The mutex guards this
// list, not the vectors' contents.
std::vector<std::vector<Args>*> recordings;

// Each search thread records its own probes (a vector of its own, found once).
int recordingProbe(int side, int wk, int bk, int p1, int s1, int p2, int s2, int p3, int s3) {
    // The initialiser runs on a thread's first probe, so the lock is taken once per thread. Later
    // probes append to the thread's own vector without locking.
    thread_local std::vector<Args>* mine = [] {
        auto* v = new std::vector<Args>;
        std::lock_guard<std::mutex> lock(registering);
        recordings.push_back(v);
        return v;
    }();
    mine->push_back({side, wk, bk, p1, s1, p2, s2, p3, s3});
    // The search gets the library's real answer, so it goes on as it would without the recorder.
    return realProbe(side, wk, bk, p1, s1, p2, s2, p3, s3);
}

// Two kings plus each piece slot that is not 0: with p1 and p2 set and p3 zero the result is 4.
int men(const Args& a) { return 2 + (a[3] != 0) + (a[5] != 0) + (a[7] != 0); }

// Each thread replays one recording (round robin over them); probes per
// second and thread.
double replay(const std::vector<std::vector<Args>>& seqs, int threads, long long& checksum) {
    // The threads add to these totals once, at their end, so the probe loop itself shares no
    // counter.
    std::atomic<long long> sum{0}, probes{0};
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            // With 3 recordings and 4 threads, thread 3 replays recording 0 again. The list must
            // not be empty, or the remainder would divide by zero.
            const auto& s = seqs[size_t(t) % seqs.size()];
            long long local = 0;
            // Summing the results makes use of every probe's answer and yields the checksum.
            for (const Args& a : s) local += realProbe(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
            sum += local;
            probes += (long long)s.size();
        });
    for (auto& th : pool) th.join();
    // The time runs from before the first thread is created until the last one has joined, so the
    // slowest thread determines it.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    checksum = sum.load();
    // For example, 8 million probes in 2 seconds on 4 threads give 1 million per second and
    // thread.
    return double(probes.load()) / seconds / threads;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: egbb5_driver DIR EPD THREADS MS-PER-POSITION\n");
        return 2;
    }
    const std::string dir = argv[1];
    // atoi returns 0 for text that is not a number, so such an argument ends up at the minimum: 1
    // thread or 10 ms.
    const int threads = std::max(1, atoi(argv[3])), ms = std::max(10, atoi(argv[4]));
    // RTLD_NOW resolves the library's symbols here, so no lazy binding falls into the measured
    // probes. The handle stays open because the function pointers are used until the end.
    void* handle = dlopen((dir + "/torvanegbb.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        fprintf(stderr, "cannot load %s/torvanegbb.so: %s\n", dir.c_str(), dlerror());
        return 1;
    }
    auto load = reinterpret_cast<Egbb::LoadFn>(dlsym(handle, "load_egbb_5men"));
    realProbe = reinterpret_cast<Egbb::ProbeFn>(dlsym(handle, "probe_egbb_5men"));
    if (!load || !realProbe) return 1;
    // 64 << 20 is 67108864 bytes, the 64 MB named in the printed result.
    load((dir + "/").c_str(), 64 << 20, 1);

    std::vector<std::string> fens;
    std::ifstream in(argv[2]);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string f[4];
        if (!(words >> f[0] >> f[1] >> f[2] >> f[3]) || f[0][0] == '#') continue;
        // In the placement field each letter is one man, while digits and slashes are not letters:
        // "8/8/4k3/8/3PP3/3K4/8/7r" has five. Positions with an en passant square are left out.
        if (std::count_if(f[0].begin(), f[0].end(), [](char c) { return isalpha(c); }) != 5 || f[3] != "-") continue;
        // Rebuilds a six-field FEN with fresh move counters; the EPD operations after the fourth
        // field are dropped.
        fens.push_back(f[0] + " " + f[1] + " " + f[2] + " " + f[3] + " 0 1");
    }
    if (fens.empty()) {
        fprintf(stderr, "no five-men positions in %s\n", argv[2]);
        return 1;
    }
    Logger::setSink(nullptr);
    // Must come before the searches, so that their probes pass through the recorder.
    processEgbb().bindForTesting(recordingProbe, 5, 4, 1000);
    TransTable tt(64 * 1024);
    SearchDriver driver(tt);
    driver.boot();
    driver.setThreadCount(threads);
    auto start = std::chrono::steady_clock::now();
    uint64_t nodes = 0;
    for (const std::string& fen : fens) {
        Board b;
        if (setFen(b, fen.c_str()) != 1) continue;
        // Clearing the table stops entries from one position shortening the next search and so
        // changing its probes.
        tt.clear();
        SearchRequest r;
        r.setFixedTime(ms);
        // The last argument switches background searching off, so the node count is read after the
        // search has finished.
        driver.start(b, r, false);
        nodes += driver.searchedNodes();
    }
    double searchSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The recordings are read below without the lock, so the search threads have to be finished
    // with them first.
    driver.stopAll();

    std::vector<std::vector<Args>> seqs;
    long long total = 0, five = 0;
    for (auto* r : recordings)
        if (!r->empty()) {
            for (const Args& a : *r) five += men(a) == 5;
            total += (long long)r->size();
            seqs.push_back(*r);
        }
    printf("searched %zu five-men positions, %d ms each, %d threads: %.1f s, %llu nodes, %lld probes (%lld of five men, %.0f%%)\n",
           fens.size(), ms, threads, searchSeconds, (unsigned long long)nodes, total, five,
           total ? 100.0 * double(five) / double(total) : 0.0);
    // Without recorded probes there is nothing to replay, and replay needs at least one recording.
    if (seqs.empty()) return 1;
    // Longest first, so the run on one thread, which takes just the first recording, uses the
    // largest sample.
    std::sort(seqs.begin(), seqs.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    // The same recordings with their five-men probes only.
    std::vector<std::vector<Args>> fives;
    for (const auto& s : seqs) {
        std::vector<Args> f;
        std::copy_if(s.begin(), s.end(), std::back_inserter(f), [](const Args& a) { return men(a) == 5; });
        // Recordings without five-men probes are dropped; if none is left, the second set is
        // skipped below.
        if (!f.empty()) fives.push_back(std::move(f));
    }
    for (auto [what, set] : {std::pair{"all", &seqs}, std::pair{"five-men", &fives}}) {
        if (set->empty()) continue;
        long long check = 0;
        replay(*set, 1, check);  // warms the cache
        for (int t : {1, threads}) {
            double rate = replay(*set, t, check);
            printf("search probes (%s): %.2f million per second and thread (%d thread%s, 64 MB cache, warm; checksum %lld)\n",
                   what, rate / 1e6, t, t == 1 ? "" : "s", check);
            // With THREADS equal to 1 both entries of the list are the same, and this ends the
            // loop before a duplicate run.
            if (t == threads) break;
        }
    }
    return 0;
}
