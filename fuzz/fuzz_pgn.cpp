// Reads arbitrary bytes as a PGN file to its end. Nothing may crash, hang or
// read outside its buffers; every game's fields stay in their ranges.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/logger.h"
#include "foundation/textfile.h"
#include "pgn/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        Logger::setSink(nullptr);
        return freopen("/dev/null", "w", stdout) != nullptr;  // the reader's warnings
    }();
    (void)quiet;
    if (size == 0) return 0;
    std::vector<char> bytes(data, data + size);
    FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!f) return 0;
    TextFile file(f);
    PgnReader reader(file);
    size_t games = 0;
    while (PgnGame* g = reader.nextGame()) {
        if (g->result < 0 || g->result >= PgnResultCount) abort();
        if (g->whiteElo < 0 || g->whiteElo > 4000 || g->blackElo < 0 || g->blackElo > 4000) abort();
        for (int i = 0; i < g->moves.count(); ++i)
            if (!*g->moves[i]) abort();  // no empty move texts
        if (++games > size + 1) abort();  // every game reads at least one line
    }
    fclose(f);
    return 0;
}
