#pragma once
// A cache of unpacked table blocks shared by every probing thread, without a
// lock: each slot is guarded by its own sequence number. A reader that finds
// its block in a slot reads the byte it needs and checks that the slot did
// not change meanwhile; a thread that unpacked a block installs it only when
// no other thread is writing that slot (it never waits). So a probe never
// waits for another thread: a slot being written counts as a miss.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace bitbase {

class BlockCache {
public:
    // Slots of blockBytes bytes (a multiple of 8) within about bytes bytes,
    // at least one. Not thread-safe: called before any probe.
    void resize(size_t bytes, size_t blockBytes);
    bool empty() const { return slots == 0; }
    // The byte at offset of the block with key (non-zero), or -1 when the
    // block is not cached.
    int byte(uint64_t key, size_t offset) const;
    // Installs a block (blockBytes bytes) under key unless another thread
    // is writing its slot.
    void insert(uint64_t key, const uint8_t* block);

private:
    size_t slotOf(uint64_t key) const { return size_t((key * 0x9e3779b97f4a7c15ull) >> 20) % slots; }

    size_t slots = 0, words = 0;  // words of a slot's block
    std::unique_ptr<std::atomic<uint32_t>[]> sequence;  // odd while written
    std::unique_ptr<std::atomic<uint64_t>[]> keys;
    std::unique_ptr<std::atomic<uint64_t>[]> data;
};

}  // namespace bitbase
