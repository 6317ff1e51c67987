/*
 * Stores, builds and reads opening books as fixed-size big-endian records. During a build,
 * BookTable gathers game results per position and move in a hash table, is sorted once the adds
 * are done, and passes its slots as entries to BookOutput, which fills a temporary file and
 * renames it over the target. For play, BookFile works out the record layout on opening,
 * binary-searches the sorted keys for the board's position and sums neighbouring records of one
 * move. Both directions share the record codec and its flags, so the header's flags must match the
 * records that follow it.
 */
#include "book/bookfile.h"

#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "board/board.h"
#include "board/tables.h"
#include "foundation/logger.h"
#include "platform/fsys.h"

uint64_t bookKey(const Board& board) { return board.key ^ uint64_t(board.sideToMove & 1); }

// Both halves of the fraction are doubled so that a draw counts half a win: 3 wins, 2 draws and 1
// loss give 8 / 12, about 0.67.
double BookEntry::score() const {
    uint32_t n = games();
    return n ? (2.0 * wins + draws) / (2.0 * n) : 0.0;
}

// Inverse of the formula in encodeEloMass: a mass of 1 gives 2400, and each doubling adds 70. The
// test keeps log2 away from 0.
double BookEntry::elo() const { return eloMass > 0 ? 2400.0 + 70.0 * std::log2(double(eloMass)) : 0.0; }

BookSlot::Units BookSlot::unitsOf(double credit) {
    // Written as a negated comparison so that NaN, for which every comparison is false, also ends
    // here.
    if (!(credit > 0)) return 0;
    double units = std::ldexp(credit, MassFractionBits) + 0.5;
    // The limit is tested while the value is still a double, because converting one too large for
    // the integer type is undefined. A credit of 1.0 becomes 2^46 units; from 2^34 upward the
    // result is MaxUnits.
    return units >= std::ldexp(1.0, 80) ? MaxUnits : Units(units);
}

// A double has 53 significant bits, so a large sum is rounded here. Add masses as units and
// convert only the final sum.
double BookSlot::mass() const { return std::ldexp(double(units()), -MassFractionBits); }

BookEntry BookSlot::entry() const {
    BookEntry e;
    e.keyLow = keyLow;
    e.keyHigh = keyHigh;
    e.wins = wins;
    e.draws = draws;
    e.losses = losses;
    e.eloMass = float(mass());
    e.from = from;
    e.to = to;
    return e;
}

// ---------------------------------------------------------------------------
// Codecs

namespace {

constexpr unsigned MaxReadEloValue = 10800;  // 2^120: sums of 32 such masses stay finite

void putU32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
void putU16(uint8_t* p, unsigned v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
// The bytes are widened to unsigned before shifting; a byte of 128 or more promoted to int would
// overflow when shifted left by 24.
uint32_t getU32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
unsigned getU16(const uint8_t* p) { return unsigned(p[0]) << 8 | p[1]; }

bool seekTo(FILE* f, uint64_t offset) { return fseeko(f, off_t(offset), SEEK_SET) == 0; }

}  // namespace

// A mass of 2 gives trunc(70 + 2400.5) = 2470, which decodeEloMass turns back into 2.
uint16_t encodeEloMass(double mass) {
    if (!(mass > 0)) return 0;  // 0, negative and NaN
    double v = std::trunc(70.0 * std::log(mass) / std::log(2.0) + 2400.0 + 0.5);
    // Very small positive masses also end up as 0: 2^-35 gives 2400.5 - 2450, which is below zero.
    if (!(v > 0)) return 0;
    if (v > 65535) return 65535;
    return uint16_t(v);
}

// The value 0 does not decode to a mass of 0 but to 2^(-2400/70), a tiny positive number.
float decodeEloMass(unsigned value) {
    if (value > MaxReadEloValue) value = MaxReadEloValue;
    return float(std::exp2((double(value) - 2400.0) / 70.0));
}

BookHeader headerForFlags(int flags) {
    BookHeader h;
    h.headerSize = BookHeaderSize;
    h.version = BookVersion;
    // BookReadKey only instructs readRecord and is no property of a file, so it is masked out
    // here.
    h.flags = flags & (BookCounters | BookEloValue);
    h.recordSize = bookRecordSize(h.flags);
    h.magicOk = true;
    return h;
}

bool writeHeader(const BookHeader& header, FILE* file) {
    uint8_t bytes[BookHeaderSize] = {};
    // The four bytes include the string's terminating zero. The first eight bytes stay zero, which
    // is how readHeader recognises a header.
    memcpy(bytes + 8, "TVK", 4);
    bytes[12] = uint8_t(header.headerSize);
    bytes[13] = uint8_t(header.version);
    bytes[14] = uint8_t(header.recordSize);
    bytes[15] = uint8_t(header.flags);
    return fwrite(bytes, 1, sizeof bytes, file) == sizeof bytes;
}

bool readHeader(BookHeader& header, FILE* file, bool* complete) {
    if (complete) *complete = false;
    uint8_t bytes[BookHeaderSize];
    if (!seekTo(file, 0)) {
        header.version = 0;
        return false;
    }
    size_t n = fread(bytes, 1, sizeof bytes, file);
    // Fewer than eight bytes cannot show the zero mark, so such a file counts as headerless.
    bool zero = n >= 8;
    for (size_t i = 0; i < 8 && i < n; ++i) zero = zero && bytes[i] == 0;
    if (!zero) {
        header.version = 0;
        return false;
    }
    if (complete) *complete = n == sizeof bytes;
    // A cut-off header is padded with zeros so that the fields below have defined values; the
    // caller learns of the cut from *complete.
    if (n < sizeof bytes) memset(bytes + n, 0, sizeof bytes - n);
    header.magicOk = memcmp(bytes + 8, "TVK", 4) == 0;
    header.headerSize = std::max<int>(bytes[12], BookHeaderSize);
    header.version = bytes[13];
    header.recordSize = bytes[14];
    header.flags = bytes[15];
    return true;
}

// Splits large counters over several records: 70000 wins and 5 draws become 65535/5/0 and then
// 4465/0/0. The Elo value is repeated whole in each, which is why readPosition takes the maximum
// instead of a sum.
int writeRecord(const BookEntry& entry, FILE* file, int flags) {
    if (entry.empty()) return 0;
    uint32_t left[3] = {entry.wins, entry.draws, entry.losses};
    unsigned elo = encodeEloMass(entry.eloMass);
    int records = 0;
    for (;;) {
        uint8_t bytes[18];
        putU32(bytes, entry.keyHigh);
        putU32(bytes + 4, entry.keyLow);
        bytes[8] = entry.from;
        bytes[9] = entry.to;
        size_t n = 10;
        if (flags & BookCounters) {
            for (uint32_t& c : left) {
                uint32_t part = std::min<uint32_t>(c, 65535);
                putU16(bytes + n, part);
                c -= part;
                n += 2;
            }
        }
        if (flags & BookEloValue) {
            putU16(bytes + n, elo);
            n += 2;
        }
        if (fwrite(bytes, 1, n, file) != n) return -1;
        ++records;
        // Without counters nothing is ever subtracted from left, so the flag test is what ends the
        // loop after one record.
        if (!(flags & BookCounters) || (left[0] == 0 && left[1] == 0 && left[2] == 0)) return records;
    }
}

bool readRecord(BookEntry& entry, FILE* file, int flags) {
    uint8_t bytes[18];
    // The 10 covers key and move; the move's 2 bytes are put back, and the key's 8 only if wanted.
    // Both fields with the key give 18 - 10 + 2 + 8 = 18, the size of the buffer.
    size_t n = size_t(bookRecordSize(flags)) - 10 + 2 + ((flags & BookReadKey) ? 8 : 0);
    // A short read returns before any field of the entry is touched.
    if (fread(bytes, 1, n, file) != n) return false;
    const uint8_t* p = bytes;
    if (flags & BookReadKey) {
        entry.keyHigh = getU32(p);
        entry.keyLow = getU32(p + 4);
        p += 8;
    }
    entry.from = p[0];
    entry.to = p[1];
    p += 2;
    if (flags & BookCounters) {
        entry.wins = getU16(p);
        entry.draws = getU16(p + 2);
        entry.losses = getU16(p + 4);
        p += 6;
    } else {
        entry.wins = entry.draws = entry.losses = 0;
    }
    entry.eloMass = (flags & BookEloValue) ? decodeEloMass(getU16(p)) : 0.0f;
    return true;
}

// ---------------------------------------------------------------------------
// BookOutput

BookOutput::~BookOutput() { abandon(); }

bool BookOutput::open(const char* path, int flags) {
    abandon();
    path_ = path ? path : "";
    tempPath_ = path_ + ".tmp";
    // The same mask as in headerForFlags, so the records written later agree with the header.
    flags_ = flags & (BookCounters | BookEloValue);
    failed_ = false;
    file_ = path_.empty() ? nullptr : fopen(tempPath_.c_str(), "wb");
    if (!file_) {
        printf("could not open file: %s\n", path_.c_str());
        return false;
    }
    // A failed header write still returns true; the flag makes every later write return -1 and
    // commit() report the error.
    if (!writeHeader(headerForFlags(flags_), file_)) failed_ = true;
    return true;
}

int BookOutput::write(const BookEntry& entry) {
    if (!file_ || failed_) return -1;
    int n = writeRecord(entry, file_, flags_);
    if (n < 0) failed_ = true;
    return n;
}

bool BookOutput::commit() {
    if (!file_) return false;
    bool ok = !failed_ && fflush(file_) == 0 && !ferror(file_);
    // fclose stands first in the condition so that the file is closed even after an earlier error.
    // Buffered data may fail to reach the disk only now, so its result counts too.
    ok = (fclose(file_) == 0) && ok;
    file_ = nullptr;
    if (ok) ok = rename(tempPath_.c_str(), path_.c_str()) == 0;
    if (!ok) {
        printf("could not write file: %s\n", path_.c_str());
        remove(tempPath_.c_str());
    }
    tempPath_.clear();
    return ok;
}

void BookOutput::abandon() {
    // commit() has already set file_ to null, so destroying the object after a successful commit
    // removes nothing.
    if (file_) {
        fclose(file_);
        file_ = nullptr;
        remove(tempPath_.c_str());
    }
    tempPath_.clear();
}

// ---------------------------------------------------------------------------
// BookTable

namespace {
// The size reported for a table: 32 bytes per slot, as the entry format was
// laid out when the book format was defined.
constexpr uint64_t ReportedSlotBytes = 32;
}  // namespace

BookTable::~BookTable() { delete[] slots_; }

// Needs at least one empty slot, or the probe never ends. Equal entries are not looked for, since
// the slots moved by resize() are already distinct.
void BookTable::insertInto(BookSlot* slots, uint32_t capacity, const BookSlot& e) {
    uint32_t i = uint32_t(e.key() % capacity);
    while (!slots[i].empty()) i = (i + 1 == capacity) ? 0 : i + 1;
    slots[i] = e;
}

bool BookTable::resize(uint32_t n) {
    uint32_t size = std::max<uint32_t>(n, 1024);
    if (size < capacity_) {
        printf("cannot resize %i to smaller size %i!\n", int(capacity_), int(n));
        return false;
    }
    uint64_t bytes = uint64_t(size) * ReportedSlotBytes;
    if (bytes >= (1u << 20)) printf("+%iMb+\n", int(bytes >> 20));
    // The new array is obtained before the old one is touched, so a failed allocation leaves the
    // table usable.
    BookSlot* fresh = new (std::nothrow) BookSlot[size];
    if (!fresh) return false;
    uint32_t used = 0;
    for (uint32_t i = 0; i < capacity_; ++i)
        if (!slots_[i].empty()) {
            // The home slot depends on the capacity, so each entry is placed anew: key 1500 sits
            // at 476 of 1024 slots but at 1500 of 2048.
            insertInto(fresh, size, slots_[i]);
            ++used;
        }
    used_ = used;
    delete[] slots_;
    slots_ = fresh;
    capacity_ = size;
    return true;
}

// Probes from the key's home slot until it meets the same move or an empty slot. This relies on
// unbroken probe chains, so add() must not follow sort(), sortByMove() or clearSlot() unless the
// table is emptied or rehashed first.
bool BookTable::add(uint64_t key, int from, int to, int sideBit, int result, double credit) {
    if (capacity_ == 0 && !resize(1024)) return false;
    uint32_t i = uint32_t(key % capacity_);
    bool free = false;
    for (uint32_t probes = 0; probes < capacity_; ++probes) {
        BookSlot& e = slots_[i];
        if (e.empty()) {
            free = true;
            break;
        }
        if (e.key() == key && e.sameMove(from, to)) {
            if (result == 0) ++e.wins;
            else if (result == 1) ++e.draws;
            else ++e.losses;
            e.addUnits(BookSlot::unitsOf(credit));
            return true;
        }
        i = (i + 1 == capacity_) ? 0 : i + 1;
    }
    if (!free || used_ >= capacity_) {
        // Full: grow before storing a new entry (callers normally grow first).
        if (capacity_ > UINT32_MAX / 2 || !resize(capacity_ * 2)) return false;
        // The slot index found above is stale after the rehash, so the search starts again; the
        // doubled table has room, so this recurs only once.
        return add(key, from, to, sideBit, result, credit);
    }
    BookSlot& e = slots_[i];
    e = BookSlot();
    e.setKey(key);
    // 0x88 squares fit in seven bits, leaving bit 7 for the side: e8, 0x74, is stored as 0xF4 for
    // Black.
    e.from = uint8_t((sideBit ? 0x80 : 0) | (from & 0x7F));
    e.to = uint8_t(to);
    // A new entry starts with one game counted. That is essential, as a slot whose three counters
    // are all 0 is taken for empty.
    if (result == 0) e.wins = 1;
    else if (result == 1) e.draws = 1;
    else e.losses = 1;
    e.addUnits(BookSlot::unitsOf(credit));
    ++used_;
    return true;
}

void BookTable::clearSlot(uint32_t i) {
    if (i >= capacity_) return;
    // Clearing an already empty slot must not lower the count a second time.
    if (!slots_[i].empty()) --used_;
    slots_[i] = BookSlot();
}

void BookTable::sort() {
    // Empty slots first (they are zeroed, so their key is 0 as well): moved
    // to the front in one pass, so only the entries are sorted.
    BookSlot* entries = std::partition(slots_, slots_ + capacity_, [](const BookSlot& e) { return e.empty(); });
    // Key and move together are unique in the table, so no two entries compare equal and the
    // result does not depend on the hash order. With games descending, the best-played moves of a
    // position form a prefix of its run.
    std::sort(entries, slots_ + capacity_, [](const BookSlot& a, const BookSlot& b) {
        if (a.key() != b.key()) return a.key() < b.key();
        if (a.games() != b.games()) return a.games() > b.games();
        if ((a.from & 0x7F) != (b.from & 0x7F)) return (a.from & 0x7F) < (b.from & 0x7F);
        return a.to < b.to;
    });
}

uint32_t BookTable::sortByMove() {
    BookSlot* entries = std::partition(slots_, slots_ + capacity_, [](const BookSlot& e) { return e.empty(); });
    // Game counts are left out of this order because the same move can have different counts in
    // different runs, and a merge needs it at the same place in each.
    std::sort(entries, slots_ + capacity_, [](const BookSlot& a, const BookSlot& b) {
        if (a.key() != b.key()) return a.key() < b.key();
        if ((a.from & 0x7F) != (b.from & 0x7F)) return (a.from & 0x7F) < (b.from & 0x7F);
        return a.to < b.to;
    });
    return uint32_t(entries - slots_);
}

void BookTable::clear() {
    std::fill(slots_, slots_ + capacity_, BookSlot());
    used_ = 0;
}

void BookTable::release() {
    delete[] slots_;
    // With the capacity at 0, the next add() allocates a fresh table of 1024 slots.
    slots_ = nullptr;
    capacity_ = 0;
    used_ = 0;
}

// Writes the slots in their present order, so sort() must come first: BookFile::find() needs
// ascending keys.
bool BookTable::save(const char* path, int flags) {
    printf("saving book to %s\n", path);
    BookOutput out;
    if (!out.open(path, flags)) return false;
    int moves = 0;
    for (uint32_t i = 0; i < capacity_; ++i) {
        if (slots_[i].empty()) continue;
        int n = out.write(slots_[i].entry());
        // The error is remembered by the output, so commit() below prints the message and removes
        // the temporary file.
        if (n < 0) break;
        if (n > 0) ++moves;
    }
    if (!out.commit()) return false;
    printf("saved %i moves\n", moves);
    return true;
}

// ---------------------------------------------------------------------------
// BookFile

namespace {

struct LegacyKeys {
    uint64_t keys[16];
};

const LegacyKeys& legacyKeys() {
    static const LegacyKeys table = [] {
        LegacyKeys t{};
        for (int s = 0; s < 16; ++s)
            for (int i = 0; i < 4; ++i)
                if (s & (1 << i)) t.keys[s] |= zobristAt(8 + i);
        return t;
    }();
    return table;
}

// The start position's book key (White to move, all castling rights, no
// en-passant square), computed once.
uint64_t startPositionKey() {
    static const uint64_t key = [] {
        Board* b = new Board;
        setFen(*b, startFen());
        uint64_t k = bookKey(*b);
        delete b;
        return k;
    }();
    return key;
}

}  // namespace

uint64_t BookFile::legacyCastleKey(int s) { return legacyKeys().keys[s & 15]; }

BookFile::BookFile(Board& board) : board_(board) {}

BookFile::~BookFile() { close(); }

// header_ is left alone here; open() resets it before reading the next file.
void BookFile::close() {
    if (file_) fclose(file_);
    file_ = nullptr;
    recordCount_ = 0;
    cursor_ = 0;
    legacy_ = false;
    entryCount_ = 0;
}

bool BookFile::open(const char* path) {
    close();
    header_ = BookHeader();  // the headerless layout
    if (!path || !*path) return false;
    file_ = openRegularFile(path);  // a directory, device or pipe is no book
    if (!file_) return false;

    bool complete = false;
    if (readHeader(header_, file_, &complete)) {
        int needed = bookRecordSize(header_.flags);
        // A record size of 0 would divide by zero below, and one smaller than the flags need would
        // make records overlap.
        if (!complete || header_.recordSize == 0 || header_.recordSize < needed) {
            Logger::warning("BookFile::open(): %s: damaged header (record size %i, flags %i)\n", path,
                            header_.recordSize, header_.flags);
            close();
            header_ = BookHeader();
            return false;
        }
        if (!header_.magicOk) Logger::warning("BookFile::open(): %s: no TVK magic in the header\n", path);
        if (header_.version > BookVersion)
            Logger::warning("BookFile::open(): %s: unknown book version %i\n", path, header_.version);
    }

    if (fseeko(file_, 0, SEEK_END) != 0) {
        close();
        return false;
    }
    off_t size = ftello(file_);
    if (size < 0) {
        close();
        return false;
    }
    uint64_t body = uint64_t(size) > uint64_t(header_.headerSize) ? uint64_t(size) - header_.headerSize : 0;
    // The division drops an incomplete last record: 984 bytes of 18-byte records give 54, with 12
    // bytes ignored.
    uint64_t count = body / uint64_t(header_.recordSize);
    recordCount_ = count > UINT32_MAX ? UINT32_MAX : uint32_t(count);

    uint64_t k2 = startPositionKey();
    // The start position's key with its castling part exchanged for the legacy one. The book is
    // legacy only if the start position is found under this key and not under the present one.
    uint64_t k1 = k2 ^ castleKey(15) ^ legacyCastleKey(15);
    legacy_ = find(k1) && !find(k2);
    // The searches above may have moved the cursor, so sequential reading is put back to the first
    // record.
    seekRecord(0);
    return true;
}

bool BookFile::readKeyAt(uint32_t index, uint64_t& key) {
    uint8_t bytes[8];
    if (!file_ || index >= recordCount_) return false;
    // The index is widened before multiplying, since the offset can exceed 32 bits.
    if (!seekTo(file_, uint64_t(header_.headerSize) + uint64_t(index) * header_.recordSize)) return false;
    if (fread(bytes, 1, 8, file_) != 8) return false;
    key = uint64_t(getU32(bytes)) << 32 | getU32(bytes + 4);
    return true;
}

bool BookFile::readRecordAt(uint32_t index, BookEntry& entry, bool withKey) {
    if (!file_ || index >= recordCount_) return false;
    uint64_t offset = uint64_t(header_.headerSize) + uint64_t(index) * header_.recordSize;
    if (!withKey) offset += 8;
    if (!seekTo(file_, offset)) return false;
    // The file's own flag byte is masked so that a stray BookReadKey bit in it cannot change which
    // fields are read.
    return readRecord(entry, file_, (header_.flags & (BookCounters | BookEloValue)) | (withKey ? BookReadKey : 0));
}

// Narrows to the first record whose key is not below the wanted one, so duplicates are entered at
// their start: in 3, 7, 7, 9 a search for 7 stops at index 1. If every key is smaller, it ends on
// the last record and the final comparison rejects it. A read error also gives false, with the
// cursor unchanged.
bool BookFile::find(uint64_t key) {
    if (!file_ || recordCount_ == 0) return false;
    uint32_t lo = 0, hi = recordCount_ - 1;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        uint64_t k;
        if (!readKeyAt(mid, k)) return false;
        if (k < key) lo = mid + 1;
        else hi = mid;
    }
    uint64_t k;
    if (!readKeyAt(lo, k) || k != key) return false;
    cursor_ = lo;
    // Reading the key advanced the file position, so it is set back to the start of the record.
    return seekTo(file_, uint64_t(header_.headerSize) + uint64_t(lo) * header_.recordSize);
}

uint64_t BookFile::lookupKey() const {
    uint64_t key = bookKey(board_);
    if (!legacy_) return key;
    // Takes out the castling part of the present rights and starts from the legacy key for all
    // rights; the loop then adjusts it by the origin squares of the moves played.
    key ^= castleKey(board_.castleRights) ^ legacyCastleKey(15);
    uint32_t n = std::min<uint32_t>(board_.historyCount, HistorySize);
    for (uint32_t i = 0; i < n; ++i) {
        switch (moveFrom(board_.moveHistory[i])) {
        case 0x00: key ^= legacyCastleKey(1); break;   // a1
        case 0x70: key ^= legacyCastleKey(2); break;   // a8
        case 0x07: key ^= legacyCastleKey(4); break;   // h1
        case 0x77: key ^= legacyCastleKey(8); break;   // h8
        // A king square uses the combined table entry, which is not the same as applying both rook
        // entries in turn.
        case 0x04: key ^= legacyCastleKey(5); break;   // e1: a1 and h1
        case 0x74: key ^= legacyCastleKey(10); break;  // e8: a8 and h8
        default: break;
        }
    }
    return key;
}

// Walks on from the record find() stopped at until the key changes. Only neighbouring records are
// summed, so all records of one move must stand together, as writeRecord leaves them.
int BookFile::readPosition() {
    entryCount_ = 0;
    uint64_t key = lookupKey();
    if (!find(key)) return 0;
    for (uint32_t index = cursor_; index < recordCount_; ++index) {
        BookEntry r;
        if (!readRecordAt(index, r, true) || r.key() != key) break;
        if (entryCount_ > 0 && entries_[entryCount_ - 1].sameMove(r.from, r.to)) {
            BookEntry& e = entries_[entryCount_ - 1];
            e.wins += r.wins;
            e.draws += r.draws;
            e.losses += r.losses;
            // A move spread over several records repeats its whole Elo value
            // in each of them.
            e.eloMass = std::max(e.eloMass, r.eloMass);
            continue;
        }
        // Tested after the merging above, so further records of the last move that fits are still
        // added.
        if (entryCount_ == MaxBookMoves) break;
        entries_[entryCount_++] = r;
    }
    return entryCount_;
}

bool BookFile::seekRecord(uint32_t index) {
    if (!file_) return false;
    // An index past the end is held at recordCount_, where nextRecord() returns false.
    cursor_ = std::min(index, recordCount_);
    return seekTo(file_, uint64_t(header_.headerSize) + uint64_t(cursor_) * header_.recordSize);
}

bool BookFile::nextRecord(BookEntry& entry) {
    // Seeks by cursor_ rather than trusting the file position, so other reads in between do no
    // harm. A failed read leaves the cursor where it was.
    if (!readRecordAt(cursor_, entry, true)) return false;
    ++cursor_;
    return true;
}
