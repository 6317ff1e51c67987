/*
 * Implements a string handle whose copies share one counted heap block. Copying adds a reference;
 * release() drops one and frees the block with the last. Text changes only in append(), which
 * grows the block in place for a sole owner and otherwise builds a private copy, so other handles
 * keep their text. A moved-from handle has no block and reads as empty.
 */
#include "foundation/sharedstring.h"

#include <cstring>
#include <cstdlib>

#include "foundation/memory.h"

namespace {
std::atomic<long> liveBlockCount{0};
}

SharedString::Block* SharedString::allocate(uint32_t length) {
    void* raw = checkedMalloc(sizeof(Block) + length);
    Block* b = static_cast<Block*>(raw);
    b->refcount = 1;
    b->length = length;
    b->chars()[0] = 0;
    // length includes the NUL, so it must be at least 1; with 0 this index would wrap around.
    b->chars()[length - 1] = 0;
    liveBlockCount.fetch_add(1, std::memory_order_relaxed);
    return b;
}

void SharedString::release(Block* b) {
    if (!b) return;
    // fetch_sub returns the count before the drop, so 1 means the last owner. The acquire-release
    // order makes other threads' earlier use of the block happen before the free.
    if (b->refs().fetch_sub(1, std::memory_order_acq_rel) == 1) {
        free(b);
        liveBlockCount.fetch_sub(1, std::memory_order_relaxed);
    }
}

SharedString::SharedString() : block_(allocate(1)) {}

SharedString::SharedString(const char* text) : SharedString(text, text ? uint32_t(strlen(text)) : 0) {}

SharedString::SharedString(const char* text, uint32_t n) {
    if (!text) n = 0;
    // Cutting at an embedded NUL keeps count() equal to strlen(chars()).
    n = uint32_t(strnlen(text ? text : "", n));
    block_ = allocate(n + 1);
    if (n) memcpy(block_->chars(), text, n);
    block_->chars()[n] = 0;
}

SharedString::SharedString(const SharedString& other) : block_(other.block_) {
    if (block_) block_->refs().fetch_add(1, std::memory_order_relaxed);
}

SharedString::SharedString(SharedString&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }

SharedString::~SharedString() { release(block_); }

SharedString& SharedString::operator=(const SharedString& other) {
    // Take the new reference first so self-assignment is safe.
    if (other.block_) other.block_->refs().fetch_add(1, std::memory_order_relaxed);
    release(block_);
    block_ = other.block_;
    return *this;
}

SharedString& SharedString::operator=(SharedString&& other) noexcept {
    if (this != &other) {
        release(block_);
        block_ = other.block_;
        other.block_ = nullptr;
    }
    return *this;
}

SharedString& SharedString::operator=(const char* text) { return *this = SharedString(text); }

int SharedString::append(const char* src, uint32_t n) {
    if (!src || n == 0) return 1;
    uint32_t old = count();
    // A sole owner may let realloc move the block, as no other handle points to it.
    if (block_ && block_->refs().load(std::memory_order_acquire) < 2) {
        void* raw = checkedRealloc(block_, sizeof(Block) + block_->length + n, "realloc failed");
        block_ = static_cast<Block*>(raw);
    } else {
        Block* fresh = allocate(old + 1 + n);
        memcpy(fresh->chars(), chars(), old);
        // Released only after the copy: another owner may drop its reference meanwhile, making
        // this the last one.
        release(block_);
        block_ = fresh;
    }
    strncpy(block_->chars() + old, src, n);
    // For "abc" plus two characters this is 3 + 1 + 2 = 6, NUL included.
    block_->length = old + 1 + n;
    block_->chars()[old + n] = 0;
    return 1;
}

int SharedString::append(const char* src) { return src ? append(src, uint32_t(strlen(src))) : 1; }

SharedString SharedString::substring(int from, int to) const {
    if (from < 0) from = 0;
    int n = int(count());
    if (to > n) to = n;
    if (to <= from) return SharedString();
    return SharedString(chars() + from, uint32_t(to - from));
}

const char* SharedString::chars() const { return block_ ? block_->chars() : ""; }

// Without a block the answer is 1, so count() gives 0 instead of wrapping.
uint32_t SharedString::length() const { return block_ ? block_->length : 1; }

bool SharedString::operator==(const char* text) const {
    const char* mine = chars();
    if (mine == text) return true;
    if (!text) return false;
    return strcmp(mine, text) == 0;
}

long SharedString::liveBlocks() { return liveBlockCount.load(std::memory_order_relaxed); }
