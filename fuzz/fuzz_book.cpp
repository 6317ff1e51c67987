// Opens arbitrary bytes as a book file and reads positions from it as the
// engine does: the start position, each book move played from there, and a
// few more plies along the first book move. Nothing may crash, read outside
// the entry array or report more moves than the reader keeps.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "board/board.h"
#include "board/movegen.h"
#include "book/bookfile.h"
#include "book/chooser.h"
#include "foundation/logger.h"

namespace {

const char* tempPath() {
    static char path[64] = {0};
    if (!path[0]) snprintf(path, sizeof path, "/tmp/fuzz_book_%d.tvk", int(getpid()));
    return path;
}

void checkPosition(BookFile& book) {
    int n = book.readPosition();
    if (n < 0 || n > MaxBookMoves || n != book.entryCount()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Logger::setSink(nullptr);  // damaged headers are reported through the log
    FILE* f = fopen(tempPath(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    static Board* board = new Board;
    setFen(*board, startFen());
    BookFile book(*board);
    if (book.open(tempPath())) {
        if (book.recordSize() < bookRecordSize(book.flags())) abort();
        checkPosition(book);
        BookChooser chooser(book);
        int draw = int(size);
        chooser.randomSource = [&draw] { return draw++; };
        for (int ply = 0; ply < 6; ++ply) {
            Move m = chooser.pickMove();
            checkPosition(book);
            if (!m || !playGameMove(*board, m)) break;
        }
        static FILE* sink = fopen("/dev/null", "w");
        if (sink) chooser.printCandidates(sink);
        BookEntry e;
        book.seekRecord(0);
        for (int i = 0; i < 64 && book.nextRecord(e); ++i) {
        }
    }
    book.close();
    remove(tempPath());
    return 0;
}
