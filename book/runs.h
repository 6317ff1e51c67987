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
    // Sorts the table by key and move (unless sorted says it is) and merges
    // it as one more run, read in place: the table must stay alive and
    // untouched until the merge is done.
    void addTable(BookTable& table, bool sorted = false);

    // A merge of the runs' entries whose keys lie in [low, high] (inclusive),
    // with cursors of its own: merges of disjoint ranges may run on several
    // threads at once. The runs must stay as they are while it lives.
    class Merge {
    public:
        Merge(const BookRuns& runs, uint64_t low, uint64_t high);
        // The next merged entry; false at the end of the range or on a read
        // error (failed() tells which; the message is printed).
        bool next(BookSlot& entry);
        bool failed() const { return failed_; }

    private:
        struct Cursor {
            const BookTable* table = nullptr;  // or a run file:
            int fd = -1;
            uint64_t next = 0, end = 0;        // slot or record index
            std::vector<BookSlot> buffer;      // records read ahead from the file
            size_t pos = 0;
            BookSlot head{};
        };
        bool advance(Cursor& c);
        bool readRecord(const Cursor& c, uint64_t index, BookSlot& slot);
        uint64_t lowerBound(const Cursor& c, uint64_t key);

        std::vector<Cursor> cursors_;
        std::vector<int> heap_;  // cursor indices, smallest head first
        bool failed_ = false;
    };
    // Makes sure every run is on disk (flushed); false with a message.
    bool readyToMerge();

private:
    using Record = BookSlot;  // a run stores the table's slots as they are
    struct Run {
        FILE* file = nullptr;  // null: a table in memory
        const BookTable* table = nullptr;
        uint64_t count = 0;      // records in the file
        uint32_t firstSlot = 0;  // of the table's entries (after its empty slots)
    };
    static bool before(const Record& a, const Record& b);

    std::vector<Run> runs_;
    uint64_t written_ = 0;
};

