#pragma once
// Whole-book walks: merging two books into a third, where the first (master)
// book wins every position that both hold, and the statistics of a book
// (record and position counts, a histogram of games per record). Both stream
// the books record by record; neither loads a book into memory.
#include <cstdint>

#include "book/bookfile.h"

// Merges master and second into outPath (written through a temporary file
// and renamed at the end). Refuses ("cannot merge book to self") an output
// that is one of the inputs, also under another path or through a link, and
// any Polyglot book among the three ("cannot merge a Polyglot book: %s",
// "cannot merge to a Polyglot book: %s" for the output): nothing is written.
// Prints "merging %s with %s to %s...\n", "...done!" and the positions and
// moves actually written.
bool mergeBooks(const char* masterPath, const char* secondPath, const char* outPath);

// One book's sequential walk for a merge: the record that starts the next
// position is read ahead.
struct MergeInput {
    explicit MergeInput(BookFile& book);
    // Reads the next record into next; false at the end of the readable records.
    bool advance();

    BookFile& file;
    BookEntry next;
    bool more = false;
};

// The records of the position whose first record is input.next: consecutive
// records of the same move are summed into one move (no cap on the number of
// moves), each move is written to out (when given), and input.next is left on
// the following position's first record. Returns the number of moves read;
// *written gets the number of moves that out took (moves without games write
// nothing).
int readMergePosition(MergeInput& input, BookOutput* out, int* written = nullptr);

// "header.size", "entry .size", a histogram of games per record, the totals.
void printBookStatistics(BookFile& book);
// One move line: text (or the move in coordinates), games, win and draw
// percentages, score percentage and, with Elo data, the move Elo.
void printBookEntry(const BookEntry& entry, const char* text = nullptr);
