/*
 * Wraps the C allocators so that failure ends the process.
 */
#include "foundation/memory.h"

#include <cstdio>
#include <cstdlib>

void allocationFailed(const char* message) {
    fprintf(stdout, "%s\n", message);
    // abort() need not flush stdio buffers, so the message could be lost without this.
    fflush(stdout);
    abort();
}

void* checkedMalloc(size_t size) {
    // malloc(0) may return null, which would look like a failure.
    void* p = malloc(size ? size : 1);
    if (!p) allocationFailed();
    return p;
}

void* checkedCalloc(size_t count, size_t size) {
    void* p = calloc(count ? count : 1, size ? size : 1);
    if (!p) allocationFailed();
    return p;
}

void* checkedRealloc(void* block, size_t size, const char* message) {
    void* p = realloc(block, size ? size : 1);
    if (!p) allocationFailed(message);
    return p;
}
