#pragma once
// Polyglot opening books (.bin), read-only: entries of 16 bytes, big-endian,
// sorted by key: the position key (8, see polyglotkey.h), the move (2), the
// weight (2) and a learning field (4) that is not used.
//
// Move bits: 0-2 destination file, 3-5 destination row, 6-8 origin file,
// 9-11 origin row, 12-14 promotion (0 none, 1 knight, 2 bishop, 3 rook,
// 4 queen). Castling is written as the king taking its own rook (e1h1,
// e1a1, e8h8, e8a8) and is read as castling.
//
// open() checks the whole file once: a file that is empty, whose size is not
// a multiple of 16, whose keys are not in ascending order or that holds a
// move word no writer makes (bit 15 set, a promotion code above 4, origin
// equal to destination) is refused. A position is found by binary search in
// the file; entries whose move is not legal in the position are skipped.
#include <cstdint>
#include <cstdio>
#include <functional>

#include "board/types.h"

class Board;

struct PolyglotEntry {
    uint64_t key = 0;
    uint16_t move = 0;
    uint16_t weight = 0;
    uint32_t learn = 0;
};

// One move of the Board's position read from the book.
struct PolyglotMove {
    uint16_t raw = 0;     // the move word as stored
    uint16_t weight = 0;
    Move move = 0;        // the legal move it stands for, 0 when it is not legal here
    char text[6] = {0};   // the move in coordinates, castling as the king's move (e1g1)
};

constexpr int PolyglotEntrySize = 16;
constexpr int MaxPolyglotMoves = 64;

// Decodes 16 big-endian bytes.
PolyglotEntry decodePolyglotEntry(const unsigned char* bytes);
// False for a move word no writer makes (see above).
bool polyglotMoveValid(uint16_t move);
// The move word in coordinates (origin, destination, promotion letter), with
// king-takes-rook castling turned into the king's two-square move when the
// Board's king and rook stand on those squares.
void polyglotMoveText(const Board& board, uint16_t move, char* out);

// True when path names a Polyglot book: its extension is ".bin" (any case).
bool isPolyglotPath(const char* path);

class PolyglotBook {
public:
    explicit PolyglotBook(Board& board);
    ~PolyglotBook();
    PolyglotBook(const PolyglotBook&) = delete;
    PolyglotBook& operator=(const PolyglotBook&) = delete;

    // Closes the open book and opens path; false (nothing open) when it is
    // not a regular readable file or fails the checks above. Prints nothing.
    bool open(const char* path);
    void close();
    bool isOpen() const { return file_ != nullptr; }
    uint32_t entryCount() const { return entryCount_; }

    // The book's moves for the Board's position, in file order (at most
    // MaxPolyglotMoves); returns their number. A read error ends the list.
    int readPosition();
    const PolyglotMove& move(int i) const { return moves_[i]; }
    int moveCount() const { return moveCount_; }

    // A legal book move for the Board's position drawn at random in
    // proportion to the weights, or 0. With pull below 1 the heaviest move is
    // favoured: it keeps 1 - (1 - share) * pull, the others share * pull.
    Move pickMove(double pull = 1.0);
    // The position's moves with their weights and pick chances (under the
    // same pull), or "position not in book".
    void printCandidates(FILE* out = stdout, double pull = 1.0);

    Board& board() { return board_; }

    // The random draw, 0..RAND_MAX like rand(); only its low 15 bits are used.
    std::function<int()> randomSource;

private:
    bool readEntry(uint32_t index, PolyglotEntry& entry);
    bool validate();
    // Chances of the legal moves read last, into p; false when none has weight.
    bool chances(double pull, double* p) const;

    Board& board_;
    FILE* file_ = nullptr;
    uint32_t entryCount_ = 0;
    PolyglotMove moves_[MaxPolyglotMoves];
    int moveCount_ = 0;
};
