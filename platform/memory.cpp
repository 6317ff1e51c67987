/*
 * Requests under 2 MB go to malloc; larger ones are rounded up to whole 2 MB units (3 MB takes 4
 * MB), giving aligned_alloc a multiple of its alignment.
 */
#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdlib>

void* allocateLargeBlock(size_t bytes) {
    constexpr size_t HugePage = size_t(2) << 20;
    if (bytes < HugePage) return std::malloc(bytes);
    size_t rounded = (bytes + HugePage - 1) & ~(HugePage - 1);
    void* block = std::aligned_alloc(HugePage, rounded);
    if (!block) return nullptr;
#ifdef MADV_HUGEPAGE
    madvise(block, rounded, MADV_HUGEPAGE);
#endif
    return block;
}
