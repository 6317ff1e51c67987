/*
 * Sorts full book tables into runs and merges the runs back into one stream ordered by key and
 * move. Each run is either a temporary file owned here or a table borrowed from the caller. A
 * merge narrows every run to its key range by binary search, then keeps one cursor per non-empty
 * run in a heap and sums the heads that share a key and move. Files must be flushed before
 * merging, because the merge reads their descriptors directly and bypasses the stdio buffers.
 */
#include "book/runs.h"

#include <unistd.h>

#include <algorithm>

#include "platform/fsys.h"

namespace {

// Each run file gets a large buffer: runs are written and read sequentially.
constexpr size_t RunBufferBytes = 1 << 16;

// Packs a move into one integer, from above to, leaving out the top bit of from: from 0x94 and to
// 0x22 give 0x1422, the same as from 0x14.
int moveOrder(uint8_t from, uint8_t to) { return (from & 0x7F) << 8 | to; }

}  // namespace

BookRuns::~BookRuns() {
    for (Run& r : runs_)
        if (r.file) fclose(r.file);
}

bool BookRuns::before(const Record& a, const Record& b) {
    if (a.key() != b.key()) return a.key() < b.key();
    return moveOrder(a.from, a.to) < moveOrder(b.from, b.to);
}

bool BookRuns::spill(BookTable& table) {
    FILE* f = openAnonymousTempFile();
    if (!f) {
        printf("could not create a temporary file for the book build\n");
        return false;
    }
    // setvbuf must come before any other operation on the stream.
    setvbuf(f, nullptr, _IOFBF, RunBufferBytes);
    // The sort puts the entries after the empty slots, in one block.
    uint32_t first = table.sortByMove();
    uint64_t n = table.capacity() - first;
    // An empty table skips the write, since slot(first) would then lie one past the last slot.
    bool ok = n == 0 || fwrite(&table.slot(first), sizeof(BookSlot), n, f) == n;
    if (!ok || fflush(f) != 0) {
        printf("could not write a temporary file for the book build\n");
        fclose(f);
        return false;
    }
    // The run is recorded only after a successful flush, so a failure adds no run and does not
    // reach table.clear().
    runs_.push_back({f, nullptr, n, 0});
    written_ += n;
    table.clear();
    return true;
}

void BookRuns::absorb(BookRuns& other) {
    runs_.insert(runs_.end(), other.runs_.begin(), other.runs_.end());
    written_ += other.written_;
    // The FILE pointers were copied, so other must forget them or both destructors would close the
    // same files.
    other.runs_.clear();
    other.written_ = 0;
}

void BookRuns::addTable(BookTable& table, bool sorted) {
    // Entries fill the end of a sorted table: with capacity 1024 and 24 used, they start at slot
    // 1000.
    uint32_t first = sorted ? table.capacity() - table.used() : table.sortByMove();
    runs_.push_back({nullptr, &table, 0, first});
}

bool BookRuns::readyToMerge() {
    for (Run& r : runs_)
        if (r.file && fflush(r.file) != 0) {
            printf("could not write a temporary file for the book build\n");
            return false;
        }
    return true;
}

namespace {
constexpr size_t CursorRecords = 256;  // 8 KB read at a time from a run file
}

BookRuns::Merge::Merge(const BookRuns& runs, uint64_t low, uint64_t high) {
    for (const Run& r : runs.runs_) {
        Cursor c;
        if (r.table) {
            c.table = r.table;
            c.end = r.table->capacity();
            c.next = r.firstSlot;
        } else {
            c.fd = fileno(r.file);
            c.end = r.count;
        }
        c.next = lowerBound(c, low);
        // The end is the first record above high. For UINT64_MAX, high + 1 would wrap to 0, so the
        // run's own end stands.
        if (high != UINT64_MAX) c.end = lowerBound(c, high + 1);
        if (failed_) return;
        cursors_.push_back(std::move(c));
    }
    // The standard heap keeps its largest element in front; swapping the arguments brings the
    // smallest head there instead.
    auto later = [this](int a, int b) { return before(cursors_[b].head, cursors_[a].head); };
    for (int i = 0; i < int(cursors_.size()); ++i) {
        if (advance(cursors_[i])) {
            heap_.push_back(i);
            std::push_heap(heap_.begin(), heap_.end(), later);
        }
        if (failed_) return;
    }
}

bool BookRuns::Merge::readRecord(const Cursor& c, uint64_t index, BookSlot& slot) {
    if (c.table) {
        slot = c.table->slot(uint32_t(index));
        return true;
    }
    // pread leaves the shared file position alone, so merges on several threads can read one file.
    if (pread(c.fd, &slot, sizeof slot, off_t(index * sizeof slot)) == ssize_t(sizeof slot)) return true;
    if (!failed_) printf("could not read a temporary file of the book build\n");
    failed_ = true;
    return false;
}

// The first index from c.next on whose key is not below key.
uint64_t BookRuns::Merge::lowerBound(const Cursor& c, uint64_t key) {
    uint64_t lo = c.next, hi = c.end;
    while (lo < hi) {
        uint64_t mid = lo + (hi - lo) / 2;
        BookSlot s;
        if (!readRecord(c, mid, s)) return hi;
        if (s.key() < key) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

bool BookRuns::Merge::advance(Cursor& c) {
    if (c.next >= c.end) return false;
    if (c.table) {
        c.head = c.table->slot(uint32_t(c.next++));
        return true;
    }
    // Also true before the first read, when both are 0. A range of 600 records is read as 256, 256
    // and 88.
    if (c.pos >= c.buffer.size()) {
        size_t n = size_t(std::min<uint64_t>(CursorRecords, c.end - c.next));
        c.buffer.resize(n);
        ssize_t got = pread(c.fd, c.buffer.data(), n * sizeof(BookSlot), off_t(c.next * sizeof(BookSlot)));
        if (got != ssize_t(n * sizeof(BookSlot))) {
            if (!failed_) printf("could not read a temporary file of the book build\n");
            failed_ = true;
            return false;
        }
        c.pos = 0;
    }
    c.head = c.buffer[c.pos++];
    ++c.next;
    return true;
}

bool BookRuns::Merge::next(BookSlot& entry) {
    if (heap_.empty() || failed_) return false;
    auto later = [this](int a, int b) { return before(cursors_[b].head, cursors_[a].head); };
    // The smallest head, then every other run's head with the same key and
    // move, summed.
    const Record first = cursors_[heap_.front()].head;
    uint64_t wins = 0, draws = 0, losses = 0;
    entry = BookSlot();
    while (!heap_.empty()) {
        Cursor& c = cursors_[heap_.front()];
        if (c.head.key() != first.key() || moveOrder(c.head.from, c.head.to) != moveOrder(first.from, first.to)) break;
        wins += c.head.wins;
        draws += c.head.draws;
        losses += c.head.losses;
        entry.addUnits(c.head.units());
        // The index leaves the heap before its cursor advances, because changing a head still
        // inside would break the heap order.
        std::pop_heap(heap_.begin(), heap_.end(), later);
        int index = heap_.back();
        heap_.pop_back();
        if (advance(cursors_[index])) {
            heap_.push_back(index);
            std::push_heap(heap_.begin(), heap_.end(), later);
        }
        if (failed_) return false;
    }
    entry.setKey(first.key());
    entry.from = first.from;
    entry.to = first.to;
    // A move in more games than a counter holds keeps the largest count.
    entry.wins = uint32_t(std::min<uint64_t>(wins, UINT32_MAX));
    entry.draws = uint32_t(std::min<uint64_t>(draws, UINT32_MAX));
    entry.losses = uint32_t(std::min<uint64_t>(losses, UINT32_MAX));
    return true;
}
