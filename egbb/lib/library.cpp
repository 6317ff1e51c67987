// The project's own bitbase library: a shared object with the two entry
// points of the bitbase interface, answering from the win/draw/loss tables of
// three, four and five men written by torvan-egbbgen.
//
// Results of probe_egbb_5men: 0 for a draw, 99999 when the library holds no
// table for the position (a material without its file, a table file that was
// missing or damaged at load, a five-men block that cannot be read, an
// illegal five-men position, bad arguments); otherwise positive when the side to move wins and
// negative when it loses, of magnitude DistanceBase - d for a material with
// distances (d the plies to mate or to the next capture or promotion with
// best play, so the quicker win has the larger result), 1 for the others.
// torvan_egbb_distance_base() tells DistanceBase to an engine that knows this
// scale. load_egbb_5men reads every table of three and four men whole,
// distances included, and opens the five-men files present (their block
// index only): five-men probes read their block through a cache of
// cacheBytes shared by all threads, and a block that cannot be read or fails
// its checksum answers 99999 for its positions only. The load option is
// ignored. Probes only read tables published before and the cache takes no
// lock, so any number of threads may probe at once. Nothing is printed on
// standard output.
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "egbb/lib/bitbase.h"
#include "egbb/lib/blockcache.h"
#include "egbb/lib/blockfile.h"

namespace {

std::atomic<const uint8_t*> loaded[bitbase::MaxTables];
std::atomic<const uint8_t*> distances[bitbase::MaxTables];
std::atomic<const bitbase::BlockFile*> fiveMen[bitbase::MaxTables];
bitbase::BlockCache cache;
std::mutex loading;  // load_egbb_5men only, never a probe

constexpr int NotAvailable = 99999;
constexpr int DistanceBase = 1000;

bool addMan(bitbase::Position& p, int piece, int square) {
    if (piece == 0) return true;
    if (piece < 2 || piece > 12 || piece == 7 || square < 0 || square > 63) return false;
    if (p.count >= bitbase::MaxMen) return false;
    p.code[p.count] = uint8_t(piece);
    p.square[p.count] = uint8_t(square);
    ++p.count;
    return true;
}

// The tables go with the library: freed when it is unloaded or the process
// ends (no probe can run then).
__attribute__((destructor)) void releaseTables() {
    for (auto& table : loaded) std::free(const_cast<uint8_t*>(table.exchange(nullptr)));
    for (auto& table : distances) std::free(const_cast<uint8_t*>(table.exchange(nullptr)));
    for (auto& file : fiveMen) delete file.exchange(nullptr);
}

// The value of a five-men position through the cache; -1 when its block
// cannot be read.
int fiveMenValue(int id, const bitbase::BlockFile& file, uint64_t index) {
    const uint32_t block = uint32_t(index / bitbase::BlockPositions);
    const uint32_t at = uint32_t(index % bitbase::BlockPositions);
    const uint64_t key = (uint64_t(id + 1) << 32) | block;
    int b = cache.byte(key, at / 4);
    if (b >= 0) return (b >> (2 * (at % 4))) & 3;
    thread_local uint8_t unpacked[bitbase::BlockBytes];
    if (!file.read(block, unpacked)) return -1;
    cache.insert(key, unpacked);
    return bitbase::blockValue(unpacked, at);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void load_egbb_5men(const char* path, int cacheBytes, int loadOption) {
    (void)loadOption;
    if (!path) return;
    std::lock_guard<std::mutex> lock(loading);
    for (int id = 0; id < bitbase::smallTableCount(); ++id) {
        if (!distances[id].load(std::memory_order_acquire))
            if (const uint8_t* data = bitbase::loadDistances(path, id))
                distances[id].store(data, std::memory_order_release);
        if (loaded[id].load(std::memory_order_acquire)) continue;
        if (const uint8_t* data = bitbase::loadTable(path, id)) loaded[id].store(data, std::memory_order_release);
    }
    if (!bitbase::fiveMenSupported()) return;
    // The cache is sized once, before any five-men file is published.
    if (cache.empty()) cache.resize(size_t(std::max(cacheBytes, 1 << 20)), bitbase::BlockBytes);
    for (int id = bitbase::smallTableCount(); id < bitbase::tableCount(); ++id) {
        if (fiveMen[id].load(std::memory_order_acquire)) continue;
        auto* file = new bitbase::BlockFile;
        if (file->open(path, id)) fiveMen[id].store(file, std::memory_order_release);
        else delete file;
    }
}

__attribute__((visibility("default"))) int torvan_egbb_distance_base() { return DistanceBase; }

__attribute__((visibility("default"))) int probe_egbb_5men(int side, int whiteKing, int blackKing, int piece1,
                                                           int square1, int piece2, int square2, int piece3,
                                                           int square3) {
    if ((side != 0 && side != 1) || whiteKing < 0 || whiteKing > 63 || blackKing < 0 || blackKing > 63 ||
        whiteKing == blackKing)
        return NotAvailable;
    bitbase::Position p;
    p.side = side;
    p.square[0] = uint8_t(whiteKing);
    p.square[1] = uint8_t(blackKing);
    if (!addMan(p, piece1, square1) || !addMan(p, piece2, square2) || !addMan(p, piece3, square3))
        return NotAvailable;
    uint64_t occupied = 0;
    for (int i = 0; i < p.count; ++i) {
        uint64_t bit = uint64_t(1) << p.square[i];
        if (occupied & bit) return NotAvailable;
        occupied |= bit;
    }
    if (p.count == 2) return 0;
    bitbase::Slot slot = bitbase::locate(p);
    if (slot.table < 0) return NotAvailable;
    bitbase::Value v;
    if (const bitbase::BlockFile* file = fiveMen[slot.table].load(std::memory_order_acquire)) {
        // Five-men files hold no value for illegal positions.
        if (!bitbase::isLegal(p)) return NotAvailable;
        const int value = fiveMenValue(slot.table, *file, slot.index);
        if (value < 0 || value > bitbase::Loss) return NotAvailable;
        v = bitbase::Value(value);
    } else {
        const uint8_t* data = loaded[slot.table].load(std::memory_order_acquire);
        if (!data) return NotAvailable;
        v = bitbase::packedValue(data, slot.index);
    }
    if (v == bitbase::Draw) return 0;
    int magnitude = 1;
    if (const uint8_t* d = distances[slot.table].load(std::memory_order_acquire))
        if (d[slot.index] != bitbase::NoDistance) magnitude = DistanceBase - d[slot.index];
    return v == bitbase::Win ? magnitude : -magnitude;
}

}  // extern "C"
