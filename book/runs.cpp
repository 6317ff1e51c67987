#include "book/runs.h"

#include <algorithm>

#include "platform/fsys.h"

namespace {

// Each run file gets a large buffer: runs are written and read sequentially.
constexpr size_t RunBufferBytes = 1 << 16;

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
    setvbuf(f, nullptr, _IOFBF, RunBufferBytes);
    table.sortByMove();
    uint64_t n = 0;
    bool ok = true;
    for (uint32_t i = 0; i < table.capacity() && ok; ++i) {
        const BookSlot& e = table.slot(i);
        if (e.empty()) continue;
        ok = fwrite(&e, sizeof e, 1, f) == 1;
        ++n;
    }
    if (!ok || fflush(f) != 0) {
        printf("could not write a temporary file for the book build\n");
        fclose(f);
        return false;
    }
    runs_.push_back({f, nullptr, 0, {}, false});
    written_ += n;
    table.clear();
    return true;
}

void BookRuns::absorb(BookRuns& other) {
    runs_.insert(runs_.end(), other.runs_.begin(), other.runs_.end());
    written_ += other.written_;
    other.runs_.clear();
    other.written_ = 0;
}

void BookRuns::addTable(BookTable& table) {
    table.sortByMove();
    runs_.push_back({nullptr, &table, 0, {}, false});
}

bool BookRuns::advance(Run& run) {
    if (!run.file) {
        const BookTable& t = *run.table;
        while (run.nextSlot < t.capacity() && t.slot(run.nextSlot).empty()) ++run.nextSlot;
        run.live = run.nextSlot < t.capacity();
        if (run.live) {
            run.head = t.slot(run.nextSlot++);
        }
        return run.live;
    }
    run.live = fread(&run.head, sizeof run.head, 1, run.file) == 1;
    if (!run.live && ferror(run.file)) {
        printf("could not read a temporary file of the book build\n");
        failed_ = true;
    }
    return run.live;
}

bool BookRuns::startMerge() {
    heap_.clear();
    failed_ = false;
    auto later = [this](int a, int b) { return before(runs_[b].head, runs_[a].head); };
    for (int i = 0; i < int(runs_.size()); ++i) {
        runs_[i].nextSlot = 0;
        if (runs_[i].file && fseek(runs_[i].file, 0, SEEK_SET) != 0) {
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

bool BookRuns::next(BookSlot& entry) {
    if (heap_.empty() || failed_) return false;
    auto later = [this](int a, int b) { return before(runs_[b].head, runs_[a].head); };
    // The smallest head, then every other run's head with the same key and
    // move, summed.
    const Record first = runs_[heap_.front()].head;
    uint64_t wins = 0, draws = 0, losses = 0;
    entry = BookSlot();
    while (!heap_.empty()) {
        Run& run = runs_[heap_.front()];
        if (run.head.key() != first.key() || moveOrder(run.head.from, run.head.to) != moveOrder(first.from, first.to))
            break;
        wins += run.head.wins;
        draws += run.head.draws;
        losses += run.head.losses;
        entry.addUnits(run.head.units());
        std::pop_heap(heap_.begin(), heap_.end(), later);
        int index = heap_.back();
        heap_.pop_back();
        if (advance(runs_[index])) {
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
