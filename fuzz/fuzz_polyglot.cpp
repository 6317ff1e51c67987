// Opens arbitrary bytes as a Polyglot book and plays from it as the engine
// does. The first byte chooses how: bit 0 clear, the remaining bytes are the
// file as they are (mostly refused: the checks of open() are the target);
// bit 0 set, they are cut into entries whose keys are all replaced by the key
// of a position chosen by the other bits (start, castling, promotion, en
// passant), so that the move words, weights and choice are exercised.
// Nothing may crash; every move the reader reports must be legal, and a
// picked move must be one of them and playable.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board/board.h"
#include "board/movegen.h"
#include "book/polyglot.h"
#include "book/polyglotkey.h"
#include "foundation/logger.h"

namespace {

const char* tempPath() {
    static char path[64] = {0};
    if (!path[0]) snprintf(path, sizeof path, "/tmp/fuzz_polyglot_%d.bin", int(getpid()));
    return path;
}

const char* const Positions[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1",
    "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1",
    "4k3/P6p/8/8/8/8/p6P/4K3 w - - 0 1",
    "4k3/8/8/K2pP2r/8/8/8/8 w - d6 0 1",
    "4k3/8/8/8/3Pp3/8/8/4K3 b - d3 0 1",
};

void checkPosition(PolyglotBook& book, Board& board) {
    int n = book.readPosition();
    if (n < 0 || n > MaxPolyglotMoves || n != book.moveCount()) abort();
    for (int i = 0; i < n; ++i)
        if (Move m = book.move(i).move; m && !isLegalMove(board, m)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Logger::setSink(nullptr);
    static Board* board = new Board;
    const int mode = data[0];
    const char* fen = Positions[(mode >> 1) % (sizeof Positions / sizeof Positions[0])];
    setFen(*board, fen);

    std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    if (mode & 1) {
        uint64_t key = polyglotKey(*board);
        bytes.resize(bytes.size() / PolyglotEntrySize * PolyglotEntrySize);
        for (size_t at = 0; at < bytes.size(); at += PolyglotEntrySize)
            for (int i = 0; i < 8; ++i) bytes[at + i] = char(uint8_t(key >> (56 - 8 * i)));
    }
    FILE* f = fopen(tempPath(), "wb");
    if (!f) return 0;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);

    PolyglotBook book(*board);
    if (book.open(tempPath())) {
        if (book.entryCount() != bytes.size() / PolyglotEntrySize) abort();
        unsigned draw = unsigned(size);
        book.randomSource = [&draw] { return int((draw++ * 7919u) & 0x7FFF); };
        for (int ply = 0; ply < 6; ++ply) {
            checkPosition(book, *board);
            Move m = book.pickMove(ply % 3 == 2 ? 0.0 : 1.0);
            if (!m) break;
            bool listed = false;
            for (int i = 0; i < book.moveCount(); ++i) listed = listed || book.move(i).move == m;
            if (!listed || !playGameMove(*board, m)) abort();
        }
        static FILE* sink = fopen("/dev/null", "w");
        if (sink) book.printCandidates(sink);
    }
    book.close();
    remove(tempPath());
    return 0;
}
