// Reads arbitrary text as a FEN. A refused text must leave the board exactly
// as it was; an accepted one must give a consistent board on which every
// generated move that doMove accepts is legal, carries the right check bits
// and is taken back exactly (perft 2 over the position).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/board.h"
#include "board/display.h"
#include "board/movegen.h"
#include "foundation/logger.h"
#include "tests/board/invariants.h"

namespace {

Board* board;
Board* before;

[[noreturn]] void fail(const char* what, const std::string& detail) {
    char fen[128];
    fenText(*board, fen);
    fprintf(stderr, "fuzz_setfen: %s: %s\n  board: %s\n", what, detail.c_str(), fen);
    abort();
}

// Legality and check bits of every move, recursively to the given depth.
void walk(int depth, Move last) {
    Move list[MaxMoves];
    Move* end = generateAll(*board, list, last);
    if (end - list > MaxMoves) fail("move list overflow", std::to_string(end - list));
    UndoInfo saved = board->undoInfo();
    for (Move* it = list; it != end; ++it) {
        Move r = doMove(*board, *it);
        if (!r) continue;
        int mover = int(board->sideToMove ^ 1);
        if (isAttacked(*board, mover ^ 1, board->kingSquare(mover))) fail("illegal move generated", std::to_string(*it));
        bool check = isAttacked(*board, mover, board->kingSquare(mover ^ 1));
        if (check != ((r & MoveCheckMask) != 0)) fail("wrong check bits", std::to_string(r));
        std::string fault = boardcheck::invariantFault(*board);
        if (!fault.empty()) fail("inconsistent after doMove", fault);
        if (depth > 1) walk(depth - 1, r);
        takeBack(*board, *it, saved);
    }
}

// The text read in one mode: standard chess, or Chess960 (rook files and
// X-FEN letters, castling for any king and rook start).
void check(const std::string& text, bool chess960) {
    setFen(*board, startFen(), chess960);
    memcpy(static_cast<void*>(before), board, sizeof(Board));
    if (!setFen(*board, text.c_str(), chess960)) {
        if (memcmp(static_cast<const void*>(before), board, sizeof(Board)) != 0) fail("refused FEN changed the board", text);
        return;
    }
    std::string fault = boardcheck::invariantFault(*board);
    if (!fault.empty()) fail("accepted FEN gives an inconsistent board", fault + " for " + text);
    *before = *board;
    walk(2, board->gameLastMove());
    std::string diff = boardcheck::boardDifference(*board, *before);
    if (!diff.empty()) fail("perft changed the board", diff);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Logger::setSink(nullptr);
    if (!freopen("/dev/null", "w", stdout)) return 0;  // setFen reports refusals on stdout
    board = new Board;
    before = new Board;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
    check(text, false);
    check(text, true);
    return 0;
}
