#pragma once
// The game: the one position the front-ends and the console play on, with its
// history across re-bases, the ply count of the whole game, the rule for
// leaving the opening book and the book probe, and the search request for
// the game position under a clock (either protocol's time control).
//
// Who writes the game board. The input thread (protocol commands and the
// console), and WinBoard's finished on the search thread while it holds that
// front-end's status lock (it plays the engine's move and may start the ponder
// search). No search thread ever reads the game board: SearchDriver::start
// copies it into the search's own board when the search is started, so the
// game may change while a search runs only after the front-end has stopped
// that search, or under the status-lock hand-over above. The opening book
// probes this board (it is the board the Book was built with).
#include <cstdint>

#include "board/board.h"
#include "search/request.h"

struct Book;

class Game {
public:
    Game();
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    Board& board() { return board_; }
    const Board& board() const { return board_; }

    // ---- the position
    // Sets up a FEN (the board is unchanged when it is refused); the game
    // ply count starts again. The book state is kept.
    bool setUp(const char* fen);
    // The start position, back in book.
    void newGame();
    // Plays m as a game move; the word doMove returned (with its check
    // bits), or 0 when refused. The number of history entries a re-base
    // dropped goes to *dropped.
    Move play(Move m, uint32_t* dropped = nullptr);
    // The side to move passes ("0000"); refused in check.
    bool playNull();
    // Takes the last game move back; false when there is none.
    bool takeBack();
    // Whether m is a legal move in the game position.
    bool isLegal(Move m);
    // Plies played since the position was set up, re-based ones included.
    uint32_t ply() const { return board_.historyCount + droppedPlies; }

    // ---- the opening book
    // The book the game asks; it must probe this game's board. None at first.
    void attachBook(Book& openBook) { book = &openBook; }
    // A legal book move for the game position, or 0 (no book, none there).
    Move askBook();
    // The book as a game uses it: 0 once the game has left the book;
    // otherwise a book move (when useBook), and when there is none the game
    // leaves the book here.
    Move bookMove(bool useBook);
    bool inBook() const { return firstOutOfBookPly == 0; }
    // The game ply of the first search out of book (0 while in book).
    uint32_t bookExitPly() const { return firstOutOfBookPly; }
    // Whether the game position is the one where the book was left.
    bool atBookExit() const { return board_.key == outOfBookKey; }
    // A new game as far as the book is concerned.
    void resetBook();
    // A set-up position of a game already out of book: the own moves count
    // again from its start.
    void restartOutOfBookCount();
    // Own moves since the game left the book, counting this one (0 in book).
    int movesOutOfBook() const;

    // ---- time
    // Moves left to the time control of movesPerControl moves set at game
    // ply levelPly; 0 for the whole game.
    int movesToControl(int movesPerControl, uint32_t levelPly) const;
    // The request for a search of the game position under the clock of the
    // side to move: the clock, the book count, the infinite mode. Depth,
    // nodes, pondering and the listener are the caller's.
    SearchRequest request(const SearchClock& clock, bool infinite) const;

private:
    Board board_;
    Book* book = nullptr;
    // History entries the board dropped in re-bases since the set-up.
    uint32_t droppedPlies = 0;
    // The fields a take-back cannot recompute, saved at each history index.
    UndoInfo undoHistory[HistorySize];
    uint32_t firstOutOfBookPly = 0;
    uint64_t outOfBookKey = 0;
};
