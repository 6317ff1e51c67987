/*
 * Writes full tables out as sorted temporary files and merges them back into one sorted stream.
 * Each spill() adds a run; startMerge() then rewinds them and loads the first record of each, and
 * next() is called until it returns false. heap_ holds indices into runs_ ordered by the runs'
 * current heads, so a head may change only while its index is out of the heap.
 */
#include "book/runs.h"

#include <algorithm>

#include "platform/fsys.h"

namespace {

// Each run file gets a large buffer: runs are written and read sequentially.
constexpr size_t RunBufferBytes = 1 << 16;

// Bit 7 of from is ignored, so records differing only there count as the same move.
int moveOrder(uint8_t from, uint8_t to) { return (from & 0x7F) << 8 | to; }

}  // namespace

// Run has no destructor, so the vector can copy runs as it grows; the files are closed only here.
BookRuns::~BookRuns() {
    for (Run& r : runs_)
        if (r.file) fclose(r.file);
}

bool BookRuns::before(const Record& a, const Record& b) {
    if (a.key != b.key) return a.key < b.key;
    return moveOrder(a.from, a.to) < moveOrder(b.from, b.to);
}

bool BookRuns::spill(BookTable& table) {
    FILE* f = openAnonymousTempFile();
    if (!f) {
        printf("could not create a temporary file for the book build\n");
        return false;
    }
    setvbuf(f, nullptr, _IOFBF, RunBufferBytes);
    // The merge works only if this sort gives the same order as before().
    table.sortByMove();
    uint64_t n = 0;
    bool ok = true;
    for (uint32_t i = 0; i < table.capacity() && ok; ++i) {
        const BookEntry& e = table.slot(i);
        if (e.empty()) continue;
        Record r{e.key(), e.wins, e.draws, e.losses, e.eloMass, e.from, e.to};
        // The raw struct is written, padding included, which is enough as the same process reads
        // it back.
        ok = fwrite(&r, sizeof r, 1, f) == 1;
        ++n;
    }
    // Flushing brings out a late write error while the table still holds its entries; it is
    // cleared only after this succeeds.
    if (!ok || fflush(f) != 0) {
        printf("could not write a temporary file for the book build\n");
        fclose(f);
        return false;
    }
    runs_.push_back({f, {}, false});
    written_ += n;
    table.clear();
    return true;
}

bool BookRuns::advance(Run& run) {
    run.live = fread(&run.head, sizeof run.head, 1, run.file) == 1;
    // A short read is normal at the end of a run; ferror() tells a real failure apart.
    if (!run.live && ferror(run.file)) {
        printf("could not read a temporary file of the book build\n");
        failed_ = true;
    }
    return run.live;
}

bool BookRuns::startMerge() {
    heap_.clear();
    failed_ = false;
    // The standard heap keeps its largest element in front, so the swapped arguments bring the
    // smallest head there.
    auto later = [this](int a, int b) { return before(runs_[b].head, runs_[a].head); };
    for (int i = 0; i < int(runs_.size()); ++i) {
        // Besides rewinding, the seek is required between writing a stream and reading it.
        if (fseek(runs_[i].file, 0, SEEK_SET) != 0) {
            printf("could not read a temporary file of the book build\n");
            failed_ = true;
            return false;
        }
        if (advance(runs_[i])) {
            heap_.push_back(i);
            std::push_heap(heap_.begin(), heap_.end(), later);
        }
        if (failed_) return false;
    }
    return true;
}

bool BookRuns::next(BookEntry& entry) {
    if (heap_.empty() || failed_) return false;
    auto later = [this](int a, int b) { return before(runs_[b].head, runs_[a].head); };
    // The smallest head, then every other run's head with the same key and
    // move, summed. The Elo mass is summed in double and stored as the float
    // the table keeps.
    const Record first = runs_[heap_.front()].head;
    uint64_t wins = 0, draws = 0, losses = 0;
    double mass = 0;
    while (!heap_.empty()) {
        Run& run = runs_[heap_.front()];
        if (run.head.key != first.key || moveOrder(run.head.from, run.head.to) != moveOrder(first.from, first.to))
            break;
        wins += run.head.wins;
        draws += run.head.draws;
        losses += run.head.losses;
        mass += double(run.head.eloMass);
        // The index leaves the heap before advance() overwrites the head the comparison reads.
        std::pop_heap(heap_.begin(), heap_.end(), later);
        int index = heap_.back();
        heap_.pop_back();
        if (advance(runs_[index])) {
            heap_.push_back(index);
            std::push_heap(heap_.begin(), heap_.end(), later);
        }
        // entry has not been touched yet, so a partial sum never reaches the caller.
        if (failed_) return false;
    }
    entry = BookEntry();
    entry.setKey(first.key);
    entry.from = first.from;
    entry.to = first.to;
    // A move in more games than a counter holds keeps the largest count.
    entry.wins = uint32_t(std::min<uint64_t>(wins, UINT32_MAX));
    entry.draws = uint32_t(std::min<uint64_t>(draws, UINT32_MAX));
    entry.losses = uint32_t(std::min<uint64_t>(losses, UINT32_MAX));
    entry.eloMass = float(mass);
    return true;
}
