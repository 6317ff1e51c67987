// Reads arbitrary text as a move in a few fixed positions (the start, a
// position full of castling, en passant and pins, a position in check, a
// promotion position). The board must be unchanged afterwards, and a move
// read must be one of the position's legal moves as doMove returns it, and
// the protocol reader reads nothing parseMove would read otherwise.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "foundation/logger.h"
#include "tests/board/invariants.h"

namespace {

struct Fixture {
    Board board;
    std::vector<Move> legal;  // as doMove returns them
};
// Plain array: the fixtures live until the process ends (no destructor runs
// before the leak check).
Fixture* fixtures[4];
FILE* quiet;  // parseMove's ambiguity lines go here (sanitizer reports use fd 2 directly)

Fixture* make(const char* fen, const std::vector<const char*>& moves) {
    auto* f = new Fixture;
    if (!setFen(f->board, fen)) abort();
    for (const char* text : moves) {
        Move m = parseMove(f->board, text);
        if (!m || playGameMove(f->board, m) != m) abort();
    }
    Move list[MaxMoves];
    Move* end = generateAll(f->board, list, f->board.gameLastMove());
    UndoInfo saved = f->board.undoInfo();
    for (Move* it = list; it != end; ++it)
        if (Move r = doMove(f->board, *it)) {
            takeBack(f->board, *it, saved);
            f->legal.push_back(r);
        }
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Logger::setSink(nullptr);
    if (!freopen("/dev/null", "w", stdout)) return 0;  // "illegal char in move" lines
    quiet = fopen("/dev/null", "w");
    fixtures[0] = make(startFen(), {});
    fixtures[1] = make("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", {"a4"});
    fixtures[2] = make(startFen(), {"e4", "f6", "Qh5+"});
    fixtures[3] = make("n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1", {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
    static Board before;
    for (Fixture* f : fixtures) {
        before = f->board;
        FILE* err = stderr;
        if (quiet) stderr = quiet;
        Move m = parseMove(f->board, text.c_str());
        stderr = err;
        std::string diff = boardcheck::boardDifference(f->board, before);
        if (!diff.empty()) {
            fprintf(stderr, "fuzz_parsemove: '%s' changed the board: %s\n", text.c_str(), diff.c_str());
            abort();
        }
        // The protocol reader takes no more than parseMove does.
        if (quiet) stderr = quiet;
        Move p = parseProtocolMove(f->board, text.c_str());
        stderr = err;
        if (p && p != m) {
            fprintf(stderr, "fuzz_parsemove: '%s' read as %08x by the protocol reader, %08x by parseMove\n",
                    text.c_str(), p, m);
            abort();
        }
        if (!m) continue;
        bool known = false;
        for (Move l : f->legal) known |= l == m;
        if (!known) {
            fprintf(stderr, "fuzz_parsemove: '%s' read as %08x, not a legal move\n", text.c_str(), m);
            abort();
        }
    }
    return 0;
}
