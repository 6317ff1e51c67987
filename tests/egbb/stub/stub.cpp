// A bitbase library for the tests: the two entry points of the interface,
// answering by a mode the test sets, and recording every call.
#include <atomic>

namespace {
std::atomic<int> mode{0};
std::atomic<int> cacheBytes{0};
std::atomic<int> loads{0};
std::atomic<int> calls{0};
constexpr int LogSize = 1 << 16;
int callLog[LogSize][9];
}  // namespace

extern "C" {

// Modes: 0 the side to move wins when White, loses when Black; 1 only three
// men are known (draw), anything larger is not available; 2 every position
// is a draw; 3 the side to move always wins.
__attribute__((visibility("default"))) void stub_set_mode(int m) { mode = m; }
__attribute__((visibility("default"))) void stub_reset() { calls = 0; }
__attribute__((visibility("default"))) int stub_calls() { return calls; }
__attribute__((visibility("default"))) int stub_cache_bytes() { return cacheBytes; }
__attribute__((visibility("default"))) int stub_loads() { return loads; }
__attribute__((visibility("default"))) const int* stub_call(int i) { return i < LogSize ? callLog[i] : nullptr; }

__attribute__((visibility("default"))) void load_egbb_5men(const char*, int bytes, int) {
    cacheBytes = bytes;
    ++loads;
}

__attribute__((visibility("default"))) int probe_egbb_5men(int side, int wk, int bk, int p1, int s1, int p2, int s2,
                                                           int p3, int s3) {
    int i = calls++;
    if (i < LogSize) {
        int a[9] = {side, wk, bk, p1, s1, p2, s2, p3, s3};
        for (int k = 0; k < 9; ++k) callLog[i][k] = a[k];
    }
    int men = (p1 != 0) + (p2 != 0) + (p3 != 0);
    switch (mode.load()) {
    case 1: return men <= 1 ? 0 : 99999;
    case 2: return 0;
    case 3: return 1;
    case 4: return side == 0 ? 990 : -990;  // a magnitude of the library's own scale
    default: return side == 0 ? 1 : -1;
    }
}

}  // extern "C"
