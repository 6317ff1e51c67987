#include "search/tt.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/logger.h"
#include "platform/memory.h"

void* TransTable::defaultAllocate(size_t bytes) { return allocateLargeBlock(bytes); }
void TransTable::defaultFree(void* block) { std::free(block); }
TransTable::AllocateFn TransTable::allocator = TransTable::defaultAllocate;
TransTable::FreeFn TransTable::deallocator = TransTable::defaultFree;

namespace {
constexpr auto Relaxed = std::memory_order_relaxed;

// The words of one entry as read (or to be written) together.
struct Words {
    uint32_t w0, w1, w2, w3;

    bool belongsTo(uint32_t keyHigh) const { return (w0 ^ w1 ^ w2 ^ w3) == keyHigh; }
    int score() const { return int16_t(uint16_t(w2)); }
    int depth() const { return int16_t(uint16_t(w2 >> 16)); }
    int generation() const { return (w3 >> 16) & 0xFF; }
    int bound() const { return int(w3 >> 24); }
    void decode(TtEntry& out) const {
        out.move = w1;
        out.score = int16_t(score());
        out.depth = int16_t(depth());
        out.generation = uint8_t(generation());
        out.bound = uint8_t(bound());
    }
};

// An entry of an earlier epoch reads as the all-zero entry it stands for.
Words load(const std::atomic<uint32_t>* w, uint32_t epoch) {
    Words v{w[0].load(Relaxed), w[1].load(Relaxed), w[2].load(Relaxed), w[3].load(Relaxed)};
    if ((v.w3 & 0xFFFF) != epoch) [[unlikely]]
        return {0, 0, 0, 0};
    return v;
}

void save(std::atomic<uint32_t>* w, const Words& v) {
    w[1].store(v.w1, Relaxed);
    w[2].store(v.w2, Relaxed);
    w[3].store(v.w3, Relaxed);
    w[0].store(v.w0, Relaxed);
}

// Scores are kept as 16-bit values; anything the search produces fits, and a
// value beyond that range is held at the limit rather than wrapped.
int clamp16(int v) { return v > 32767 ? 32767 : v < -32767 ? -32767 : v; }

// Whether a new result may overwrite the position's own (deeper) entry.
bool overwrites(const Words& old, int depth, int score, int bound) {
    if (depth >= old.depth()) return true;
    switch (old.bound()) {
        case BoundExact: return false;
        case BoundLower: return bound == BoundLower && score > old.score();
        case BoundUpper: return bound != BoundLower && score < old.score();
        default: return bound != BoundLower;
    }
}
}  // namespace

TransTable::TransTable(size_t kilobytes) { resize(kilobytes); }

TransTable::~TransTable() { release(); }

void TransTable::release() {
    if (block_) blockFree_(block_);
    block_ = nullptr;
    slots_ = nullptr;
    sizeBytes_ = entryCount_ = mask_ = 0;
}

size_t TransTable::sizeFor(size_t kilobytes) {
    size_t kb = MinKilobytes;
    if (kilobytes > 1) {
        if (kilobytes > MaxKilobytes) kilobytes = MaxKilobytes;
        size_t p = 1;
        while (p <= kilobytes / 2) p *= 2;
        if (p > kb) kb = p;
    }
    return kb * 1024;
}

bool TransTable::resize(size_t kilobytes) {
    size_t bytes = sizeFor(kilobytes);
    if (bytes == sizeBytes_) return false;
    release();
    for (;;) {
        size_t blockBytes = bytes + Alignment;
        void* block = allocator(blockBytes);
        if (block) {
            block_ = block;
            blockFree_ = deallocator;
            generation_.store(0, Relaxed);
            epoch_.store(0, Relaxed);
            uintptr_t at = (reinterpret_cast<uintptr_t>(block) + Alignment - 1) & ~uintptr_t(Alignment - 1);
            entryCount_ = bytes / sizeof(Slot);
            slots_ = reinterpret_cast<Slot*>(at);
            std::uninitialized_value_construct_n(slots_, entryCount_);  // all words 0
            generation_.store(1, Relaxed);
            sizeBytes_ = bytes;
            mask_ = entryCount_ - 1;
            Logger::info("tt.kb     =%zu\n", bytes / 1024);
            Logger::info("tt.entries=%zx\n", entryCount_);
            Logger::info("tt.addr   =%p\n", static_cast<void*>(slots_));
            return true;
        }
        Logger::info("tt: malloc(%zu) failed, retrying...\n", blockBytes);
        bytes /= 2;
        if (bytes < 64) {
            Logger::error("FATAL: failed to malloc Tt!\n");
            Logger::flush();
            std::fputs("FATAL: failed to malloc Tt!\n", stderr);
            std::abort();
        }
    }
}

void TransTable::clear() {
    generation_.store(0, Relaxed);
    // No search runs, so no thread reads the words: one block fill instead
    // of one atomic store per word (the word-by-word loop was a measurable
    // part of a search started on a fresh table).
    std::memset(static_cast<void*>(slots_), 0, entryCount_ * sizeof(Slot));
    epoch_.store(0, Relaxed);  // zeroed words belong to every epoch
    generation_.store(1, Relaxed);
}

void TransTable::invalidate() {
    const uint16_t next = uint16_t(epoch() + 1);
    if (next == 0) {
        // Entries written 65536 epochs ago would carry the new number again.
        clear();
        return;
    }
    epoch_.store(next, Relaxed);
    generation_.store(1, Relaxed);
}

bool TransTable::probe(uint64_t key, int side, TtEntry& out) const {
    const uint32_t keyHigh = uint32_t(key >> 32);
    const uint32_t ep = epoch();
    const size_t i = indexOf(key, side);
    // An entry of an earlier epoch reads as all zeros, which belongs only to
    // a key whose high word is 0; every other key can take the words as they
    // are and test the epoch with the check word in one branch per entry.
    if (keyHigh == 0) [[unlikely]]
        return probeZeroKey(i, ep, out);
    // Unrolled: the four tests cost less than the loop's own counting and indexing.
    const Slot* const first = slots_ + i;
#pragma GCC unroll 4
    for (size_t k = 0; k < 4; ++k) {
        const std::atomic<uint32_t>* w = slotAt(first, k)->word;
        const Words e{w[0].load(Relaxed), w[1].load(Relaxed), w[2].load(Relaxed), w[3].load(Relaxed)};
        if (((e.w0 ^ e.w1 ^ e.w2 ^ e.w3 ^ keyHigh) | ((e.w3 ^ ep) & 0xFFFF)) != 0) continue;
        // The check word passed: the words are those of one store.
        assert(e.bound() >= BoundExact && e.bound() <= BoundUpper && "an entry that passes its check was stored");
        e.decode(out);
        return true;
    }
    return false;
}

bool TransTable::probeZeroKey(size_t i, uint32_t ep, TtEntry& out) const {
    for (size_t k = 0; k < 4; ++k) {
        Words e = load(slots_[i ^ k].word, ep);
        if (!e.belongsTo(0)) continue;
        e.decode(out);
        return true;
    }
    return false;
}

bool TransTable::probe(const Board& b, TtEntry& out) const {
    if (!probe(b.key, int(b.sideToMove), out)) return false;
    // The key does not tell apart two pieces of one kind, so a capture stored
    // from another move order may name the wrong list slot.
    Move m = out.move;
    int captured = moveCaptured(m);
    if (captured) {
        int sq = moveTo(m);
        if (m & MoveEnPassant) sq ^= 16;
        int there = b.at(sq);
        if (there != captured) {
            if (kindFlags(there) == kindFlags(captured))
                out.move = (m & ~Move(0xFF0000)) | Move(there) << 16;
            else
                out.move = 0;
        }
    }
    return true;
}

void TransTable::store(SearchStats& stats, uint64_t key, int side, Move move, int score, int depth, int bound) {
    const uint32_t keyHigh = uint32_t(key >> 32);
    const uint32_t gen = generation_.load(Relaxed);
    const uint32_t ep = epoch();
    score = clamp16(score);
    depth = clamp16(depth);
    // The words are put together only when written (kept through the bucket
    // walk they cost registers the walk needs).
    auto written = [&] {
        Words n;
        n.w1 = move;
        n.w2 = uint32_t(uint16_t(score)) | uint32_t(uint16_t(depth)) << 16;
        n.w3 = ep | gen << 16 | uint32_t(bound & 0xFF) << 24;
        n.w0 = keyHigh ^ n.w1 ^ n.w2 ^ n.w3;
        assert(n.belongsTo(keyHigh) && n.bound() == bound && n.depth() == depth && n.score() == score &&
               "an entry's check word covers its words as written");
        return n;
    };

    // One pass over the bucket: the position's own entry is updated, else the
    // entry of least value is replaced, entries of earlier searches first (an
    // empty entry counts as depth 0 of generation 0); on a tie the earliest.
    const size_t i = indexOf(key, side);
    size_t victim = 0;
    int lowest = 0;
    bool victimCurrent = false;
    Slot* const first = slots_ + i;
#pragma GCC unroll 4
    for (size_t k = 0; k < 4; ++k) {
        std::atomic<uint32_t>* w = slotAt(first, k)->word;
        const Words e = load(w, ep);
        if (e.belongsTo(keyHigh)) {
            if (overwrites(e, depth, score, bound)) {
                save(w, written());
                ++stats.ttUpdates;
            }
            return;
        }
        const bool current = uint32_t(e.generation()) == gen;
        const int priority = e.depth() - (current ? 0 : 8192);
        if (k == 0 || priority < lowest) {
            lowest = priority;
            victim = k;
            victimCurrent = current;
        }
    }
    ++stats.ttStores;
    if (victimCurrent) ++stats.ttReplacements;
    save(slotAt(first, victim)->word, written());
}

void TransTable::remove(uint64_t key, int side) {
    uint32_t keyHigh = uint32_t(key >> 32);
    const uint32_t ep = epoch();
    size_t i = indexOf(key, side);
    for (size_t k = 0; k < 4; ++k) {
        std::atomic<uint32_t>* w = slots_[i ^ k].word;
        if (load(w, ep).belongsTo(keyHigh)) save(w, {0, 0, 0, 0});
    }
}
