// Builds a book from a tiny PGN text under open criteria and reads the
// start position back from it. Nothing may crash, hang or leak; a build that
// succeeds leaves a readable book. The first byte chooses how the rest is
// read: its low two bits the file's format by name (plain, .zst, .gz, .bz2:
// the rest is then the compressed stream), bit 2 one reading thread or three.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "board/board.h"
#include "book/bookfile.h"
#include "book/builder.h"
#include "foundation/logger.h"

namespace {

const char* const Suffixes[4] = {"", ".zst", ".gz", ".bz2"};

struct Paths {
    char pgn[4][64], ini[2][64], book[64];
    Paths() {
        int pid = int(getpid());
        for (int i = 0; i < 4; ++i) snprintf(pgn[i], sizeof pgn[i], "/tmp/fuzz_buildbook_%d.pgn%s", pid, Suffixes[i]);
        snprintf(book, sizeof book, "/tmp/fuzz_buildbook_%d.tvk", pid);
        for (int i = 0; i < 2; ++i) {
            snprintf(ini[i], sizeof ini[i], "/tmp/fuzz_buildbook_%d_%d.ini", pid, i);
            if (FILE* f = fopen(ini[i], "w")) {
                fputs("book.build.minelo=0\nbook.build.maxelodelta=0\nbook.build.minply=1\nbook.build.mingames=1\n"
                      "book.build.minquality=0\nbook.build.minscorew=0\nbook.build.minscoreb=0\n"
                      "book.build.keeppct=100\nbook.build.maxply=400\n",
                      f);
                fprintf(f, "book.build.threads=%d\n", i ? 3 : 1);
                fclose(f);
            }
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Paths paths;
    static bool quiet = [] {
        Logger::setSink(nullptr);
        return freopen("/dev/null", "w", stdout) != nullptr;  // the build report
    }();
    (void)quiet;
    if (size == 0 || size > 8192) return 0;
    const char* pgn = paths.pgn[data[0] & 3];
    const char* ini = paths.ini[(data[0] >> 2) & 1];
    FILE* f = fopen(pgn, "wb");
    if (!f) return 0;
    fwrite(data + 1, 1, size - 1, f);
    fclose(f);
    remove(paths.book);
    if (buildBook(paths.book, ini, pgn, 0)) {
        auto board = std::make_unique<Board>();
        setFen(*board, startFen());
        BookFile book(*board);
        if (!book.open(paths.book)) abort();
        int n = book.readPosition();
        if (n < 0 || n > MaxBookMoves) abort();
    }
    return 0;
}
