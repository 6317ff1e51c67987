/*
 * Walks books record by record, to merge two into a third or to print figures about one.
 * mergeBooks checks its paths, opens both inputs and then the output, and steps two MergeInput
 * cursors in key order, the lower key first. readMergePosition turns the records of one position
 * into moves and leaves its cursor on the next position. The merge relies on both inputs being
 * sorted by ascending key, and it reports success only after the output's commit().
 */
#include "book/merge.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "board/board.h"
#include "book/polyglot.h"

namespace {

// Whether two paths name one file: the same text, or the same file (device
// and inode, so also another spelling of the path or a link). A path that
// does not exist names no input.
bool sameFile(const char* a, const char* b) {
    // Equal text settles it without the file system, so two equal paths match even when stat()
    // fails on them.
    if (strcmp(a, b) == 0) return true;
    struct stat sa, sb;
    if (stat(a, &sa) == 0 && stat(b, &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return false;
}

void addInto(BookEntry& sum, const BookEntry& r) {
    sum.wins += r.wins;
    sum.draws += r.draws;
    sum.losses += r.losses;
    // A move spread over several records repeats its Elo value in each.
    sum.eloMass = std::max(sum.eloMass, r.eloMass);
}

// Integer-safe percentage for reports: 0 when there is nothing to divide by.
double share(double part, double whole) { return whole != 0 ? part * 100.0 / whole : 0.0; }

}  // namespace

// Reads ahead at once, so next and more already describe the first record when the merge loop
// tests them.
MergeInput::MergeInput(BookFile& book) : file(book) {
    file.seekRecord(0);
    advance();
}

bool MergeInput::advance() {
    more = file.nextRecord(next);
    return more;
}

int readMergePosition(MergeInput& input, BookOutput* out, int* written) {
    if (written) *written = 0;
    if (!input.more) return 0;
    // The key and the first record are copied because advance() reads over input.next.
    uint64_t key = input.next.key();
    int moves = 0;
    BookEntry move = input.next;
    auto emit = [&](const BookEntry& e) {
        ++moves;
        // A move counts in the return value even without an output; *written grows only when
        // write() returns more than 0.
        if (out && out->write(e) > 0 && written) ++*written;
    };
    // advance() runs before the key test, so the loop ends with the following position's first
    // record in input.next, or with more false at the end.
    while (input.advance() && input.next.key() == key) {
        // Only neighbouring records are summed: e4, e4, d4 gives two moves, but e4, d4, e4 gives
        // three.
        if (move.sameMove(input.next.from, input.next.to)) {
            addInto(move, input.next);
        } else {
            emit(move);
            move = input.next;
        }
    }
    // The loop emits a move when a different one follows it, so the position's last move is still
    // pending here.
    emit(move);
    return moves;
}

bool mergeBooks(const char* masterPath, const char* secondPath, const char* outPath) {
    if (!masterPath || !*masterPath || !secondPath || !*secondPath || !outPath || !*outPath) return false;
    // A Polyglot book has no game counters to merge, and a result under that
    // name would open as one.
    for (const char* path : {masterPath, secondPath, outPath}) {
        if (!isPolyglotPath(path)) continue;
        printf("cannot merge %sa Polyglot book: %s\n", path == outPath ? "to " : "", path);
        return false;
    }
    if (sameFile(outPath, masterPath) || sameFile(outPath, secondPath)) {
        printf("cannot merge book to self\n");
        return false;
    }
    // The books are only walked; the board is never probed.
    auto board = std::make_unique<Board>();
    auto master = std::make_unique<BookFile>(*board);
    auto second = std::make_unique<BookFile>(*board);
    if (!master->open(masterPath)) {
        printf("could not open file: %s\n", masterPath);
        return false;
    }
    if (!second->open(secondPath)) {
        printf("could not open file: %s\n", secondPath);
        return false;
    }
    BookOutput out;
    // The output takes the master's flags, whatever the second book's flags are.
    if (!out.open(outPath, master->flags())) return false;
    printf("merging %s with %s to %s...\n", masterPath, secondPath, outPath);
    if ((master->flags() & BookCounters) && !(second->flags() & BookCounters))
        printf("warning: %s has no game counters: none of its moves can be written\n", secondPath);

    MergeInput a(*master), b(*second);
    int positions = 0, moves = 0;
    for (;;) {
        int written = 0;
        if (!a.more && !b.more) break;
        // On equal keys the master goes first. With master keys 10, 30 and second keys 10, 20, the
        // output gets 10 from the master, 20 from the second, then 30; the second's 10 is read
        // without an output just to move its cursor on.
        if (a.more && (!b.more || a.next.key() <= b.next.key())) {
            uint64_t key = a.next.key();
            readMergePosition(a, &out, &written);
            // The second book's moves of the same position are dropped.
            if (b.more && b.next.key() == key) readMergePosition(b, nullptr);
        } else {
            readMergePosition(b, &out, &written);
        }
        // A position from which nothing was written stays out of both totals.
        if (written > 0) {
            ++positions;
            moves += written;
        }
    }
    master->close();
    second->close();
    if (!out.commit()) return false;
    printf("...done!\n");
    printf("%s contains %i positions with %i moves\n", outPath, positions, moves);
    return true;
}

void printBookEntry(const BookEntry& entry, const char* text) {
    char coordinates[8];
    if (!text) {
        // The low three bits hold the file and bits 4-6 the row: 0x14 gives file 4 and row 1,
        // printed as e2.
        int from = entry.from & 0x7F, to = entry.to & 0x7F;
        snprintf(coordinates, sizeof coordinates, "%c%c%c%c", 'a' + (from & 7), '1' + ((from >> 4) & 7),
                 'a' + (to & 7), '1' + ((to >> 4) & 7));
        text = coordinates;
    }
    uint32_t games = entry.games();
    printf("%-6s %8u %8.2f %8.2f %8.2f", text, games, share(entry.wins, games), share(entry.draws, games),
           entry.score() * 100.0);
    // An eloMass of 0 means no Elo data, so the column is left out; a negative Elo is shown as 0.
    if (entry.eloMass != 0) printf(" %6.0f", std::max(0.0, entry.elo()));
    printf("\n");
}

void printBookStatistics(BookFile& book) {
    constexpr int Buckets = 32, PrintedBuckets = 20;
    long histogram[Buckets] = {};
    long records = 0, positions = 0;
    // Starts at a value unlike an ordinary key, so the first record opens a position. Later ones
    // are counted where the key changes, which needs equal keys to be adjacent.
    uint64_t previous = ~0ull;
    printf("header.size=%i\n", book.headerSize());
    printf("entry .size=%i\n", book.recordSize());
    book.seekRecord(0);
    BookEntry e;
    while (book.nextRecord(e)) {
        ++records;
        if (records % 1024 == 0) {
            putchar('.');
            fflush(stdout);
        }
        uint32_t games = e.games();
        // Finds the smallest bucket whose power of two is not below games: 5 games pass 1, 2 and 4
        // and stop at 8, bucket 3, printed as [5-8]. The last bucket takes whatever is larger.
        int bucket = 0;
        while (bucket < Buckets - 1 && (uint64_t(1) << bucket) < games) ++bucket;
        ++histogram[bucket];
        if (e.key() != previous) ++positions;
        previous = e.key();
        if (games == 0) {
            printf("\n%i: zero-sized move: 0x%08x%08x ", int(positions), e.keyHigh, e.keyLow);
            printBookEntry(e);
        }
    }
    printf("\n");
    long accounted = 0;
    // Buckets end at 2^19 = 524288 games here; records above that show up as the gap between total
    // moves and accounted.
    for (int b = 0; b < PrintedBuckets; ++b) {
        accounted += histogram[b];
        if (!histogram[b]) continue;
        int high = 1 << b, low = b == 0 ? 1 : high / 2 + 1;
        printf("[%i-%i]: #=%i, %%=%4.2f\n", low, high, int(histogram[b]), share(double(histogram[b]), double(records)));
    }
    printf("total moves=%i, accounted=%i\n", int(records), int(accounted));
    printf("total positions=%i, moves/position=%3.2f\n", int(positions),
           positions ? double(records) / double(positions) : 0.0);
}
