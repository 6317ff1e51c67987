#include "search/tt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "foundation/logger.h"

namespace {

// The low half picks the place in the table and the high half tells apart the positions that meet
// there. Keys with the same low word therefore collide on purpose, and low words that are
// different multiples of 4 fall into different buckets as long as they stay below the entry count.
constexpr uint64_t keyOf(uint32_t high, uint32_t low) { return uint64_t(high) << 32 | low; }

// xorshift64: the random operation sequences are the same on every run.
struct XorShift {
    uint64_t seed;
    uint64_t operator()() {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    }
};

// Keys that crowd a few buckets (low words under lowMask), with high words
// from a small set (under highMask) that includes 0, which an all-zero entry
// matches.
uint64_t crowdedKey(XorShift& next, uint32_t highMask, uint32_t lowMask) {
    uint64_t r = next();
    uint32_t high = (r & 7) == 0 ? 0 : uint32_t(r >> 40) & highMask;
    return keyOf(high, uint32_t(r >> 8) & lowMask);
}

// Sends the logger to a temporary file for the test's lifetime.
class LogCapture {
public:
    // The old sink is read before the new one is set. If no temporary file can be made, file_ is
    // null, setSink gets that null, and text() returns an empty string.
    LogCapture() : old_(Logger::sink()), file_(std::tmpfile()) { Logger::setSink(file_); }
    // The logger gets its old sink back before the file is closed, so it never holds a closed
    // stream.
    ~LogCapture() {
        Logger::setSink(old_);
        if (file_) std::fclose(file_);
    }
    // Returns what has been logged so far and may be called repeatedly. The flush brings buffered
    // lines into the file, and reading on to its end leaves the position where further log lines
    // can be appended.
    std::string text() {
        std::string s;
        if (!file_) return s;
        std::fflush(file_);
        std::rewind(file_);
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) s.append(buf, n);
        return s;
    }

private:
    FILE* old_;
    FILE* file_;
};

class TransTableTest : public ::testing::Test {
protected:
    LogCapture log;  // keeps the allocation lines out of the test output
    // Declared after log, so the constructor's lines already go to the capture, and the table is
    // destroyed before the old sink returns.
    TransTable tt{256};
    SearchStats stats{};

    void put(uint64_t key, Move move, int score, int depth, int bound, int side = 0) {
        tt.store(stats, key, side, move, score, depth, bound);
    }
    bool has(uint64_t key, int side = 0) {
        TtEntry e;
        return tt.probe(key, side, e);
    }
    // A miss is reported with its key but does not stop the test: the caller then gets a zeroed
    // entry to compare.
    TtEntry get(uint64_t key, int side = 0) {
        TtEntry e{};
        EXPECT_TRUE(tt.probe(key, side, e)) << std::hex << key;
        return e;
    }
};

// The loops make 3 * 13 * 9 = 351 entries. At four entries to a bucket they reach up to index
// 1400, well inside the 16384 entries of a 256 KB table, so no store has to displace another.
TEST_F(TransTableTest, StoreAndProbeKeepEveryFieldForEveryBound) {
    const int bounds[] = {BoundExact, BoundLower, BoundUpper};
    const int scores[] = {0, 1, -1, 2999, -2999, 3001, -3001, 29000, -29000, 29990, -29990, 30000, -30000};
    const int depths[] = {-8, -4, -1, 0, 1, 7, 60, 120, 1000};
    const Move move = makeMove(0x14, 0x34, 0, MoveDoublePush) | MoveCheck;
    uint32_t bucket = 0;
    for (int bound : bounds)
        for (int score : scores)
            for (int depth : depths) {
                // The multiplier is odd and bucket + 1 is not zero, so the high word is never zero
                // and cannot be matched by an empty entry.
                uint64_t key = keyOf(0x9E3779B9u * (bucket + 1), bucket * 4);  // one bucket each
                ++bucket;
                put(key, move, score, depth, bound);
                TtEntry e = get(key);
                SCOPED_TRACE(testing::Message() << "bound " << bound << " score " << score << " depth " << depth);
                EXPECT_EQ(e.move, move);
                EXPECT_EQ(e.score, score);
                EXPECT_EQ(e.depth, depth);
                EXPECT_EQ(e.bound, bound);
                EXPECT_EQ(e.generation, tt.generation());
            }
    EXPECT_EQ(stats.ttStores, uint64_t(bucket));
    EXPECT_EQ(stats.ttReplacements, 0u);
}

TEST_F(TransTableTest, MateScoresAreKeptRelativeToTheStoredPosition) {
    // A mate found three plies below a position is the same fact at every
    // ply the position is reached at.
    const int plies[] = {0, 1, 5, 40, 99};
    // Traced for a mate stored at ply 5: the score 30000 - 8 = 29992 goes into the table as 29997,
    // and a probe at ply 40 takes 40 off again, giving 29957 = 30000 - 43, a mate three plies
    // below ply 40.
    for (int storePly : plies)
        for (int sign : {1, -1}) {
            // Both signs use the same key. The second store has the same depth as the first and so
            // overwrites it.
            uint64_t key = keyOf(0xABCD0000u + storePly, 0x40u + uint32_t(storePly) * 4);
            int score = sign * (30000 - (storePly + 3));
            put(key, 0, scoreToTable(score, storePly), 10, BoundExact);
            for (int probePly : plies) {
                SCOPED_TRACE(testing::Message() << "stored at " << storePly << ", probed at " << probePly);
                EXPECT_EQ(scoreFromTable(get(key).score, probePly), sign * (30000 - (probePly + 3)));
            }
        }
    // Ordinary scores pass unchanged.
    EXPECT_EQ(scoreToTable(3000, 17), 3000);
    EXPECT_EQ(scoreFromTable(-3000, 17), -3000);
    // 3000 is the last ordinary score. From 3001 on a score counts as a mate and is moved away
    // from zero by the ply, in both directions: 3001 + 17 and -3001 - 17.
    EXPECT_EQ(scoreToTable(3001, 17), 3018);
    EXPECT_EQ(scoreToTable(-3001, 17), -3018);
}

TEST_F(TransTableTest, TheTwoSidesToMoveAreDifferentPositions) {
    uint64_t key = keyOf(0x12345678u, 0x100u);
    // The side to move is not part of the key but moves the index on by four entries, which is the
    // next bucket. The same key can therefore hold two independent entries, one for each side.
    EXPECT_EQ(tt.indexOf(key, 1), tt.indexOf(key, 0) + 4);
    put(key, 0x1234, 11, 3, BoundExact, 0);
    EXPECT_FALSE(has(key, 1));
    put(key, 0x4321, -11, 4, BoundLower, 1);
    EXPECT_EQ(get(key, 0).score, 11);
    EXPECT_EQ(get(key, 1).score, -11);
    // The index wraps within the table.
    EXPECT_EQ(tt.indexOf(keyOf(1, 0xFFFFFFFEu), 1), (size_t(0xFFFFFFFEu) + 4) & tt.mask());
}

// One old entry and one new result for the same position; replaces says which of the two must be
// found afterwards.
struct UpdateCase {
    const char* what;
    int oldBound, oldDepth, oldScore;
    int newBound, newDepth, newScore;
    bool replaces;
};

// The cases add up to this rule: a result at least as deep wins whatever its bound. A shallower
// one wins only if it tightens the bound already there, which means a higher lower bound over a
// lower bound, or a smaller upper or exact score over an upper bound. An exact entry never gives
// way to a shallower result.
TEST_F(TransTableTest, UpdateRulesForThePositionsOwnEntry) {
    const UpdateCase cases[] = {
        {"deeper or equal always wins", BoundExact, 5, 10, BoundUpper, 5, 90, true},
        {"deeper lower over exact", BoundExact, 5, 10, BoundLower, 6, -90, true},
        {"shallower never replaces exact", BoundExact, 8, 10, BoundExact, 7, 20, false},
        {"shallower lower never replaces exact", BoundExact, 8, 10, BoundLower, 2, 500, false},
        {"shallower higher lower over lower", BoundLower, 8, 10, BoundLower, 2, 11, true},
        {"shallower equal lower over lower", BoundLower, 8, 10, BoundLower, 2, 10, false},
        {"shallower exact over lower", BoundLower, 8, 10, BoundExact, 2, 50, false},
        {"shallower lower-scored upper over upper", BoundUpper, 8, 10, BoundUpper, 2, 9, true},
        {"shallower higher upper over upper", BoundUpper, 8, 10, BoundUpper, 2, 11, false},
        {"shallower lower-scored exact over upper", BoundUpper, 8, 10, BoundExact, 2, -5, true},
        {"shallower lower over upper", BoundUpper, 8, 10, BoundLower, 2, -5, false},
    };
    uint32_t n = 0;
    for (const UpdateCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh bucket for each case, so the first put finds an empty entry and only the second
        // one tests the rule.
        uint64_t key = keyOf(0x5000u + n, n * 4);
        ++n;
        Move oldMove = 0x1111, newMove = 0x2222;
        put(key, oldMove, c.oldScore, c.oldDepth, c.oldBound);
        // Read between the two puts, so that a second entry for the position would show up as one
        // more store.
        uint64_t updates = stats.ttUpdates, stores = stats.ttStores;
        put(key, newMove, c.newScore, c.newDepth, c.newBound);
        TtEntry e = get(key);
        EXPECT_EQ(stats.ttStores, stores);  // never a second entry for the position
        EXPECT_EQ(stats.ttUpdates, updates + (c.replaces ? 1 : 0));
        EXPECT_EQ(e.move, c.replaces ? newMove : oldMove);
        EXPECT_EQ(e.score, c.replaces ? c.newScore : c.oldScore);
        EXPECT_EQ(e.depth, c.replaces ? c.newDepth : c.oldDepth);
        EXPECT_EQ(e.bound, c.replaces ? c.newBound : c.oldBound);
    }
}

TEST_F(TransTableTest, VictimsAreOldGenerationsFirstThenTheShallowest) {
    const uint32_t low = 0x2000u;  // the bucket of every key below
    size_t home = tt.indexOf(low, 0);
    auto k = [&](uint32_t n) { return keyOf(0x7000u + n, low); };
    // Finds the slot of a key by reading the raw words. The XOR of an entry's four words gives
    // back the high half of its key; the OR leaves out an empty entry, whose XOR is zero as well.
    // Slots are counted from home, and home ^ j stays inside the bucket.
    auto slotOf = [&](uint64_t key) {
        for (size_t j = 0; j < 4; ++j) {
            std::atomic<uint32_t>* w = tt.wordsAt(home ^ j);
            if ((w[0] ^ w[1] ^ w[2] ^ w[3]) == uint32_t(key >> 32) && (w[0] | w[1] | w[2] | w[3])) return int(j);
        }
        return -1;
    };

    // Empty entries fill in bucket order.
    put(k(1), 0, 0, 30, BoundExact);
    put(k(2), 0, 0, 40, BoundExact);
    EXPECT_EQ(slotOf(k(1)), 0);
    EXPECT_EQ(slotOf(k(2)), 1);
    tt.newSearch();
    // These two are very shallow but belong to the new generation, while slots 0 and 1 hold depths
    // 30 and 40 from the generation before. Depth alone would pick slot 2 as the next victim.
    put(k(3), 0, 0, 1, BoundExact);
    put(k(4), 0, 0, 2, BoundExact);
    EXPECT_EQ(slotOf(k(3)), 2);
    EXPECT_EQ(slotOf(k(4)), 3);
    EXPECT_EQ(stats.ttReplacements, 0u);

    // The deep entries of the last search go first, shallowest of them first.
    put(k(5), 0, 0, 5, BoundExact);
    EXPECT_FALSE(has(k(1)));
    EXPECT_EQ(slotOf(k(5)), 0);
    put(k(6), 0, 0, 6, BoundExact);
    EXPECT_FALSE(has(k(2)));
    // Pushing out an entry of an older generation is not counted as a replacement; only the loss
    // of a current one is.
    EXPECT_EQ(stats.ttReplacements, 0u);

    // All current now: the shallowest goes, and that counts as a replacement.
    put(k(7), 0, 0, 3, BoundExact);
    // The slots held depths 5, 6, 1 and 2, so the entry of depth 1 in slot 2 had to go.
    EXPECT_FALSE(has(k(3)));
    EXPECT_EQ(slotOf(k(7)), 2);
    EXPECT_EQ(stats.ttReplacements, 1u);
    put(k(8), 0, 0, 3, BoundExact);  // k(4), depth 2, is the shallowest now
    EXPECT_FALSE(has(k(4)));
    EXPECT_EQ(slotOf(k(8)), 3);
    put(k(9), 0, 0, 9, BoundExact);  // k(7) and k(8) tie at depth 3: the earlier slot goes
    EXPECT_FALSE(has(k(7)));
    EXPECT_EQ(slotOf(k(9)), 2);
    // Nine different positions were stored, and the last three of them pushed out current entries.
    EXPECT_EQ(stats.ttStores, 9u);
    EXPECT_EQ(stats.ttReplacements, 3u);
    for (uint32_t n : {5u, 6u, 8u, 9u}) EXPECT_TRUE(has(k(n))) << n;

    // Seen from another entry of the same bucket the order starts there: an
    // empty bucket takes a position at its own index first.
    tt.clear();
    uint64_t other = keyOf(0x7777u, low ^ 2);
    put(other, 0, 0, 1, BoundExact);
    // slotOf still counts from home, so 2 is the index that other itself maps to.
    EXPECT_EQ(slotOf(other), 2);
}

TEST_F(TransTableTest, NegativeDepthsCompareAsSigned) {
    uint32_t low = 0x3000u;
    // The bucket is filled with depths 4, 4, -3 and 4 in one generation. Compared as unsigned
    // numbers, -3 would be the deepest of them and a different entry would be lost.
    for (uint32_t n = 0; n < 4; ++n) put(keyOf(0x100u + n, low), 0, 0, n == 2 ? -3 : 4, BoundUpper);
    put(keyOf(0x200u, low), 0, 0, 4, BoundUpper);
    EXPECT_FALSE(has(keyOf(0x102u, low)));  // the quiescence entry is the shallowest
}

// The key check covers all four words, so a change of one bit in any of them alters their XOR and
// the entry no longer matches. This is what lets a reader reject an entry that another thread has
// half written.
TEST_F(TransTableTest, AnEntryWithAnyWordChangedIsAMiss) {
    uint64_t key = keyOf(0xCAFEF00Du, 0x400u);
    // The first store finds the bucket empty and lands at the key's own index; later rounds have
    // equal depth and update it in place, so slot stays valid throughout.
    size_t slot = tt.indexOf(key, 0);
    for (int word = 0; word < 4; ++word)
        for (uint32_t flip : {1u, 0x10000u, 0x1000000u, 0x80000000u}) {
            put(key, makeMove(0x01, 0x22), 25, 6, BoundLower);
            ASSERT_TRUE(has(key));
            std::atomic<uint32_t>& w = tt.wordsAt(slot)[word];
            w.store(w.load() ^ flip);
            EXPECT_FALSE(has(key)) << "word " << word << " flip " << std::hex << flip;
            // The same XOR again restores the word, which shows that the miss came from this bit
            // alone.
            w.store(w.load() ^ flip);
            EXPECT_TRUE(has(key));
        }
}

TEST_F(TransTableTest, RemoveClearsOnlyThatPosition) {
    // a and b share a bucket and differ in the high word; c lies in the bucket after it.
    uint64_t a = keyOf(0xA1u, 0x800u), b = keyOf(0xB2u, 0x800u), c = keyOf(0xC3u, 0x804u);
    put(a, 1, 1, 1, BoundExact);
    put(b, 2, 2, 2, BoundExact);
    put(c, 3, 3, 3, BoundExact);
    tt.remove(a, 0);
    EXPECT_FALSE(has(a));
    EXPECT_TRUE(has(b));
    EXPECT_TRUE(has(c));
    size_t home = tt.indexOf(a, 0);
    for (int w = 0; w < 4; ++w) EXPECT_EQ(tt.wordsAt(home)[w].load(), 0u);
    tt.remove(keyOf(0xD4u, 0x800u), 0);  // not stored: nothing changes
    // With side 1 the key of b leads to the bucket where c lies, so this call must leave c as well
    // as b alone.
    tt.remove(b, 1);                     // the other side to move
    EXPECT_TRUE(has(b));
    // The freed entry is empty again and is the first victim.
    put(keyOf(0xE5u, 0x800u), 5, 5, 5, BoundExact);
    // The new entry took the place freed by a, so nothing current was lost.
    EXPECT_EQ(stats.ttReplacements, 0u);
    EXPECT_TRUE(has(b));
}

TEST_F(TransTableTest, ClearEmptiesTheTableAndStartsAtGenerationOne) {
    EXPECT_EQ(tt.generation(), 1);
    for (int i = 0; i < 300; ++i) tt.newSearch();
    // 1 + 300 = 301, which leaves 45 in 8 bits.
    EXPECT_EQ(tt.generation(), uint8_t(301));  // 8 bits, wrapping
    uint64_t key = keyOf(0x1234u, 0x10u);
    put(key, 1, 1, 1, BoundExact);
    tt.clear();
    EXPECT_EQ(tt.generation(), 1);
    EXPECT_FALSE(has(key));
    // The first search after a clear finds nothing current: every entry is a
    // victim before a current one.
    tt.newSearch();
    // A step of 997 samples 17 of the 16384 entries. Their words are still zero after newSearch,
    // so starting a search does not write to the entries.
    for (size_t i = 0; i < tt.entryCount(); i += 997)
        for (int w = 0; w < 4; ++w) ASSERT_EQ(tt.wordsAt(i)[w].load(), 0u);
}

// invalidate must leave a table that behaves exactly as a cleared one: the
// same probe results, the same victims and the same counters for any later
// sequence of stores, probes and removals (bench's node counts rest on it).
TEST_F(TransTableTest, InvalidateBehavesExactlyAsClear) {
    TransTable lazy{256};
    SearchStats lazyStats{};
    XorShift next{0x9E3779B97F4A7C15ull};
    // Keys crowd a few buckets so that replacement decides often.
    auto randomKey = [&] { return crowdedKey(next, 0x3F, 0x1C); };
    auto both = [&](auto&& op) {
        op(tt, stats);
        op(lazy, lazyStats);
    };
    auto randomOps = [&](int count, bool compare) {
        for (int n = 0; n < count; ++n) {
            uint64_t r = next(), key = randomKey();
            int side = int(r & 1);
            switch ((r >> 1) % 8) {
                case 0: both([&](TransTable& t, SearchStats&) { t.remove(key, side); }); break;
                case 1:
                    if ((r >> 4) % 16 == 0) both([&](TransTable& t, SearchStats&) { t.newSearch(); });
                    break;
                case 2:
                case 3: {
                    TtEntry a{}, b{};
                    bool foundA = tt.probe(key, side, a), foundB = lazy.probe(key, side, b);
                    if (!compare) break;
                    ASSERT_EQ(foundA, foundB) << n;
                    if (foundA) {
                        ASSERT_EQ(a.move, b.move);
                        ASSERT_EQ(a.score, b.score);
                        ASSERT_EQ(a.depth, b.depth);
                        ASSERT_EQ(a.generation, b.generation);
                        ASSERT_EQ(a.bound, b.bound);
                    }
                    break;
                }
                default: {
                    Move move = Move(r >> 20) & 0x7777;
                    int score = int((r >> 32) % 2001) - 1000, depth = int((r >> 44) % 24) - 4;
                    int bound = 1 + int((r >> 50) % 3);
                    both([&](TransTable& t, SearchStats& st) { t.store(st, key, side, move, score, depth, bound); });
                }
            }
            if (compare) {
                ASSERT_EQ(stats.ttStores, lazyStats.ttStores) << n;
                ASSERT_EQ(stats.ttUpdates, lazyStats.ttUpdates) << n;
                ASSERT_EQ(stats.ttReplacements, lazyStats.ttReplacements) << n;
            }
        }
    };
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        randomOps(3000, round > 0);
        tt.clear();
        lazy.invalidate();
        EXPECT_EQ(lazy.generation(), tt.generation());
        TtEntry e;
        for (int k = 0; k < 64; ++k) {
            uint64_t key = randomKey();
            EXPECT_EQ(has(key), lazy.probe(key, 0, e));
        }
    }
    // A removal of a lazily emptied position leaves it empty too.
    randomOps(3000, true);
}

// The table's rules written as plainly as they can be: an empty entry is an
// all-zero one (so it belongs to a key whose high word is 0), the bucket is
// looked at from the position's own index i as i, i^1, i^2, i^3.
class PlainTable {
public:
    struct Entry {
        uint32_t keyHigh = 0;
        Move move = 0;
        int score = 0, depth = 0, generation = 0, bound = 0;
    };
    explicit PlainTable(const TransTable& shape) : shape_(shape), entries_(shape.entryCount()) {}

    void clear() {
        std::fill(entries_.begin(), entries_.end(), Entry{});
        generation_ = 1;
    }
    void newSearch() { generation_ = (generation_ + 1) & 0xFF; }
    const Entry* find(uint64_t key, int side) const {
        size_t i = shape_.indexOf(key, side);
        for (size_t k = 0; k < 4; ++k)
            if (entries_[i ^ k].keyHigh == uint32_t(key >> 32)) return &entries_[i ^ k];
        return nullptr;
    }
    void remove(uint64_t key, int side) {
        size_t i = shape_.indexOf(key, side);
        for (size_t k = 0; k < 4; ++k)
            if (entries_[i ^ k].keyHigh == uint32_t(key >> 32)) entries_[i ^ k] = Entry{};
    }
    void store(SearchStats& stats, uint64_t key, int side, Move move, int score, int depth, int bound) {
        const Entry fresh{uint32_t(key >> 32), move, score, depth, generation_, bound};
        size_t i = shape_.indexOf(key, side);
        if (Entry* own = const_cast<Entry*>(find(key, side))) {
            bool replaces = depth >= own->depth;
            if (!replaces && own->bound == BoundLower) replaces = bound == BoundLower && score > own->score;
            if (!replaces && own->bound == BoundUpper) replaces = bound != BoundLower && score < own->score;
            if (!replaces && own->bound == 0) replaces = bound != BoundLower;
            if (replaces) {
                *own = fresh;
                ++stats.ttUpdates;
            }
            return;
        }
        auto value = [&](const Entry& e) { return e.depth - (e.generation == generation_ ? 0 : 8192); };
        size_t victim = i;
        for (size_t k = 1; k < 4; ++k)
            if (value(entries_[i ^ k]) < value(entries_[victim])) victim = i ^ k;
        ++stats.ttStores;
        if (entries_[victim].generation == generation_) ++stats.ttReplacements;
        entries_[victim] = fresh;
    }

private:
    const TransTable& shape_;
    std::vector<Entry> entries_;
    int generation_ = 1;
};

TEST_F(TransTableTest, AgreesWithThePlainRulesOverRandomOperations) {
    PlainTable plain(tt);
    SearchStats plainStats{};
    XorShift next{0x2545F4914F6CDD1Dull};
    // A few buckets entered at each of their four entries.
    auto randomKey = [&] { return crowdedKey(next, 0x1F, 0x0F); };
    for (int n = 0; n < 40000; ++n) {
        uint64_t r = next(), key = randomKey();
        int side = int(r & 1);
        SCOPED_TRACE(testing::Message() << "operation " << n << " key " << std::hex << key << " side " << side);
        switch ((r >> 1) % 16) {
            case 0: tt.remove(key, side), plain.remove(key, side); break;
            case 1:
                if ((r >> 8) % 8 == 0) tt.newSearch(), plain.newSearch();
                break;
            case 2:
                // Emptied both ways: the entries of earlier epochs must read as zeros.
                if ((r >> 8) % 64 == 0) ((r >> 14) & 1 ? tt.clear() : tt.invalidate()), plain.clear();
                break;
            case 3:
            case 4:
            case 5:
            case 6:
            case 7: {
                TtEntry e{};
                const PlainTable::Entry* expected = plain.find(key, side);
                ASSERT_EQ(tt.probe(key, side, e), expected != nullptr);
                if (!expected) break;
                ASSERT_EQ(e.move, expected->move);
                ASSERT_EQ(e.score, expected->score);
                ASSERT_EQ(e.depth, expected->depth);
                ASSERT_EQ(e.generation, expected->generation);
                ASSERT_EQ(e.bound, expected->bound);
                break;
            }
            default: {
                Move move = Move(r >> 20) & 0x7777;
                int score = int((r >> 32) % 61) - 30, depth = int((r >> 44) % 12) - 4;
                int bound = 1 + int((r >> 50) % 3);
                tt.store(stats, key, side, move, score, depth, bound);
                plain.store(plainStats, key, side, move, score, depth, bound);
            }
        }
        ASSERT_EQ(stats.ttStores, plainStats.ttStores);
        ASSERT_EQ(stats.ttUpdates, plainStats.ttUpdates);
        ASSERT_EQ(stats.ttReplacements, plainStats.ttReplacements);
    }
    EXPECT_GT(stats.ttReplacements, 1000u);  // the buckets overflowed often
    EXPECT_GT(stats.ttUpdates, 1000u);
}

TEST_F(TransTableTest, InvalidateZeroesTheWordsWhenTheEpochWraps) {
    // early is written in epoch 0 and late in epoch 65535, the first and last values before the
    // counter wraps.
    const uint64_t early = keyOf(0x11u, 0x40u), late = keyOf(0x22u, 0x80u);
    put(early, 1, 1, 1, BoundExact);
    // 65535 calls, one short of the wrap.
    for (int n = 1; n < 65536; ++n) tt.invalidate();
    EXPECT_EQ(tt.epoch(), 65535);
    EXPECT_FALSE(has(early));
    put(late, 2, 2, 2, BoundExact);
    EXPECT_TRUE(has(late));
    tt.invalidate();  // the epoch returns to 0, the epoch of early's words
    EXPECT_EQ(tt.epoch(), 0);
    EXPECT_EQ(tt.generation(), 1);
    // The words of early carry epoch 0, which is current again. Unless the wrap had zeroed them,
    // this old entry would come back to life.
    EXPECT_FALSE(has(early));
    EXPECT_FALSE(has(late));
    for (size_t i = 0; i < tt.entryCount(); i += 97)
        for (int w = 0; w < 4; ++w) ASSERT_EQ(tt.wordsAt(i)[w].load(), 0u);
}

// The result is the largest power of two not above the request, held between 256 KB and 4194304
// KB: 3000 gives 2048 and 65535 gives 32768. The upper limit has to apply before kilobytes become
// bytes, since SIZE_MAX * 1024 does not fit in a size_t.
TEST(TransTableSize, RequestsRoundDownToAPowerOfTwoOfAtLeast256Kb) {
    const struct {
        size_t kb, expectKb;
    } cases[] = {
        {0, 256},         {1, 256},         {2, 256},         {100, 256},         {256, 256},
        {257, 256},       {511, 256},       {512, 512},       {3000, 2048},       {65536, 65536},
        {65535, 32768},   {2097152, 2097152},                 {4194303, 2097152}, {4194304, 4194304},
        {4194305, 4194304}, {size_t(1) << 40, 4194304},       {SIZE_MAX, 4194304},
    };
    for (const auto& c : cases) EXPECT_EQ(TransTable::sizeFor(c.kb), c.expectKb * 1024) << c.kb;
    EXPECT_EQ(TransTable::sizeFor(4194304), size_t(4294967296ull));  // 4096 MB, no 32-bit wrap
}

// An allocator that fails a given number of times, then succeeds, counting
// what it hands out and gets back.
struct FailingAllocator {
    // Counts down to zero while positive; a negative value is never changed and makes every
    // request fail.
    static inline int failuresLeft = 0;
    static inline int allocated = 0, freed = 0;
    // Holds the refused requests as well, while allocated counts only those passed on to malloc.
    static inline std::vector<size_t> requests;
    static void* allocate(size_t n) {
        requests.push_back(n);
        if (failuresLeft != 0) {
            if (failuresLeft > 0) --failuresLeft;
            return nullptr;
        }
        ++allocated;
        return std::malloc(n);
    }
    static void release(void* p) {
        ++freed;
        std::free(p);
    }
};

class TransTableAllocation : public ::testing::Test {
protected:
    // The counters and the hooks are static and outlive a test, so they are reset here before the
    // hooks are put in place.
    void SetUp() override {
        FailingAllocator::failuresLeft = 0;
        FailingAllocator::allocated = FailingAllocator::freed = 0;
        FailingAllocator::requests.clear();
        TransTable::allocator = FailingAllocator::allocate;
        TransTable::deallocator = FailingAllocator::release;
    }
    // The tests build their tables inside the test body, so those are gone by now and their blocks
    // went back through the release that matches their allocate.
    void TearDown() override {
        TransTable::allocator = TransTable::defaultAllocate;
        TransTable::deallocator = TransTable::defaultFree;
    }
};

TEST_F(TransTableAllocation, ResizeSizesAlignsAndLogs) {
    LogCapture log;
    {
        // 3000 KB rounds down to 2048 KB, which at 16 bytes an entry makes 131072 entries. The log
        // below prints that count in hexadecimal, as 20000.
        TransTable tt(3000);
        EXPECT_EQ(tt.entryCount(), 131072u);
        EXPECT_EQ(tt.mask(), 131071u);
        EXPECT_EQ(tt.kilobytes(), 2048u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(tt.wordsAt(0)) % 128, 0u);
        // The 128 bytes on top of the table leave room to move its start up to the next multiple
        // of 128.
        EXPECT_EQ(FailingAllocator::requests.back(), 2048u * 1024 + 128);
        std::string text = log.text();
        EXPECT_NE(text.find("tt.kb     =2048\ntt.entries=20000\ntt.addr   =0x"), std::string::npos) << text;

        // Same size: nothing happens, the contents stay.
        SearchStats stats{};
        tt.store(stats, keyOf(5, 6), 0, 7, 8, 9, BoundExact);
        // 2500 also rounds to 2048 KB. resize compares the rounded sizes, returns false and keeps
        // both block and entries.
        EXPECT_FALSE(tt.resize(2500));
        TtEntry e;
        EXPECT_TRUE(tt.probe(keyOf(5, 6), 0, e));
        EXPECT_EQ(FailingAllocator::allocated, 1);

        // A real change of size takes a new block, gives the old one back and starts empty at
        // generation 1.
        EXPECT_TRUE(tt.resize(1));
        EXPECT_EQ(tt.kilobytes(), 256u);
        EXPECT_EQ(tt.generation(), 1);
        EXPECT_FALSE(tt.probe(keyOf(5, 6), 0, e));
        EXPECT_EQ(FailingAllocator::freed, 1);
        EXPECT_FALSE(tt.resize(100));
    }
    // The inner block has ended, so the destructor has returned the second table block too.
    EXPECT_EQ(FailingAllocator::freed, FailingAllocator::allocated);
}

TEST_F(TransTableAllocation, FailedAllocationsHalveTheSize) {
    LogCapture log;
    // The requests are 1024 KB and 512 KB, each with the 128 extra bytes, which gives the 1048704
    // and 524416 in the log; the third, for 256 KB, succeeds.
    FailingAllocator::failuresLeft = 2;
    TransTable tt(1024);
    EXPECT_EQ(tt.kilobytes(), 256u);
    EXPECT_EQ(tt.entryCount(), 256u * 1024 / 16);
    // The mask must follow the size that was really obtained; one left over from 1024 KB would
    // index past the end of the block.
    EXPECT_EQ(tt.mask(), tt.entryCount() - 1);
    std::string text = log.text();
    EXPECT_EQ(text.find("tt: malloc(1048704) failed, retrying...\n"
                        "tt: malloc(524416) failed, retrying...\n"
                        "tt.kb     =256\n"),
              0u)
        << text;
    SearchStats stats{};
    tt.store(stats, keyOf(1, 2), 1, 3, 4, 5, BoundLower);
    TtEntry e;
    EXPECT_TRUE(tt.probe(keyOf(1, 2), 1, e));

    // Asking again for the size that failed tries again.
    EXPECT_TRUE(tt.resize(1024));
    // The planned failures are used up, so the full size is granted this time.
    EXPECT_EQ(tt.kilobytes(), 1024u);
}

TEST_F(TransTableAllocation, TheHalvingGoesDownTo64Bytes) {
    LogCapture log;
    FailingAllocator::failuresLeft = 12;  // 256 KB halved 12 times is 64 bytes
    TransTable tt(256);
    EXPECT_EQ(tt.sizeBytes(), 64u);
    EXPECT_EQ(tt.entryCount(), 4u);  // one bucket still works
    SearchStats stats{};
    // Six positions compete for the only four entries. The first four fill them, then the fifth
    // pushes out depth 0 and the sixth depth 1, so the last one stored must be found.
    for (uint32_t n = 0; n < 6; ++n) tt.store(stats, keyOf(n + 1, n), 0, n, int(n), int(n), BoundExact);
    TtEntry e;
    EXPECT_TRUE(tt.probe(keyOf(6, 5), 0, e));
    EXPECT_EQ(e.depth, 5);
    // 64 bytes are less than a kilobyte, and the whole-number division prints 0.
    EXPECT_NE(log.text().find("tt.kb     =0\n"), std::string::npos);
}

TEST_F(TransTableAllocation, NoMemoryAtAllAborts) {
    // In this style the child process runs the test binary again up to the death test, so SetUp
    // installs the failing hooks there as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            FailingAllocator::failuresLeft = -1;  // always
            TransTable tt(256);
        },
        "FATAL: failed to malloc Tt!");
}

// Captures stored from another move order may name another piece of the same
// kind; probe puts in the piece that is there now, or drops the move when the
// piece there is of another kind (the score and bound are still good).
TEST(TransTableProbe, FixesTheCapturedPieceFromTheBoard) {
    LogCapture log;
    TransTable tt(256);
    SearchStats stats{};
    Board b;
    ASSERT_EQ(setFen(b, "4k3/8/2n5/2ppP3/4P3/8/8/4K3 w - d6 0 1"), 1);
    // The high hex digit is the rank and the low one the file, both counted from zero: c5 is rank
    // 4, file 2.
    const int c5 = 0x42, d5 = 0x43, c6 = 0x52, d6 = 0x53, e4 = 0x34, e5 = 0x44, e6 = 0x54, e3 = 0x24;
    // at() gives a value for the individual piece: the two black pawns differ in it, though
    // kindFlags is the same for both.
    const int pawnD5 = b.at(d5), pawnC5 = b.at(c5), knightC6 = b.at(c6);
    ASSERT_NE(pawnD5, pawnC5);
    ASSERT_EQ(kindFlags(pawnD5), kindFlags(pawnC5));
    // The move goes to d5 but names the pawn of c5. The probe must put in the pawn of d5 and keep
    // the check flag.
    const Move capture = makeMove(e4, d5, pawnC5) | MoveCheck;
    // In an en passant capture the pawn taken stands on d5 and not on the target d6, so the probe
    // has to look behind the target square.
    const Move ep = makeMove(e5, d6, pawnC5, MoveEnPassant);
    const struct {
        const char* what;
        Move stored, expected;
    } cases[] = {
        {"same pawn", makeMove(e4, d5, pawnD5), makeMove(e4, d5, pawnD5)},
        {"other pawn of that side", capture, makeMove(e4, d5, pawnD5) | MoveCheck},
        {"en passant, pawn behind the target", ep, makeMove(e5, d6, pawnD5, MoveEnPassant)},
        {"a knight there now", makeMove(e4, d5, knightC6), 0},
        {"nothing there now", makeMove(e5, e6, pawnD5), 0},
        {"not a capture", makeMove(e4, e3), makeMove(e4, e3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tt.store(stats, b, c.stored, 123, 7, BoundLower);
        TtEntry e{};
        ASSERT_TRUE(tt.probe(b, e));
        EXPECT_EQ(e.move, c.expected);
        // Score, depth and bound are checked in every case, also where the move has been dropped
        // to 0.
        EXPECT_EQ(e.score, 123);
        EXPECT_EQ(e.depth, 7);
        EXPECT_EQ(e.bound, BoundLower);
        tt.remove(b);
        EXPECT_FALSE(tt.probe(b, e));
    }
}

// Entries whose every field is a function of the key: any entry a probe
// accepts must still agree with its key, however the stores of two threads
// interleave with it.
struct Derived {
    Move move;
    int score, depth, bound;
};
// Each step can be undone, so different inputs give different results. Zero maps to itself, which
// is why the callers start from values above zero.
uint64_t mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}
// Takes the fields from separate bits of the hash: a move with bits 16 to 23 cleared, a score from
// -16384 to 16383, a depth from -4 to 59 and a bound from 1 to 3.
Derived derive(uint64_t key) {
    uint64_t h = mix(key);
    return {Move(h) & MoveNormalMask & ~Move(0xFF0000), int(int16_t(h >> 32)) / 2, int((h >> 48) % 64) - 4,
            1 + int((h >> 56) % 3)};
}

TEST(TransTableThreads, ConcurrentStoresAndProbesNeverMixEntries) {
    LogCapture log;
    TransTable tt(256);
    // 256 positions crowded into 8 buckets (two sides each), so the threads
    // keep overwriting the same entries under each other's probes.
    std::vector<uint64_t> keys;
    // 32 positions share each low word, far more than the four entries of a bucket.
    for (uint32_t n = 0; n < 256; ++n) keys.push_back(keyOf(uint32_t(mix(n + 1)), (n % 8) * 4));

    std::atomic<uint64_t> hits{0}, misses{0}, wrong{0};
    // Each thread counts in its own variables and adds them to the shared totals once at the end,
    // so the threads contend for the table and not for the counters.
    auto work = [&](uint64_t seed) {
        SearchStats stats{};
        uint64_t r = seed, localHits = 0, localMisses = 0, localWrong = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
        while (std::chrono::steady_clock::now() < deadline) {
            for (int i = 0; i < 1024; ++i) {
                r = mix(r);
                uint64_t key = keys[r % keys.size()];
                int side = int((r >> 20) & 1);
                // The side goes into the derivation, so an entry returned for the wrong side would
                // be seen as wrong too.
                Derived d = derive(key ^ uint64_t(side));
                if ((r >> 24) & 1) {
                    tt.prefetch(key, side);
                    tt.store(stats, key, side, d.move, d.score, d.depth, d.bound);
                } else {
                    TtEntry e;
                    if (tt.probe(key, side, e)) {
                        ++localHits;
                        // newSearch is never called here, so the generation has to be 1. An entry
                        // mixed from two stores should fail the key check and count as a miss; if
                        // it passes, its fields disagree with the key and it is counted here.
                        if (e.move != d.move || e.score != d.score || e.depth != d.depth || e.bound != d.bound ||
                            e.generation != 1)
                            ++localWrong;
                    } else {
                        ++localMisses;
                    }
                }
            }
        }
        hits += localHits;
        misses += localMisses;
        wrong += localWrong;
    };
    std::thread a(work, 1), b(work, 2);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0u);
    EXPECT_GT(hits.load(), 0u);
    EXPECT_GT(misses.load(), 0u);  // the buckets are overfull, so the test exercises replacement
}

}  // namespace
