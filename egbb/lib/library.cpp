// The project's own bitbase library: a shared object with the two entry
// points of the bitbase interface, answering from the win/draw/loss tables of
// three and four men written by torvan-egbbgen.
//
// Results of probe_egbb_5men: 0 for a draw, 99999 when the library holds no
// table for the position (five men, a table file that was missing or damaged
// at load, bad arguments); otherwise positive when the side to move wins and
// negative when it loses, of magnitude DistanceBase - d for a material with
// distances (d the plies to mate or to the next capture or promotion with
// best play, so the quicker win has the larger result), 1 for the others.
// torvan_egbb_distance_base() tells DistanceBase to an engine that knows this
// scale. load_egbb_5men reads every table whole, distances included; the
// cache size and load option are ignored. Probes only read tables published before, so any number of
// threads may probe at once without a lock. Nothing is printed on standard
// output.
#include <atomic>
#include <cstdlib>

#include "egbb/lib/bitbase.h"

namespace {

std::atomic<const uint8_t*> loaded[64];
std::atomic<const uint8_t*> distances[64];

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
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void load_egbb_5men(const char* path, int cacheBytes, int loadOption) {
    (void)cacheBytes;
    (void)loadOption;
    if (!path) return;
    for (int id = 0; id < bitbase::tableCount(); ++id) {
        if (!distances[id].load(std::memory_order_acquire))
            if (const uint8_t* data = bitbase::loadDistances(path, id))
                distances[id].store(data, std::memory_order_release);
        if (loaded[id].load(std::memory_order_acquire)) continue;
        if (const uint8_t* data = bitbase::loadTable(path, id)) loaded[id].store(data, std::memory_order_release);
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
    const uint8_t* data = loaded[slot.table].load(std::memory_order_acquire);
    if (!data) return NotAvailable;
    const bitbase::Value v = bitbase::packedValue(data, slot.index);
    if (v == bitbase::Draw) return 0;
    int magnitude = 1;
    if (const uint8_t* d = distances[slot.table].load(std::memory_order_acquire))
        if (d[slot.index] != bitbase::NoDistance) magnitude = DistanceBase - d[slot.index];
    return v == bitbase::Win ? magnitude : -magnitude;
}

}  // extern "C"
