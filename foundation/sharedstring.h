#pragma once
// A reference-counted string. Copies of a handle share one heap block:
//
//   | refcount (atomic u32) | length (u32, characters + 1) | chars..., NUL |
//
// A handle may hold no block at all (after a move); every operation treats
// that as the empty string. The reference count is atomic, so handles to one
// block may be copied and dropped on different threads; a single handle is
// not itself thread-safe. A process-wide atomic counter tracks live blocks.
#include <atomic>
#include <cstdint>

class SharedString {
public:
    SharedString();                          // a fresh empty block
    SharedString(const char* text);          // copies text; null gives ""
    SharedString(const char* text, uint32_t n);  // the first n characters (stops at a NUL)
    SharedString(const SharedString& other);
    SharedString(SharedString&& other) noexcept;
    ~SharedString();

    SharedString& operator=(const SharedString& other);
    SharedString& operator=(SharedString&& other) noexcept;
    SharedString& operator=(const char* text);

    // Appends n characters of src (copying stops at a NUL in src and pads with
    // NULs, so n should not exceed strlen(src)). Returns 1.
    int append(const char* src, uint32_t n);
    int append(const char* src);

    // Characters [from, min(to, count)); from below 0 counts as 0; "" when empty.
    SharedString substring(int from, int to) const;

    const char* chars() const;      // never null
    uint32_t length() const;        // characters + 1
    uint32_t count() const { return length() - 1; }
    bool empty() const { return count() == 0; }

    bool operator==(const char* text) const;
    bool operator==(const SharedString& other) const { return *this == other.chars(); }

    // Blocks alive in the whole process.
    static long liveBlocks();

private:
    // Plain words so a block can be grown with realloc; the count is only
    // ever touched through std::atomic_ref.
    struct Block {
        alignas(std::atomic_ref<uint32_t>::required_alignment) uint32_t refcount;
        uint32_t length;
        std::atomic_ref<uint32_t> refs() { return std::atomic_ref<uint32_t>(refcount); }
        char* chars() { return reinterpret_cast<char*>(this + 1); }
    };
    static Block* allocate(uint32_t length);
    static void release(Block* block);

    Block* block_ = nullptr;
};
