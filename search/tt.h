#pragma once
// The transposition table: one large hash table shared by all search threads,
// read and written without locks.
//
// Entry layout (16 bytes, four 32-bit words, each a relaxed std::atomic):
//   word 0     check word = key high 32 bits ^ word 1 ^ word 2 ^ word 3
//   word 1     Move as stored by the search (check bits included; 0 = none)
//   word 2     bits 0-15 score (signed, ply-adjusted), bits 16-31 depth (signed)
//   word 3     bytes 12-13 epoch, byte 14 generation, byte 15 bound
// The check word covers the whole entry, so an entry read while another thread
// writes it (a mix of two stores) fails the check and reads as a miss.
//
// The epoch makes emptying the table O(1) (bench empties it before each of its
// positions, and a block fill of the table was a measurable part of bench's
// time): an entry whose epoch is not the table's current one reads exactly as
// an all-zero entry, for probes, stores and removals alike.
//
// Four consecutive entries form a 64-byte bucket; the entry array is aligned
// to 128 bytes, so a bucket never straddles a cache line. The index of a
// position is (low 32 bits of key + 4 * sideToMove) & mask and its bucket is
// the entries i, i^1, i^2, i^3, looked at in that order. The key does not
// include the side to move; the 4 * side puts the two sides in neighbouring
// buckets.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "board/board.h"
#include "search/score.h"
#include "search/stats.h"

constexpr int BoundExact = 1;  // the score is exact
constexpr int BoundLower = 2;  // the true score is at least the stored one
constexpr int BoundUpper = 3;  // the true score is at most the stored one

// Decisive scores (beyond +-WinThreshold) go into the table relative to the
// position stored and come out relative to the root again.
constexpr int scoreToTable(int score, int ply) {
    return score > WinThreshold ? score + ply : score < -WinThreshold ? score - ply : score;
}
constexpr int scoreFromTable(int score, int ply) {
    return score > WinThreshold ? score - ply : score < -WinThreshold ? score + ply : score;
}

// The decoded form of an entry.
struct TtEntry {
    Move move;
    int16_t score;
    int16_t depth;
    uint8_t generation;
    uint8_t bound;
};

class TransTable {
public:
    static constexpr size_t DefaultKilobytes = 65536;  // 64 MB at start-up
    static constexpr size_t MinKilobytes = 256;
    // The largest size the protocols offer and the configuration may ask
    // for (4096 MB); larger requests are clamped.
    static constexpr size_t MaxMegabytes = sizeof(size_t) >= 8 ? 4096 : 1024;
    static constexpr size_t MaxKilobytes = MaxMegabytes * 1024;
    static constexpr size_t Alignment = 128;

    // The block allocator, replaceable for tests; the defaults are
    // allocateLargeBlock (huge-page advice) and free.
    using AllocateFn = void* (*)(size_t);
    using FreeFn = void (*)(void*);
    static void* defaultAllocate(size_t bytes);
    static void defaultFree(void* block);
    static AllocateFn allocator;
    static FreeFn deallocator;

    explicit TransTable(size_t kilobytes = DefaultKilobytes);
    ~TransTable();
    TransTable(const TransTable&) = delete;
    TransTable& operator=(const TransTable&) = delete;

    // Byte size of the entry array for a requested size in kilobytes: 256 KB
    // for 1 or less, else the largest power of two not above the request
    // (clamped to MaxKilobytes), at least 256 KB.
    static size_t sizeFor(size_t kilobytes);

    // Reallocates the table for the requested size (see sizeFor); when the
    // allocation fails the size is halved until it succeeds, down to 64 bytes,
    // and below that the process aborts. Returns false when the table already
    // had that size (nothing changes, the contents are kept), true when it was
    // reallocated and cleared. Only while no search runs.
    bool resize(size_t kilobytes);
    // Zeroes every entry; the generation becomes 1. Only while no search runs.
    void clear();
    // Empties the table in constant time: every entry stored so far reads as
    // an all-zero entry from now on (a new epoch), so that what follows is
    // exactly what would follow clear(). Once in 65536 calls the epoch wraps
    // and the words are zeroed instead. Only while no search runs.
    void invalidate();
    // Advances the generation (8 bits, wrapping) at the start of a search, so
    // the entries of earlier searches become the first victims.
    void newSearch() { generation_.store(uint8_t(generation_.load(std::memory_order_relaxed) + 1), std::memory_order_relaxed); }

    // Fills out from the first entry of the position's bucket that belongs to
    // the position. A stored capture is fixed up against the board: when the
    // piece now on the target square (for en passant the square behind it) is
    // another piece of the same kind, the captured byte names that piece;
    // when it is of another kind, the move becomes 0 (the rest is still good).
    bool probe(const Board& b, TtEntry& out) const;
    // Stores a result for the position (score already ply-adjusted). Updates
    // the position's own entry by the update rules, otherwise replaces the
    // bucket's entry of least value. Advances stats.ttUpdates, ttStores and
    // ttReplacements.
    void store(SearchStats& stats, const Board& b, Move move, int score, int depth, int bound) {
        store(stats, b.key, int(b.sideToMove), move, score, depth, bound);
    }
    // Clears every entry of the bucket that belongs to the position.
    void remove(const Board& b) { remove(b.key, int(b.sideToMove)); }
    void prefetch(const Board& b) const { prefetch(b.key, int(b.sideToMove)); }
    void prefetch(uint64_t key, int side) const { __builtin_prefetch(slots_ + (indexOf(key, side) & ~size_t(3))); }

    // The same operations by key and side to move (probe without the capture
    // fix-up, which needs the board).
    bool probe(uint64_t key, int side, TtEntry& out) const;
    void store(SearchStats& stats, uint64_t key, int side, Move move, int score, int depth, int bound);
    void remove(uint64_t key, int side);

    size_t entryCount() const { return entryCount_; }
    size_t mask() const { return mask_; }
    size_t sizeBytes() const { return sizeBytes_; }
    size_t kilobytes() const { return sizeBytes_ / 1024; }
    uint8_t generation() const { return generation_.load(std::memory_order_relaxed); }
    uint16_t epoch() const { return epoch_.load(std::memory_order_relaxed); }

    size_t indexOf(uint64_t key, int side) const { return size_t(uint32_t(key) + 4u * uint32_t(side)) & mask_; }
    // The four raw words of entry i (diagnostics and tests).
    std::atomic<uint32_t>* wordsAt(size_t i) { return slots_[i].word; }

private:
    struct Slot {
        std::atomic<uint32_t> word[4];
    };
    static_assert(sizeof(Slot) == 16, "a table entry is 16 bytes");

    void release();
    // Entry i ^ k of the bucket, from entry i: the array is aligned to its
    // buckets, so the xor can be applied to the address.
    template <class S>
    static S* slotAt(S* i, size_t k) {
        return reinterpret_cast<S*>(reinterpret_cast<uintptr_t>(i) ^ (k * sizeof(Slot)));
    }
    bool probeZeroKey(size_t i, uint32_t epoch, TtEntry& out) const;

    void* block_ = nullptr;
    FreeFn blockFree_ = nullptr;
    Slot* slots_ = nullptr;
    size_t sizeBytes_ = 0;
    size_t entryCount_ = 0;
    size_t mask_ = 0;
    std::atomic<uint8_t> generation_{0};
    // Written only while no search runs, read by every probe and store.
    std::atomic<uint16_t> epoch_{0};
};
