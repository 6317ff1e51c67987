#pragma once
// Sorted runs of the book builder's entries, spilled to temporary files when
// its table reaches its memory budget, and their merge.
//
// A build from many distinct games has more (position, move) entries than the
// table should hold in memory. When the table is full at its largest size it
// is sorted by key and move and written out as a run, then emptied; the build
// goes on. At the end the runs are merged: entries come back in (key, move)
// order, each (key, move) once, with its counters and Elo mass summed over
// the runs. The temporary files (in $TMPDIR, else /tmp) have no name on disk
// and vanish with the process.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "book/bookfile.h"

class BookRuns {
public:
    BookRuns() = default;
    ~BookRuns();
    BookRuns(const BookRuns&) = delete;
    BookRuns& operator=(const BookRuns&) = delete;

    // Sorts the table by key and move, writes its entries as a new run and
    // empties the table. False (with a message) when the file cannot be
    // created or written; the table is then left as it was.
    bool spill(BookTable& table);
    int count() const { return int(runs_.size()); }
    uint64_t entriesWritten() const { return written_; }

    // Takes over the runs of other (which is left with none).
    void absorb(BookRuns& other);
    // Sorts the table by key and move and merges it as one more run, read in
    // place: the table must stay alive and untouched until the merge is done.
    void addTable(BookTable& table);

    // Rewinds every run for a merge; false (with a message) on an error.
    bool startMerge();
    // The next merged entry; false at the end of the runs or on a read error
    // (failed() tells which).
    bool next(BookSlot& entry);
    bool failed() const { return failed_; }

private:
    using Record = BookSlot;  // a run stores the table's slots as they are
    struct Run {
        FILE* file = nullptr;  // null: a table in memory
        const BookTable* table = nullptr;
        uint32_t nextSlot = 0;
        Record head{};
        bool live = false;
    };
    bool advance(Run& run);
    static bool before(const Record& a, const Record& b);

    std::vector<Run> runs_;
    std::vector<int> heap_;  // run indices, smallest head first
    uint64_t written_ = 0;
    bool failed_ = false;
};
