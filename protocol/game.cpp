/*
 * Keeps a game on one board, with a saved record per history entry so that moves and passes can be
 * taken back. Record i must always belong to the board's history entry i, so when the board drops
 * old entries the records shift with them and droppedPlies grows, which keeps ply() counting from
 * the set-up. The book exit is stored as a ply and a position key, and the move counts for the
 * clock derive from ply().
 */
#include "protocol/game.h"

#include <algorithm>
#include <cstring>

#include "board/movegen.h"
#include "book/book.h"

Game::Game() { std::memset(undoHistory, 0, sizeof undoHistory); }

bool Game::setUp(const char* fen) {
    if (!setFen(board_, fen)) return false;
    // Reached only for an accepted FEN, so a refused one leaves the ply count alone.
    droppedPlies = 0;
    return true;
}

void Game::newGame() {
    board_.clear();
    setUp(startFen());
    resetBook();
}

Move Game::play(Move m, uint32_t* dropped) {
    uint32_t h = board_.historyCount;
    // Saved before the move is made, while the board still has the old values.
    undoHistory[h] = board_.undoInfo();
    uint32_t n = 0;
    Move r = playGameMove(board_, m, &n);
    if (n) {
        // The board dropped its oldest entries and renumbered the rest: so do
        // the records kept beside them.
        for (uint32_t i = n; i <= h; ++i) {
            // lastIrreversible is itself a history index and shifts too: with n = 100, 130 becomes
            // 30 and 80 becomes 0.
            UndoInfo u = undoHistory[i];
            u.lastIrreversible = uint16_t(u.lastIrreversible > n ? u.lastIrreversible - n : 0);
            undoHistory[i - n] = u;
        }
        droppedPlies += n;
    }
    if (dropped) *dropped = n;
    if (!r) return 0;
    // The history carries the check bits, so the next search, parse or
    // take-back reads the position's check state from it.
    board_.moveHistory[board_.historyCount - 1] = r;
    board_.lastMove = r;
    return r;
}

bool Game::playNull() {
    int us = int(board_.sideToMove);
    if (isAttacked(board_, us ^ 1, board_.kingSquare(us))) return false;
    if (board_.historyFull()) {
        uint32_t n = board_.rebaseHistory();
        for (uint32_t i = n; i < board_.historyCount + n; ++i) undoHistory[i - n] = undoHistory[i];
        droppedPlies += n;
    }
    // If the re-base freed nothing, the pass is refused rather than written past the history.
    if (board_.historyFull()) return false;
    uint32_t h = board_.historyCount;
    undoHistory[h] = board_.undoInfo();
    // A zero move marks the pass; takeBack() tells it from a real move by this.
    board_.moveHistory[h] = 0;
    board_.keyHistory[h] = board_.key;
    board_.historyCount = h + 1;
    board_.lastIrreversible = uint16_t(board_.historyCount);
    board_.clearEnPassant();
    board_.sideToMove ^= 1;
    board_.lastMove = 0;
    return true;
}

bool Game::takeBack() {
    uint32_t h = board_.historyCount;
    if (h == 0) return false;
    Move m = board_.moveHistory[h - 1];
    const UndoInfo& u = undoHistory[h - 1];
    if (m) {
        ::takeBack(board_, m, u);
    } else {
        // A pass: only the side, the key and the saved fields change.
        board_.sideToMove ^= 1;
        board_.historyCount = h - 1;
        board_.key = board_.keyHistory[h - 1];
        board_.epSquare = u.epSquare;
        board_.castleRights = u.castleRights;
        board_.lastIrreversible = u.lastIrreversible;
        board_.pawnKey = u.pawnKey;
    }
    board_.lastMove = board_.gameLastMove();
    return true;
}

bool Game::isLegal(Move m) { return isLegalMove(board_, m); }

Move Game::askBook() {
    if (!book || !book->isOpen()) return 0;
    Move m = book->pickMove();
    return isLegal(m) ? m : 0;
}

Move Game::bookMove(bool useBook) {
    if (!inBook()) return 0;
    if (useBook)
        if (Move m = askBook()) return m;
    // The ply about to be searched, at least 1, so it cannot be mistaken for the 0 that means in
    // book. With useBook false the book is left without being asked.
    firstOutOfBookPly = ply() + 1;
    outOfBookKey = board_.key;
    return 0;
}

void Game::resetBook() {
    firstOutOfBookPly = 0;
    outOfBookKey = 0;
}

void Game::restartOutOfBookCount() {
    if (firstOutOfBookPly) firstOutOfBookPly = 1;
}

int Game::movesOutOfBook() const {
    uint32_t next = ply() + 1;
    if (firstOutOfBookPly == 0 || next < firstOutOfBookPly) return 0;
    // Two plies make one own move: with the exit at ply 11, next = 11 gives 1 and next = 13 gives
    // 2.
    return int((next - firstOutOfBookPly) >> 1) + 1;
}

int Game::movesToControl(int movesPerControl, uint32_t levelPly) const {
    if (movesPerControl <= 0) return 0;
    uint32_t p = ply();
    // The min stops the unsigned difference from wrapping when the game is now before levelPly.
    // For 40 moves from ply 0, ply 78 leaves 1 move and ply 80 starts a new 40.
    uint32_t moved = (p - std::min(p, levelPly)) >> 1;
    return movesPerControl - int(moved % uint32_t(movesPerControl));
}

SearchRequest Game::request(const SearchClock& clock, bool infinite) const {
    SearchRequest r;
    r.infinite = infinite;
    r.movesOutOfBook = movesOutOfBook();
    r.clock = clock;
    return r;
}
