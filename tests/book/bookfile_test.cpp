// The book file format: record codec, the builder's table and the reader.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "book/bookfile.h"
#include "bookfixture.h"

using namespace bookfx;

namespace {

// Checks the book format in three layers: single records and headers, the hash table that gathers
// moves, and the reader that looks positions up. Expected bytes come from the fixture's own byte
// writer, so an encoder and decoder that share a mistake do not agree unnoticed. In the file
// tests, data runs from a list of records or a filled table through a file on disk to the reader's
// entries. The reader follows one shared board: move the board first, then read the position, then
// look at the entries. Lookup relies on ascending keys, so lists and tables are sorted before they
// are written unless they are already in order.
std::vector<Rec> sortedByKey(std::vector<Rec> recs) {
    // Stable, so moves that share a key stay in the order they were listed and land in the file
    // that way.
    std::stable_sort(recs.begin(), recs.end(), [](const Rec& a, const Rec& b) { return a.key < b.key; });
    return recs;
}

// A BookFile over a board that tests move around.
struct Reader {
    std::unique_ptr<Board> board = position();
    // Initialised from *board, so board has to stay declared above it: members are built in
    // declaration order.
    BookFile file{*board};
    // Copies the new position into the existing Board. Replacing the pointer instead would destroy
    // the object that file was built on.
    void setPosition(const std::string& moves) { board->copyFrom(*position(moves)); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Codec

TEST(BookCodec, EloMassEncodesRoundedLogAndClamps) {
    EXPECT_EQ(encodeEloMass(0), 0);
    // The scale is 2400 + 70 * log2(mass): mass 1 gives 2400, and each doubling adds 70, so 2
    // gives 2470 and 0.5 gives 2330.
    EXPECT_EQ(encodeEloMass(1), 2400);
    EXPECT_EQ(encodeEloMass(2), 2470);
    EXPECT_EQ(encodeEloMass(0.5), 2330);
    // exp2 and log2 need not cancel exactly. A result a hair under 2410 must still round to 2410
    // and not be cut to 2409.
    EXPECT_EQ(encodeEloMass(std::exp2(10.0 / 70)), 2410);
    // A mass whose Elo would be negative is stored as 0, not wrapped.
    EXPECT_EQ(encodeEloMass(1e-30), 0);
    // log2(1e300) is about 997, which gives roughly 72160. That is more than 16 bits hold, so the
    // value stops at 65535.
    EXPECT_EQ(encodeEloMass(1e300), 65535);
    EXPECT_EQ(encodeEloMass(INFINITY), 65535);
    // NaN fails every ordered comparison, so a plain range clamp may let it through, and
    // converting it to an integer is undefined. It needs a fixed result, 0.
    EXPECT_EQ(encodeEloMass(NAN), 0);

    EXPECT_FLOAT_EQ(decodeEloMass(2400), 1.0f);
    EXPECT_FLOAT_EQ(decodeEloMass(2470), 2.0f);
    // Decoding does not treat 0 specially: it yields the tiny mass 2^(-2400/70), not a mass of 0.
    EXPECT_FLOAT_EQ(decodeEloMass(0), float(std::exp2(-2400.0 / 70)));
    // The exponent is (65535 - 2400) / 70, about 902, far past the range of a float, yet the
    // decoded mass has to stay finite.
    EXPECT_TRUE(std::isfinite(decodeEloMass(65535)));
}

// writeRecord against bytes laid out by hand, for each record layout.
TEST(BookCodec, WriteRecordMatchesTheLayoutOfEachFlagSet) {
    BookEntry e;
    e.setKey(0x0123456789ABCDEFull);
    // Bit 7 marks a black move. 0x88 squares leave that bit free: e7 is 0x64 and becomes 0xE4,
    // while the destination e5 stays 0x44.
    e.from = uint8_t(0x80 | square("e7"));
    e.to = uint8_t(square("e5"));
    e.wins = 7;
    e.draws = 300;
    // The largest value a 16-bit counter field holds, so the entry still fits one record.
    e.losses = 65535;
    e.eloMass = 2.0f;  // Elo 2470
    Rec r{0x0123456789ABCDEFull, "e7e5", true, 7, 300, 65535, 2470};
    // Bit 2 adds three 16-bit counters and bit 4 a 16-bit Elo to the 10 bytes of key and squares.
    // The sizes are therefore 10, 16, 12 and 18 bytes.
    for (int flags : {0, 2, 4, 6}) {
        SCOPED_TRACE(flags);
        FILE* f = tmpfile();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(writeRecord(e, f, flags), 1);
        EXPECT_EQ(readStream(f), recordBytes(r, flags));
        EXPECT_EQ(long(recordBytes(r, flags).size()), long(bookRecordSize(flags)));

        // Decodes the very bytes just compared with the hand-made ones. The rewind is needed
        // because writing and readStream have moved the stream position.
        rewind(f);
        BookEntry back;
        ASSERT_TRUE(readRecord(back, f, flags | BookReadKey));
        EXPECT_EQ(back.key(), e.key());
        EXPECT_EQ(back.from, e.from);
        EXPECT_EQ(back.to, e.to);
        // A field the layout does not store has to come back as 0 in a fresh entry, whatever the
        // written entry held.
        EXPECT_EQ(back.wins, (flags & 2) ? 7u : 0u);
        EXPECT_EQ(back.losses, (flags & 2) ? 65535u : 0u);
        EXPECT_FLOAT_EQ(back.eloMass, (flags & 4) ? 2.0f : 0.0f);
        EXPECT_FALSE(readRecord(back, f, flags | BookReadKey));  // end of file
        fclose(f);
    }
}

// Each part takes up to 65535 from every counter, and the largest counter decides how many parts
// there are. Here 70000 wins split into 65535, 4465 and 0, and the draws need a third record for
// their last game. Key, squares and Elo are repeated in each part.
TEST(BookCodec, LargeCountersAreSpreadOverRecordsAndEmptyEntriesWriteNothing) {
    BookEntry e;
    e.setKey(42);
    e.from = uint8_t(square("g1"));
    e.to = uint8_t(square("f3"));
    e.wins = 70000;
    e.draws = 131071;  // 65535 + 65535 + 1
    e.eloMass = 1.0f;
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(writeRecord(e, f, 6), 3);
    std::string expected = recordBytes({42, "g1f3", false, 65535, 65535, 0, 2400}, 6) +
                           recordBytes({42, "g1f3", false, 4465, 65535, 0, 2400}, 6) +
                           recordBytes({42, "g1f3", false, 0, 1, 0, 2400}, 6);
    EXPECT_EQ(readStream(f), expected);
    fclose(f);

    // Without counters the entry is one record.
    f = tmpfile();
    EXPECT_EQ(writeRecord(e, f, 4), 1);
    // 8 bytes of key, 2 of squares and 2 of Elo.
    EXPECT_EQ(readStream(f).size(), 12u);
    fclose(f);

    // Having a key is not enough to be written: with no move and no games the entry yields zero
    // records.
    BookEntry empty;
    empty.setKey(42);
    f = tmpfile();
    EXPECT_EQ(writeRecord(empty, f, 6), 0);
    EXPECT_EQ(readStream(f), "");
    fclose(f);
}

TEST(BookCodec, HeaderBytesAndHeaderlessDetection) {
    FILE* f = tmpfile();
    ASSERT_TRUE(writeHeader(headerForFlags(2), f));
    // Eight zero bytes, the magic, then one byte each for header size, version, record size and
    // flags. In a headerless book those first eight bytes are a key, which is how the two kinds
    // are told apart.
    EXPECT_EQ(readStream(f), headerBytes(16, 2, 16, 2));
    BookHeader h;
    EXPECT_TRUE(readHeader(h, f));
    EXPECT_EQ(h.headerSize, 16);
    EXPECT_EQ(h.version, 2);
    EXPECT_EQ(h.recordSize, 16);
    EXPECT_EQ(h.flags, 2);
    EXPECT_TRUE(h.magicOk);
    fclose(f);

    // A header size below 16 reads as 16.
    f = tmpfile();
    std::string bytes = headerBytes(3, 2, 18, 6);
    fwrite(bytes.data(), 1, bytes.size(), f);
    EXPECT_TRUE(readHeader(h, f));
    EXPECT_EQ(h.headerSize, 16);
    fclose(f);

    // Non-zero first bytes: headerless, the version 0, the layout kept.
    f = tmpfile();
    // Only the last of the first eight bytes is non-zero, and a well-formed header tail follows.
    // The leading bytes alone must decide, so the 18 and 6 in the tail are not picked up.
    bytes = std::string("\0\0\0\0\0\0\0\1", 8) + headerBytes(16, 2, 18, 6).substr(8);
    fwrite(bytes.data(), 1, bytes.size(), f);
    h = BookHeader();
    // Set to something other than 0 so that the 0 checked below can only come from readHeader.
    h.version = 7;
    EXPECT_FALSE(readHeader(h, f));
    EXPECT_EQ(h.version, 0);
    EXPECT_EQ(h.recordSize, 16);
    EXPECT_EQ(h.headerSize, 0);
    fclose(f);
}

// ---------------------------------------------------------------------------
// BookTable

TEST(BookTable, ResizeKeepsAtLeast1024SlotsAndNeverShrinks) {
    BookTable t;
    EXPECT_EQ(stdoutOf([&] { EXPECT_TRUE(t.resize(10)); }), "");
    EXPECT_EQ(t.capacity(), 1024u);
    // The arguments after the squares are the side (1 is black), the result (0 win, 1 draw, 2
    // loss) and the mass to add.
    ASSERT_TRUE(t.add(5, square("e2"), square("e4"), 0, 0, 1.0));
    EXPECT_EQ(stdoutOf([&] { EXPECT_TRUE(t.resize(4096)); }), "");
    // A smaller size is refused with a message and leaves capacity and contents as they were.
    EXPECT_EQ(stdoutOf([&] { EXPECT_FALSE(t.resize(2048)); }), "cannot resize 4096 to smaller size 2048!\n");
    EXPECT_EQ(t.capacity(), 4096u);
    EXPECT_EQ(t.used(), 1u);
    EXPECT_EQ(stdoutOf([&] { EXPECT_TRUE(t.resize(65536)); }), "+2Mb+\n");
    // The entry survived both moves.
    ASSERT_TRUE(t.add(5, square("e2"), square("e4"), 0, 1, 1.0));
    EXPECT_EQ(t.used(), 1u);
    // Key 5 is smaller than every capacity used here, so its home slot is 5 before and after each
    // move.
    const BookSlot& e = t.slot(5);
    EXPECT_EQ(e.wins, 1u);
    EXPECT_EQ(e.draws, 1u);
    EXPECT_DOUBLE_EQ(e.mass(), 2.0);
}

TEST(BookTable, AddIdentifiesMovesByKeyOriginAndDestination) {
    BookTable t;
    ASSERT_TRUE(t.resize(1024));
    // 7171 modulo 1024 is 3, the same home slot as the plain key 3 added below, so the two
    // collide.
    const uint64_t key = 1024 * 7 + 3;  // home slot 3
    ASSERT_TRUE(t.add(key, square("e7"), square("e5"), 1, 0, 1.5));
    ASSERT_TRUE(t.add(key, square("e7"), square("e5"), 1, 2, 0.5));
    ASSERT_TRUE(t.add(key, square("d7"), square("d5"), 1, 1, 1.0));  // same key, other move: probes on
    // Slots 3 and 4 are taken by the other key, so this entry lands in slot 5. Comparing only the
    // squares would wrongly merge it into slot 3.
    ASSERT_TRUE(t.add(3, square("e7"), square("e5"), 1, 1, 1.0));    // same home slot, other key
    EXPECT_EQ(t.used(), 3u);
    EXPECT_EQ(t.slot(3).key(), key);
    EXPECT_EQ(t.slot(3).from, 0x80 | square("e7"));
    EXPECT_EQ(t.slot(3).wins, 1u);
    EXPECT_EQ(t.slot(3).losses, 1u);
    EXPECT_DOUBLE_EQ(t.slot(3).mass(), 2.0);
    EXPECT_EQ(t.slot(4).to, square("d5"));
    EXPECT_EQ(t.slot(5).key(), 3u);
}

// A full table grows instead of probing forever.
TEST(BookTable, AddingToAFullTableGrowsIt) {
    BookTable t;
    ASSERT_TRUE(t.resize(1024));
    // 977 is odd, so the first 1024 keys all differ modulo 1024. The 1025th finds no slot left at
    // that size, and one doubling is enough. All share the same squares, so only the key tells
    // them apart.
    for (uint64_t k = 1; k <= 1025; ++k) ASSERT_TRUE(t.add(k * 977, 1, 2, 0, 0, 1.0)) << k;
    EXPECT_EQ(t.capacity(), 2048u);
    EXPECT_EQ(t.used(), 1025u);
    // Every entry is still counted once: adding again creates nothing new.
    for (uint64_t k = 1; k <= 1025; ++k) ASSERT_TRUE(t.add(k * 977, 1, 2, 0, 1, 1.0));
    EXPECT_EQ(t.used(), 1025u);
    uint32_t games = 0;
    for (uint32_t i = 0; i < t.capacity(); ++i) games += t.slot(i).games();
    // 1025 wins from the first round plus 1025 draws from the second.
    EXPECT_EQ(games, 2050u);
}

TEST(BookTable, SortPutsEmptySlotsFirstThenKeysAscendingAndGamesDescending) {
    BookTable t;
    ASSERT_TRUE(t.resize(1024));
    // big has its top bit set and would sort first if keys were compared as signed. small has the
    // larger low word but the smaller high word than 0x0000000200000000, so comparing low words
    // first would swap those two.
    const uint64_t big = 0xF000000000000001ull, small = 0x00000001FFFFFFFFull;
    t.add(big, 1, 2, 0, 0, 0);
    t.add(small, 3, 4, 0, 0, 0);
    t.add(small, 5, 6, 0, 0, 0);
    t.add(small, 5, 6, 0, 1, 0);
    t.add(0x0000000200000000ull, 7, 8, 0, 0, 0);
    t.sort();
    // Four distinct moves were added; the repeated 5-6 move shares one slot and has 2 games, which
    // puts it ahead of 3-4.
    uint32_t first = t.capacity() - 4;
    for (uint32_t i = 0; i < first; ++i) ASSERT_TRUE(t.slot(i).empty()) << i;
    EXPECT_EQ(t.slot(first).key(), small);
    EXPECT_EQ(t.slot(first).games(), 2u);
    EXPECT_EQ(t.slot(first + 1).key(), small);
    EXPECT_EQ(t.slot(first + 2).key(), 0x0000000200000000ull);  // high word compared first
    EXPECT_EQ(t.slot(first + 3).key(), big);
}

// ---------------------------------------------------------------------------
// Saving and reading back

class BookFiles : public ::testing::Test {
protected:
    ScratchDir dir;
    Reader r;
    std::string path(const char* name) { return dir / name; }
    std::string write(const char* name, const std::string& bytes) {
        writeFile(dir / name, bytes);
        return dir / name;
    }
    // Keeps what opening prints in lastOutput for the warning checks. Tests that open several
    // books reuse the same BookFile, so each open must also replace the state left by the one
    // before.
    bool open(const std::string& p) {
        bool ok = false;
        lastOutput = stdoutOf([&] { ok = r.file.open(p.c_str()); });
        return ok;
    }
    std::string lastOutput;
};

// A move with 70000 wins is saved as 65535 + 4465 and read back as one entry.
TEST_F(BookFiles, SplitCountersAreSummedBackIntoOneEntry) {
    BookTable t;
    ASSERT_TRUE(t.resize(1024));
    const uint64_t start = keyAfter(""), afterE4 = keyAfter("e2e4");
    for (int i = 0; i < 70000; ++i) t.add(start, square("e2"), square("e4"), 0, 0, 1.0);
    // A mass of 4 is two doublings, hence the Elo 2540 checked below.
    t.add(start, square("d2"), square("d4"), 0, 1, 4.0);
    t.add(afterE4, square("e7"), square("e5"), 1, 2, 1.0);
    // Saving follows table order, so sorting first gives the ascending keys lookup needs and puts
    // e4 with its 70000 games before d4.
    t.sort();
    std::string out = stdoutOf([&] { EXPECT_TRUE(t.save(path("b.tvk").c_str())); });
    EXPECT_EQ(out, "saving book to " + path("b.tvk") + "\nsaved 3 moves\n");
    // Three moves but four records, because e4 takes two: 16 + 4 * 18 = 88 bytes.
    EXPECT_EQ(std::filesystem::file_size(path("b.tvk")), 16u + 4 * 18);
    EXPECT_FALSE(std::filesystem::exists(path("b.tvk") + ".tmp"));

    ASSERT_TRUE(open(path("b.tvk")));
    EXPECT_EQ(r.file.recordCount(), 4u);
    EXPECT_EQ(r.file.headerSize(), 16);
    EXPECT_EQ(r.file.recordSize(), 18);
    EXPECT_EQ(r.file.flags(), 6);
    ASSERT_EQ(r.file.readPosition(), 2);
    const BookEntry& e4 = r.file.entry(0);
    EXPECT_EQ(e4.wins, 70000u);
    EXPECT_EQ(e4.from, square("e2"));
    EXPECT_EQ(e4.to, square("e4"));
    // Each part carries the whole move's Elo value; it is not counted twice.
    EXPECT_NEAR(e4.elo(), 2400 + 70 * std::log2(70000.0), 0.5);
    EXPECT_EQ(r.file.entry(1).draws, 1u);
    EXPECT_NEAR(r.file.entry(1).elo(), 2540, 0.01);

    r.setPosition("e2e4");
    ASSERT_EQ(r.file.readPosition(), 1);
    EXPECT_EQ(r.file.entry(0).from, 0x80 | square("e7"));
    EXPECT_EQ(r.file.entry(0).losses, 1u);
    r.setPosition("d2d4");
    // The move d4 is in the book, but no record has the key of the position after it.
    EXPECT_EQ(r.file.readPosition(), 0);
}

// Each record layout, written with hand-made headers, reads back with the
// right count, counters and Elo values.
TEST_F(BookFiles, EveryRecordLayoutReadsBack) {
    std::vector<Rec> recs = sortedByKey({
        {keyAfter(""), "e2e4", false, 10, 5, 3, 2500},
        {keyAfter(""), "g1f3", false, 4, 4, 4, 2450},
        {keyAfter("e2e4"), "c7c5", true, 9, 1, 0, 2600},
        {keyAfter("e2e4 c7c5"), "g1f3", false, 3, 0, 0, 0},
    });
    struct Layout {
        int flags, pad;
    };
    // With padding the record size in the header exceeds the known fields, for example 18 + 5 =
    // 23. The reader has to step by that size and skip the extra bytes; stepping by 18 would
    // misread the records after the first.
    for (Layout l : {Layout{0, 0}, {2, 0}, {4, 0}, {6, 0}, {6, 5}, {2, 1}}) {
        SCOPED_TRACE(testing::Message() << "flags " << l.flags << " pad " << l.pad);
        ASSERT_TRUE(open(write("x.tvk", bookBytes(recs, l.flags, true, l.pad))));
        EXPECT_EQ(r.file.recordSize(), bookRecordSize(l.flags) + l.pad);
        EXPECT_EQ(r.file.recordCount(), 4u);
        EXPECT_EQ(r.file.hasEloData(), (l.flags & 4) != 0);
        for (const Rec& want : recs) {
            EXPECT_TRUE(r.file.find(want.key));
        }
        // The previous layout left the board after e2e4 c7c5, so it has to go back to the start.
        r.setPosition("");
        ASSERT_EQ(r.file.readPosition(), 2);
        std::vector<Rec> startRecs;
        for (const Rec& x : recs)
            if (x.key == keyAfter("")) startRecs.push_back(x);
        for (int i = 0; i < 2; ++i) {
            const BookEntry& got = r.file.entry(i);
            const Rec& want = startRecs[i];
            EXPECT_EQ(got.to, square(want.move.c_str() + 2));
            EXPECT_EQ(got.wins, (l.flags & 2) ? want.wins : 0u);
            EXPECT_EQ(got.losses, (l.flags & 2) ? want.losses : 0u);
            if (l.flags & 4) {
                EXPECT_NEAR(got.elo(), want.elo, 0.01);
            } else {
                EXPECT_EQ(got.eloMass, 0.0f);
            }
        }
        r.setPosition("e2e4 c7c5");
        ASSERT_EQ(r.file.readPosition(), 1);
        // A stored Elo of 0 reads back as a mass whose Elo is 0.
        if (l.flags & 4) {
            EXPECT_NEAR(r.file.entry(0).elo(), 0, 0.01);
        }
    }
}

TEST_F(BookFiles, HeaderlessBooksUseSixteenByteRecordsFromOffsetZero) {
    std::vector<Rec> recs = sortedByKey({
        {keyAfter(""), "d2d4", false, 20, 10, 5},
        {keyAfter("d2d4"), "g8f6", true, 8, 2, 1},
        {keyAfter("d2d4 g8f6"), "c2c4", false, 6, 0, 0},
    });
    std::string bytes = bookBytes(recs, 2, false);
    // A precondition of the test: if the smallest key were 0, the file would look as if it began
    // with a header.
    ASSERT_NE(bytes.substr(0, 8), std::string(8, '\0'));
    // 3 * 16 + 3 = 51 bytes, which counts as three records; the odd tail is ignored.
    std::string headerless = write("plain.tvk", bytes + "xyz");  // a partial record at the end
    std::string headered = write("h.tvk", bookBytes(recs, 6));

    // Opened after a headered book, the headerless one still reads right.
    ASSERT_TRUE(open(headered));
    EXPECT_EQ(r.file.recordSize(), 18);
    ASSERT_TRUE(open(headerless));
    EXPECT_EQ(r.file.headerSize(), 0);
    EXPECT_EQ(r.file.version(), 0);
    EXPECT_EQ(r.file.recordSize(), 16);
    EXPECT_EQ(r.file.flags(), 2);
    EXPECT_EQ(r.file.recordCount(), 3u);
    EXPECT_FALSE(r.file.hasEloData());
    r.setPosition("d2d4");
    ASSERT_EQ(r.file.readPosition(), 1);
    EXPECT_EQ(r.file.entry(0).from, 0x80 | square("g8"));
    EXPECT_EQ(r.file.entry(0).games(), 11u);
    EXPECT_EQ(r.file.entry(0).eloMass, 0.0f);
}

// Binary search: books of 1, 2, 3 ... records answer every key they hold
// (the smallest and the largest too) and no key between them.
TEST_F(BookFiles, EveryKeyOfBooksOfManySizesIsFound) {
    for (int n : {1, 2, 3, 4, 5, 7, 8, 9, 31, 64, 100}) {
        SCOPED_TRACE(n);
        std::vector<Rec> recs;
        // High words are 2, 4, 6 and so on, and every low word is 7. Keys are thus ascending as
        // built, with a gap between neighbours.
        for (int i = 0; i < n; ++i) recs.push_back({0x100000000ull * (i + 1) * 2 + 7, "e2e4", false, 1, 0, 0});
        ASSERT_TRUE(open(write("n.tvk", bookBytes(recs, 2))));
        ASSERT_EQ(r.file.recordCount(), uint32_t(n));
        for (int i = 0; i < n; ++i) {
            EXPECT_TRUE(r.file.find(recs[i].key)) << i;
            // This probe differs from a stored key only in the low word. The next one has an odd
            // high word, so it falls in the gap below the key, or below the smallest key when i is
            // 0.
            EXPECT_FALSE(r.file.find(recs[i].key + 1)) << i;
            EXPECT_FALSE(r.file.find(recs[i].key - 0x100000000ull)) << i;
        }
        EXPECT_FALSE(r.file.find(0));
        EXPECT_FALSE(r.file.find(~0ull));
    }
    // An empty book matches nothing.
    ASSERT_TRUE(open(write("empty.tvk", headerBytes(16, 2, 18, 6))));
    EXPECT_EQ(r.file.recordCount(), 0u);
    EXPECT_FALSE(r.file.find(0));
    EXPECT_EQ(r.file.readPosition(), 0);
}

TEST_F(BookFiles, PositionsWithManyRecordsKeepTheirFirst32DistinctMoves) {
    // 40 distinct moves at the start position (by their squares; the reader
    // does not test legality), the first one split over two records.
    std::vector<Rec> recs;
    recs.push_back({keyAfter(""), "a2a3", false, 65535, 0, 0});
    recs.push_back({keyAfter(""), "a2a3", false, 100, 0, 0});
    // Origins run from b1 to h5 and all go to h8. At i = 8 the origin is a2 again, but the
    // destination keeps it distinct from a2a3.
    for (int i = 1; i < 40; ++i) {
        std::string m = {char('a' + i % 8), char('1' + i / 8), 'h', '8'};
        recs.push_back({keyAfter(""), m, false, uint32_t(i), 0, 0});
    }
    // The next key in order, which marks where the start position's run of records ends.
    recs.push_back({keyAfter("") + 1, "e2e4", false, 1, 0, 0});
    ASSERT_TRUE(open(write("many.tvk", bookBytes(recs, 2))));
    ASSERT_EQ(r.file.readPosition(), 32);
    // 65535 + 100: both parts are summed into one entry and use up one of the 32 places.
    EXPECT_EQ(r.file.entry(0).wins, 65635u);
    for (int i = 1; i < 32; ++i) {
        EXPECT_EQ(r.file.entry(i).wins, uint32_t(i));
        // The split move fills recs[0] and recs[1], so entry i comes from recs[i + 1].
        EXPECT_EQ(r.file.entry(i).from, square(recs[i + 1].move.c_str()));
    }
}

// Damaged files never crash: a header that cannot be read is refused, a
// truncated book ends its positions early.
TEST_F(BookFiles, DamagedHeadersAreRefused) {
    Rec rec{keyAfter(""), "e2e4", false, 5, 0, 0, 2500};
    // Flags 6 need 18 bytes and flags 2 need 16, so sizes 16 and 10 cannot hold their fields, and
    // size 0 gives no step from record to record. Twelve zero bytes announce a header that then
    // ends too early.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"record size 0", headerBytes(16, 2, 0, 6) + recordBytes(rec, 6)},
        {"record size below the flags' fields", headerBytes(16, 2, 16, 6) + recordBytes(rec, 6)},
        {"counters without room", headerBytes(16, 2, 10, 2) + recordBytes(rec, 2)},
        {"incomplete header", std::string(12, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(open(write("bad.tvk", c.bytes)));
        // A refused book leaves the reader closed and empty, so a later readPosition returns 0 and
        // does not work with half-read header values.
        EXPECT_FALSE(r.file.isOpen());
        EXPECT_EQ(r.file.recordCount(), 0u);
        EXPECT_EQ(r.file.readPosition(), 0);
        EXPECT_NE(lastOutput.find("damaged header"), std::string::npos) << lastOutput;
    }
    EXPECT_FALSE(open(path("missing.tvk")));
    EXPECT_FALSE(r.file.isOpen());
}

TEST_F(BookFiles, ForeignMagicOrNewerVersionWarnsButOpens) {
    Rec rec{keyAfter(""), "e2e4", false, 5, 0, 0};
    std::string records = recordBytes(rec, 2);
    ASSERT_TRUE(open(write("m.tvk", headerBytes(16, 2, 16, 2, "XYZ") + records)));
    EXPECT_NE(lastOutput.find("no TVK magic"), std::string::npos) << lastOutput;
    EXPECT_EQ(r.file.readPosition(), 1);
    ASSERT_TRUE(open(write("v.tvk", headerBytes(16, 3, 16, 2) + records)));
    EXPECT_NE(lastOutput.find("unknown book version 3"), std::string::npos) << lastOutput;
    EXPECT_EQ(r.file.readPosition(), 1);
    // The same records under an ordinary header print nothing, so the warnings above come from the
    // changed header bytes alone.
    ASSERT_TRUE(open(write("ok.tvk", headerBytes(16, 2, 16, 2) + records)));
    EXPECT_EQ(lastOutput, "");
}

TEST_F(BookFiles, TruncatedBooksStopAtTheLastWholeRecord) {
    std::vector<Rec> recs;
    for (int i = 0; i < 5; ++i) {
        std::string m = {char('a' + i), '2', char('a' + i), '3'};
        recs.push_back({keyAfter(""), m, false, uint32_t(i + 1), 0, 0});
    }
    std::string full = bookBytes(recs, 6);
    // A larger header size shifts the records.
    std::string shifted = headerBytes(24, 2, 18, 6) + std::string(8, '\x55') + full.substr(16);
    ASSERT_TRUE(open(write("s.tvk", shifted)));
    EXPECT_EQ(r.file.recordCount(), 5u);
    EXPECT_EQ(r.file.readPosition(), 5);

    // The cuts leave 4, 3, 1, 0 and 0 whole records, then two files shorter than a header. The
    // first is one byte short of five records, and 16 + 18 * 3 + 9 ends in the middle of the
    // fourth.
    for (size_t cut : {16u + 18 * 5 - 1, 16u + 18 * 3 + 9, 16u + 18 * 1, 16u + 7, 16u, 9u, 3u}) {
        SCOPED_TRACE(cut);
        bool ok = open(write("t.tvk", full.substr(0, cut)));
        uint32_t whole = cut >= 16 ? uint32_t((cut - 16) / 18) : 0;
        // From 8 to 15 bytes the zero key promises a header that cannot be read in full, so
        // opening fails. With 3 bytes there is not even a whole key, and the book opens with no
        // records.
        if (cut < 16 && cut >= 8) {
            EXPECT_FALSE(ok);  // the header itself is cut
            continue;
        }
        ASSERT_TRUE(ok);
        EXPECT_EQ(r.file.recordCount(), whole);
        EXPECT_EQ(r.file.readPosition(), int(whole));
    }
}

// ---------------------------------------------------------------------------
// Legacy keys

namespace {
// Combines the Zobrist numbers 8 to 11 picked by the bits of s with OR, not XOR. The value for 5
// therefore differs in general from the XOR of the values for 1 and 4, and has to be formed as a
// whole.
uint64_t legacyOr(int s) {
    uint64_t k = 0;
    for (int i = 0; i < 4; ++i)
        if (s & (1 << i)) k |= zobristAt(8 + i);
    return k;
}
// The key a legacy book holds for the position after the moves, given the
// XOR of the per-move parts.
uint64_t legacyKey(const std::string& moves, uint64_t perMove) {
    // XOR undoes itself, so this takes the current castling part out of the key and puts the
    // legacy one in. legacyOr(15) enters whatever rights are left; lost rights appear only through
    // perMove.
    auto b = position(moves);
    return bookKey(*b) ^ castleKey(b->castleRights) ^ legacyOr(15) ^ perMove;
}
}  // namespace

TEST_F(BookFiles, LegacyBooksAreDetectedAndLookedUpWithTheOldCastlingKeys) {
    for (int s = 0; s < 16; ++s) EXPECT_EQ(BookFile::legacyCastleKey(s), legacyOr(s)) << s;

    const uint64_t k1 = legacyKey("", 0);
    // Detection compares these two start keys, so they have to differ.
    ASSERT_NE(k1, keyAfter(""));
    const std::string rg1 = "g1f3 g8f6 h1g1";
    // The board looks as after rg1 but the key differs. The second h1g1 brings in part 4 again and
    // cancels the first, leaving the part 8 of h8g8. The legacy key thus depends on the moves
    // played, not just on the position and its rights.
    const std::string shuffle = "g1f3 g8f6 h1g1 h8g8 g1h1 g8h8 h1g1";
    std::vector<Rec> recs = sortedByKey({
        {k1, "g1f3", false, 5, 0, 0},
        {legacyKey(rg1, legacyOr(4)), "b8c6", true, 6, 0, 0},
        {legacyKey(shuffle, legacyOr(8)), "h8g8", true, 7, 0, 0},
        {legacyKey("e2e4 e7e5 e1e2", legacyOr(5)), "e8e7", true, 8, 0, 0},
    });
    ASSERT_TRUE(open(write("legacy.tvk", bookBytes(recs, 2))));
    EXPECT_TRUE(r.file.legacy());
    struct Case {
        std::string moves;
        uint32_t wins;
    } cases[] = {{"", 5}, {rg1, 6}, {shuffle, 7}, {"e2e4 e7e5 e1e2", 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moves);
        r.setPosition(c.moves);
        ASSERT_EQ(r.file.readPosition(), 1);
        EXPECT_EQ(r.file.entry(0).wins, c.wins);
    }

    // A book that holds the current start key is not legacy, even with K1 in it.
    recs.push_back({keyAfter(""), "e2e4", false, 1, 0, 0});
    ASSERT_TRUE(open(write("both.tvk", bookBytes(sortedByKey(recs), 2))));
    EXPECT_FALSE(r.file.legacy());
    r.setPosition(rg1);
    // Lookups in this book use the current keys, and its record for this position is stored under
    // the legacy one.
    EXPECT_EQ(r.file.readPosition(), 0);
}

// ---------------------------------------------------------------------------
// Failed writes

TEST_F(BookFiles, AFailedSaveReportsItAndLeavesTheTargetAlone) {
    BookTable t;
    // 65536 slots hold the 20000 entries without growing. The capture keeps the growth message out
    // of the test output.
    stdoutOf([&] { ASSERT_TRUE(t.resize(1 << 16)); });
    // Multiplying by an odd constant modulo 2^64 maps different k to different keys, so there are
    // exactly 20000 moves.
    for (uint64_t k = 1; k <= 20000; ++k) t.add(k * 0x9E3779B97F4A7C15ull, 1, 2, 0, 0, 1.0);
    t.sort();

    // The directory does not exist.
    std::string nowhere = dir / "no/such/dir/b.tvk";
    std::string out = stdoutOf([&] { EXPECT_FALSE(t.save(nowhere.c_str())); });
    // The message names the target the caller asked for, not the temporary file.
    EXPECT_EQ(out, "saving book to " + nowhere + "\ncould not open file: " + nowhere + "\n");

    // The disk fills up half-way: an existing book stays as it was.
    std::string target = write("old.tvk", "old book");
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    // The book needs 16 + 20000 * 18 = 360016 bytes, so writing breaks off part-way. Only the soft
    // limit is lowered, which lets the process raise it again afterwards.
    small.rlim_cur = 64 * 1024;
    // By default SIGXFSZ ends the process. With it ignored, the write past the limit returns an
    // error that save can report.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    out = stdoutOf([&] { EXPECT_FALSE(t.save(target.c_str())); });
    // Restored before the checks and the second save, which would otherwise run into the same
    // limit.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(out, "saving book to " + target + "\ncould not write file: " + target + "\n");
    EXPECT_EQ(readFile(target), "old book");
    // A failed save must remove its partial temporary file as well as keep the old book.
    EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));

    // With room, the save replaces it.
    out = stdoutOf([&] { EXPECT_TRUE(t.save(target.c_str())); });
    EXPECT_NE(out.find("saved 20000 moves"), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(target), 16u + 20000 * 18);
}

TEST_F(BookFiles, SequentialWalkReadsEveryRecordWithItsKey) {
    std::vector<Rec> recs;
    // Shifted by 40 bits, the index gives ascending keys that lie entirely in the high word. Side
    // and wins change with i, so a skipped or repeated record is noticed.
    for (int i = 0; i < 6; ++i) recs.push_back({uint64_t(i + 1) << 40, "e2e4", i % 2 == 1, uint32_t(i), 1, 0, 2400});
    // Three padding bytes make each record 21 bytes long, so the walk has to pass over them to
    // reach the next key.
    ASSERT_TRUE(open(write("w.tvk", bookBytes(recs, 6, true, 3))));
    // The walk needs a starting record; each nextRecord then moves on by one and fails after the
    // last.
    ASSERT_TRUE(r.file.seekRecord(0));
    BookEntry e;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(r.file.nextRecord(e)) << i;
        EXPECT_EQ(e.key(), recs[i].key);
        EXPECT_EQ(e.wins, uint32_t(i));
        EXPECT_EQ(e.from & 0x80, i % 2 ? 0x80 : 0);
    }
    EXPECT_FALSE(r.file.nextRecord(e));
}
