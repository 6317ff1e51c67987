#pragma once
// What a move and its take-back must leave as they found it: the position
// and pawn keys, the material words, the piece lists and the cells. Debug
// builds take them before the move and assert after the take-back that they
// are back; release builds keep and compare nothing.
#include <cassert>
#include <cstring>

#include "board/board.h"

class RestoreCheck {
public:
#ifdef NDEBUG
    explicit RestoreCheck(const Board&) {}
    void verify(const Board&) const {}
#else
    explicit RestoreCheck(const Board& b)
        : key(b.key), pawnKey(b.pawnKey), material{b.material[0], b.material[1]}, historyCount(b.historyCount),
          promotedCount(b.promotedCount) {
        std::memcpy(pieces, b.pieceSquares, sizeof pieces);
        std::memcpy(cells, b.squares, sizeof cells);
    }
    void verify(const Board& b) const {
        assert(b.key == key && b.pawnKey == pawnKey && "the take-back restores the keys");
        assert(b.material[0] == material[0] && b.material[1] == material[1] &&
               "the take-back restores the material words");
        assert(std::memcmp(b.pieceSquares, pieces, sizeof pieces) == 0 && "the take-back restores the piece lists");
        assert(std::memcmp(b.squares, cells, sizeof cells) == 0 && "the take-back restores the cells");
        assert(b.historyCount == historyCount && b.promotedCount == promotedCount &&
               "the take-back restores the history");
        (void)b;
    }

private:
    uint64_t key, pawnKey;
    uint32_t material[2];
    uint32_t historyCount, promotedCount;
    uint8_t pieces[sizeof Board::pieceSquares];
    uint8_t cells[sizeof Board::squares];
#endif
};
