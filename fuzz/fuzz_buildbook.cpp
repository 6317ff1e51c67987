// Builds a book from a tiny PGN text under open criteria and reads the
// start position back from it. Nothing may crash, hang or leak; a build that
// succeeds leaves a readable book.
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

struct Paths {
    char pgn[64], ini[64], book[64];
    Paths() {
        int pid = int(getpid());
        snprintf(pgn, sizeof pgn, "/tmp/fuzz_buildbook_%d.pgn", pid);
        snprintf(ini, sizeof ini, "/tmp/fuzz_buildbook_%d.ini", pid);
        snprintf(book, sizeof book, "/tmp/fuzz_buildbook_%d.tvk", pid);
        if (FILE* f = fopen(ini, "w")) {
            fputs("book.build.minelo=0\nbook.build.maxelodelta=0\nbook.build.minply=1\nbook.build.mingames=1\n"
                  "book.build.minquality=0\nbook.build.minscorew=0\nbook.build.minscoreb=0\n"
                  "book.build.keeppct=100\nbook.build.maxply=400\n",
                  f);
            fclose(f);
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
    if (size > 8192) return 0;
    FILE* f = fopen(paths.pgn, "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    remove(paths.book);
    if (buildBook(paths.book, paths.ini, paths.pgn, 0)) {
        auto board = std::make_unique<Board>();
        setFen(*board, startFen());
        BookFile book(*board);
        if (!book.open(paths.book)) abort();
        int n = book.readPosition();
        if (n < 0 || n > MaxBookMoves) abort();
    }
    return 0;
}
