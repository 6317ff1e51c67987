#pragma once
// Heap allocation that never returns null: a failed allocation prints
// "malloc failed" and aborts the process, the engine's rule everywhere.
#include <cstddef>

[[noreturn]] void allocationFailed(const char* message = "malloc failed");
void* checkedMalloc(size_t size);
void* checkedCalloc(size_t count, size_t size);
// Grows or shrinks block; on failure the old block is untouched and the
// process aborts with message.
void* checkedRealloc(void* block, size_t size, const char* message = "malloc failed");
