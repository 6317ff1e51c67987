/*
 * Keeps unpacked blocks in a direct-mapped array: a key hashes to one slot, and a new block
 * replaces whatever lay there. Reader and writer meet in the slot's sequence number, which the
 * writer makes odd before it touches key and words, and even again afterwards. resize comes first:
 * without slots each lookup misses and insert does nothing.
 */
#include "egbb/lib/blockcache.h"

#include <algorithm>
#include <cstring>

namespace bitbase {

void BlockCache::resize(size_t bytes, size_t blockBytes) {
    words = blockBytes / 8;
    slots = std::max<size_t>(1, bytes / (blockBytes + 16));
    sequence = std::make_unique<std::atomic<uint32_t>[]>(slots);
    keys = std::make_unique<std::atomic<uint64_t>[]>(slots);
    data = std::make_unique<std::atomic<uint64_t>[]>(slots * words);
}

int BlockCache::byte(uint64_t key, size_t offset) const {
    if (!slots) return -1;
    const size_t s = slotOf(key);
    const uint32_t before = sequence[s].load(std::memory_order_acquire);
    if ((before & 1) || keys[s].load(std::memory_order_acquire) != key) return -1;
    // Acquire loads: the second look at the sequence cannot come before them.
    const uint64_t word = data[s * words + offset / 8].load(std::memory_order_acquire);
    if (sequence[s].load(std::memory_order_acquire) != before) return -1;
    return int((word >> (8 * (offset % 8))) & 0xff);
}

void BlockCache::insert(uint64_t key, const uint8_t* block) {
    if (!slots) return;
    const size_t s = slotOf(key);
    uint32_t seq = sequence[s].load(std::memory_order_relaxed);
    // The exchange from even to odd claims the slot; a thread that loses it drops its block, which
    // costs only a later miss.
    if ((seq & 1) || !sequence[s].compare_exchange_strong(seq, seq + 1, std::memory_order_acq_rel)) return;
    keys[s].store(0, std::memory_order_release);
    for (size_t w = 0; w < words; ++w) {
        uint64_t v;
        memcpy(&v, block + 8 * w, 8);
        data[s * words + w].store(v, std::memory_order_release);
    }
    keys[s].store(key, std::memory_order_release);
    // Ends two above the starting value, so a reader that began before the write sees a
    // difference.
    sequence[s].store(seq + 2, std::memory_order_release);
}

}  // namespace bitbase
