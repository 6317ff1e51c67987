#pragma once
// Retrograde analysis of the bitbases, their files, and the check of
// finished tables against the rules.
//
// Generation runs in groups by men and pawns (three men without pawns, three
// men with a pawn, four men without, with one, with two), since a capture
// removes a man and a promotion removes a pawn: every table of a group
// depends only on groups before it, so the tables of one group are computed
// on threads of their own. A five-men table is generated alone, on all
// threads, after the five-men tables it needs (promotions), and is written
// as soon as it is done, so that an interrupted run keeps it.
#include <cstdint>
#include <string>
#include <vector>

#include "egbb/lib/bitbase.h"

namespace bitbase {

// For tables done in order: for each table, the step of the last one that
// reads it (itself, or one whose moves lead to it); 0 for the others.
std::vector<size_t> lastUses(const std::vector<int>& order);

// Final values of every table (one Value per position), filled by generate()
// or by loading the files of a directory.
class TableSet {
public:
    TableSet();
    // Computes every table of three and four men with up to threads
    // threads; prints progress on standard output.
    void generate(int threads, bool verbose);
    // Computes and writes to dir the five-men tables ids and the five-men
    // tables they need, one at a time on threads threads, reading those
    // already in dir instead (the three- and four-men tables must be loaded
    // or generated first). Unless keep, a table leaves memory once no table
    // after it needs it. The tables in the order done, empty when a file
    // could not be written.
    std::vector<int> generateFiveMen(const std::string& dir, const std::vector<int>& ids, int threads,
                                     bool verbose, bool keep);
    // Frees every five-men table whose last use (see lastUses) is at or
    // before step k; three- and four-men tables stay.
    void releaseUsed(const std::vector<size_t>& lastUse, size_t k);
    // Reads five-men table id from dir unless it is in memory; false with a
    // message when it is missing or damaged.
    bool loadFiveMen(const std::string& dir, int id);
    // Writes DIR/<name>.tvb for every table of three and four men; false
    // with a message on failure.
    bool write(const std::string& dir) const;
    // Loads every three- and four-men table file of dir (packed) and its
    // distances; false names the first missing.
    bool load(const std::string& dir);
    // Checks every legal position of every three- and four-men table (or of
    // the tables ids, which must be in memory)
    // against its successors, values and distances; returns the number of
    // inconsistent positions (0: all sound).
    uint64_t verify(int threads, bool verbose, std::vector<int> ids = {}) const;

    // The value of a position as stored (locate() first), Draw for two kings.
    Value value(const Position& p) const;
    // Positions of every three- and four-men table (or of the tables ids).
    uint64_t totalPositions(const std::vector<int>& ids = {}) const;

private:
    // The values of a table, and its distances when it has them, from the
    // tables before it.
    void generateTable(int id, int threads);
    uint64_t verifyTable(int id, int threads) const;
    void report(int id, double seconds) const;
    static std::vector<uint8_t> packValues(const std::vector<uint8_t>& values);
    // The distance of a position as stored, NoDistance without one.
    uint8_t distance(const Position& p) const;

    std::vector<std::vector<uint8_t>> values;   // unpacked, while generating
    std::vector<std::vector<uint8_t>> packed;   // packed, once loaded
    std::vector<std::vector<uint8_t>> distances;  // one byte a position, or empty
    int deepestPlies = -1;  // of the last table generated
};

}  // namespace bitbase
