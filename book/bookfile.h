#pragma once
// The opening book file (.tvk): fixed-size records, one per (position, move),
// sorted by position key, all integers big-endian.
//
// Layout. A file whose first 8 bytes are all zero starts with a 16-byte
// header:
//   0  8 zero bytes       12 header size (16)    14 record size
//   8  "TVK\0"            13 version (2)         15 record flags
// Record flags: 2 = game counters, 4 = move Elo value. A record is the key
// (high word, low word), from (0x88 square, bit 7 for a Black move) and to,
// then wins/draws/losses (u16 each, flag 2) and the Elo value (u16, flag 4):
// 10 bytes, +6 with flag 2, +2 with flag 4. Record i starts at
// header size + i * record size; bytes of a record beyond the fields its
// flags call for are skipped.
//
// A file whose first 8 bytes are not all zero has no header: records of 16
// bytes (key, move, counters, no Elo) from offset 0.
//
// Writers: BookTable (the builder's in-memory hash table) saves a sorted
// book; BookOutput writes any record stream. Both write "<path>.tmp" and
// rename it over the target only when every write and the close succeeded.
// Reader: BookFile finds a position by binary search and reads its moves.
#include <cstdint>
#include <cstdio>
#include <string>

class Board;

// The book key of a position: the board key with the side to move XORed into
// its low word.
uint64_t bookKey(const Board& board);

// What every form of a book entry (Entry: its fields keyLow, keyHigh, wins,
// draws, losses, from, to) tells of itself.
template <class Entry>
struct BookEntryFields {
    uint64_t key() const { return uint64_t(self().keyHigh) << 32 | self().keyLow; }
    void setKey(uint64_t k) {
        static_cast<Entry&>(*this).keyHigh = uint32_t(k >> 32);
        static_cast<Entry&>(*this).keyLow = uint32_t(k);
    }
    uint32_t games() const { return self().wins + self().draws + self().losses; }
    bool empty() const { return self().wins == 0 && self().draws == 0 && self().losses == 0; }
    // Same move: origin (without the colour bit) and destination.
    bool sameMove(int origin, int destination) const {
        return (self().from & 0x7F) == (origin & 0x7F) && self().to == destination;
    }

private:
    const Entry& self() const { return static_cast<const Entry&>(*this); }
};

struct BookEntry : BookEntryFields<BookEntry> {
    uint32_t keyLow = 0, keyHigh = 0;
    uint32_t wins = 0, draws = 0, losses = 0;  // from the moving side's point of view
    float eloMass = 0;                         // 0 when the book has no Elo data
    uint8_t from = 0, to = 0;                  // from keeps the Black-to-move bit (0x80)

    double score() const;  // (2 wins + draws) / (2 games); 0 without games
    double elo() const;    // 2400 + 70 log2(eloMass); 0 when the mass is 0
};

// The builder's form of an entry: the Elo mass is a sum of whole units of
// 2^-46 (each game's credit rounded once, to 80 bits), so sums taken in any
// order, in one table or over several, are the same number and a build gives
// the same book however its games are shared out. Sums past 2^34 stay at the
// largest value. 32 bytes, like the entry.
struct BookSlot : BookEntryFields<BookSlot> {
    __extension__ typedef unsigned __int128 Units;
    static constexpr int MassFractionBits = 46;
    static constexpr Units MaxUnits = (Units(1) << 80) - 1;

    uint64_t massLow = 0;
    uint32_t keyLow = 0, keyHigh = 0;
    uint32_t wins = 0, draws = 0, losses = 0;
    uint16_t massHigh = 0;
    uint8_t from = 0, to = 0;

    // The units of a game's credit (negative and NaN: 0).
    static Units unitsOf(double credit);
    Units units() const { return Units(massHigh) << 64 | massLow; }
    // Adds units, staying at MaxUnits.
    void addUnits(Units u) {
        Units sum = units() + u;
        if (sum > MaxUnits || u > MaxUnits) sum = MaxUnits;
        massLow = uint64_t(sum);
        massHigh = uint16_t(sum >> 64);
    }

    double mass() const;
    // The entry a book record is written from.
    BookEntry entry() const;
};
static_assert(sizeof(BookSlot) == 32, "the builder's table keeps 32-byte slots");

// Record flags and sizes.
constexpr int BookReadKey = 1;     // readRecord: read the 8 key bytes first
constexpr int BookCounters = 2;
constexpr int BookEloValue = 4;
constexpr int BookHeaderSize = 16;
constexpr int BookVersion = 2;
constexpr int BookBuilderFlags = BookCounters | BookEloValue;

// Bytes of the fields the flags call for: 10, 12, 16 or 18.
constexpr int bookRecordSize(int flags) {
    return 10 + ((flags & BookCounters) ? 6 : 0) + ((flags & BookEloValue) ? 2 : 0);
}

// Elo value codec: 0 for a mass of 0, else trunc(70 log2(m) + 2400 + 0.5)
// clamped to 0..65535. Decoding gives 2^((v - 2400) / 70) for every v (values
// that would overflow a float are read as the largest sensible Elo, 10800).
uint16_t encodeEloMass(double mass);
float decodeEloMass(unsigned value);

struct BookHeader {
    int headerSize = 0;  // 0: headerless
    int version = 0;
    int recordSize = 16;
    int flags = BookCounters;
    bool magicOk = false;  // "TVK\0" at offset 8 (headered files)
};

// The header a writer uses for the given record flags.
BookHeader headerForFlags(int flags);
// Writes the 16 header bytes; false on a write error.
bool writeHeader(const BookHeader& header, FILE* file);
// Seeks to the start and reads the header. Not all-zero first 8 bytes (or a
// file shorter than 8 bytes): headerless, the version set to 0, the rest of
// *header kept, false. Otherwise fills *header (a header size below 16 is
// taken as 16) and returns true; *complete tells whether all 16 bytes were
// there.
bool readHeader(BookHeader& header, FILE* file, bool* complete = nullptr);

// Writes the entry as one or more records (counters above 65535 are spread
// over several records with the same key and move, with flag 2). Returns the
// number of records written (0 for an empty entry), -1 on a write error.
int writeRecord(const BookEntry& entry, FILE* file, int flags);
// Reads the fields of one record from the current position (the key first
// with BookReadKey); fields the flags lack read as 0. False on a short read.
bool readRecord(BookEntry& entry, FILE* file, int flags);

// A book written to "<path>.tmp" and renamed over path by commit(). Messages:
// "could not open file: %s\n" when the file cannot be created, "could not
// write file: %s\n" on a failed write, close or rename. Abandoned (the
// temporary file removed) when destroyed without a successful commit.
class BookOutput {
public:
    BookOutput() = default;
    ~BookOutput();
    BookOutput(const BookOutput&) = delete;
    BookOutput& operator=(const BookOutput&) = delete;

    // Creates the temporary file and writes the header for flags.
    bool open(const char* path, int flags);
    // writeRecord under the output's flags; -1 after any write error.
    int write(const BookEntry& entry);
    // Closes, checks and renames; false (with the message) on any error.
    bool commit();
    void abandon();
    int flags() const { return flags_; }
    FILE* file() { return file_; }

private:
    FILE* file_ = nullptr;
    std::string path_, tempPath_;
    int flags_ = 0;
    bool failed_ = false;
};

// The builder's table: open addressing on key modulo capacity with linear
// probing; entries identified by (key, from without bit 7, to).
class BookTable {
public:
    BookTable() = default;
    ~BookTable();
    BookTable(const BookTable&) = delete;
    BookTable& operator=(const BookTable&) = delete;

    // Capacity max(n, 1024). Refuses to shrink ("cannot resize %i to smaller
    // size %i!\n"); prints "+%iMb+\n" for tables of 1 MiB or more; false with
    // the table unchanged when the allocation fails.
    bool resize(uint32_t n);
    // Counts one game for the move (result 0 win, 1 draw, 2 loss) and adds the
    // credit to its Elo mass. A table that has no free slot left is doubled
    // first; false when that fails (nothing is added).
    bool add(uint64_t key, int from, int to, int sideBit, int result, double credit);
    // Starts loading the home slot of key into the cache, so that a caller
    // with several adds to make can overlap their memory accesses.
    void prefetch(uint64_t key) const {
        if (capacity_) __builtin_prefetch(slots_ + key % capacity_);
    }
    // Key ascending, then games descending; empty slots (key 0) first.
    void sort();
    // Key ascending, then move (origin, destination); empty slots first. The
    // order of a run of entries written for a later merge. Returns the index
    // of the first entry.
    uint32_t sortByMove();
    // Empties every slot, keeping the capacity.
    void clear();
    // Frees the slots: capacity 0.
    void release();
    // "saving book to %s\n", header with flags 6, every non-empty slot,
    // "saved %i moves\n"; false with a message when the file cannot be written.
    bool save(const char* path, int flags = BookBuilderFlags);

    uint32_t capacity() const { return capacity_; }
    uint32_t used() const { return used_; }  // slots holding an entry
    BookSlot& slot(uint32_t i) { return slots_[i]; }
    const BookSlot& slot(uint32_t i) const { return slots_[i]; }
    // Marks a slot empty (zeroes it); for filters run after the last add.
    void clearSlot(uint32_t i);

private:
    static void insertInto(BookSlot* slots, uint32_t capacity, const BookSlot& e);
    BookSlot* slots_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t used_ = 0;
};

constexpr int MaxBookMoves = 32;

// The reader: one open book serving one Board.
class BookFile {
public:
    explicit BookFile(Board& board);
    ~BookFile();
    BookFile(const BookFile&) = delete;
    BookFile& operator=(const BookFile&) = delete;

    // Closes the open book, returns to the headerless layout and opens path.
    // False when the file cannot be read, its size cannot be taken, or its
    // header cannot be read (incomplete, record size 0 or smaller than its
    // flags need). A wrong magic or a version above 2 gives a warning only.
    bool open(const char* path);
    void close();
    bool isOpen() const { return file_ != nullptr; }

    // Positions the file at the first record with this key; false if none.
    bool find(uint64_t key);
    // The moves of the Board's position into entries(): records of the same
    // move are summed, at most 32 distinct moves, stopping early at the end
    // of the readable records. Returns the number of entries.
    int readPosition();
    // The key looked up for the Board's position (legacy form for a legacy book).
    uint64_t lookupKey() const;

    const BookEntry* entries() const { return entries_; }
    const BookEntry& entry(int i) const { return entries_[i]; }
    int entryCount() const { return entryCount_; }

    uint32_t recordCount() const { return recordCount_; }
    int headerSize() const { return header_.headerSize; }
    int version() const { return header_.version; }
    int recordSize() const { return header_.recordSize; }
    int flags() const { return header_.flags; }
    bool hasEloData() const { return (header_.flags & BookEloValue) != 0; }
    bool legacy() const { return legacy_; }
    Board& board() { return board_; }
    const Board& board() const { return board_; }

    // Sequential access for whole-book walks (merge, statistics).
    bool seekRecord(uint32_t index);
    // Reads the whole record at the current record index (key included) and
    // moves to the next; false at the end or on a read error.
    bool nextRecord(BookEntry& entry);
    FILE* stream() { return file_; }

    // The constant table of legacy castling keys (bitwise OR of zobrist
    // entries 8 + i over the bits i of s).
    static uint64_t legacyCastleKey(int s);

private:
    bool readRecordAt(uint32_t index, BookEntry& entry, bool withKey);
    bool readKeyAt(uint32_t index, uint64_t& key);

    Board& board_;
    FILE* file_ = nullptr;
    BookHeader header_;
    uint32_t recordCount_ = 0;
    uint32_t cursor_ = 0;  // record index of the next sequential read
    bool legacy_ = false;
    BookEntry entries_[MaxBookMoves];
    int entryCount_ = 0;
};
