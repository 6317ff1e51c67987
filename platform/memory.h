#pragma once
// Large blocks (the transposition table). A block of 2 MB or more is aligned
// to 2 MB and the kernel is asked to back it with huge pages where it can: a
// table probe is a random access into the whole block, and with 4 KB pages
// most probes miss the address-translation cache as well as the data cache.
// The advice is only a hint; a kernel without huge pages uses small ones.
// The block is released with std::free.
#include <cstddef>

void* allocateLargeBlock(size_t bytes);
