#pragma once
// Building an opening book from PGN games.
//
// Each game of a PGN file is filtered on its result, length and ratings,
// replayed on the builder's own Board, and every (position, move) pair of its
// first maxply plies is counted in a BookTable with the game's result and an
// Elo credit from the players' ratings. The table is then filtered per move
// (games, move Elo, score), sorted, trimmed per position to the moves that
// make up the keeppct share of its games, and saved (through a temporary
// file, so a failed build leaves an existing book whole). Every stage prints
// its report on standard output.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "book/bookfile.h"
#include "book/runs.h"

class Board;
class IniFile;
struct PgnGame;

// The "book.build." keys; an absent or empty key keeps its default.
struct BookBuildSettings {
    std::string file;  // "book.build.file": the book written when none is named
    int minElo = 2300;       // one player must have it; 0: no rating test
    int maxEloDelta = 120;   // 0: no limit
    int minPly = 32;
    int maxPly = 50;
    int minGames = 4;
    int minQuality = 2700;   // lowest move Elo
    int minScoreWPct = 49;   // percent
    int minScoreBPct = 39;
    int keepPct = 98;
    // "book.build.memorymb": the largest the builder's table grows to; past
    // it, the table is spilled to temporary files as sorted runs and merged
    // at the end (the same book, in bounded memory).
    int memoryMb = 64;
    // The table's share of it in bytes (0: all of memoryMb): each thread of a
    // parallel read gets its part.
    uint64_t tableBytes = 0;
    // "book.build.threads": threads reading, replaying and counting the games
    // (default: the processors; 1 reads the file on the calling thread). The
    // book and the report do not depend on it.
    int threads = 1;
    // Games in one part of a parallel read (not an ini key; tests make it small).
    int partGames = 1000;

    void read(const IniFile& ini);
    double minScoreW() const { return minScoreWPct / 100.0; }
    double minScoreB() const { return minScoreBPct / 100.0; }
    double keep() const { return keepPct / 100.0; }
};

constexpr int MaxBuildThreads = 64;

struct BookBuildCounters {
    int errors = 0, tooShort = 0, belowElo = 0, aboveEloDelta = 0, noResult = 0, used = 0;
    int movesEntered = 0;
    int removedGames = 0, removedElo = 0, removedScore = 0, removedKeep = 0;
};

class BookBuilder {
public:
    explicit BookBuilder(const BookBuildSettings& settings);
    ~BookBuilder();
    BookBuilder(const BookBuilder&) = delete;
    BookBuilder& operator=(const BookBuilder&) = delete;

    // Enters one game; false marks a game with an error (reported here). The
    // table grows before it fills; when it cannot, tableFull() turns true and
    // the game's remaining moves are left out.
    bool addGame(const PgnGame& game);
    // The filters, the sort and the keep pass with their reports, then the
    // book saved to bookPath; false with "-->no games left!" when no game was
    // used, or with its message when the book cannot be written.
    bool finish(int gamesRead, const char* bookPath);
    // Grows the table when it has reached its growth mark, or spills it as a
    // run when it is at its largest (or cannot grow); false (with the "ABORT"
    // line) when neither works.
    bool growIfNeeded();

    // Where the per-game messages go (standard output by default).
    void setOutput(FILE* out) { out_ = out; }
    // Takes over the counts, runs and table of a builder that counted part of
    // the games (its table is merged in place: it must outlive finish()).
    void absorb(BookBuilder& part);
    // Sorts the table for absorb(), on the part's own thread.
    void sortForMerge();

    bool tableFull() const { return tableFull_; }
    // True once a table that could neither grow nor be spilled lost moves:
    // the build must not write a book.
    bool failed() const { return failed_; }
    const BookBuildCounters& counters() const { return counters_; }
    const BookBuildSettings& settings() const { return settings_; }
    // False when no move was entered.
    bool anyMoves() const { return table_.used() > 0 || runs_.count() > 0; }
    int spilledRuns() const { return runs_.count(); }

private:
    // Which filter removes the entry (0: none; else the counter bumped).
    int removedBy(const BookEntry& e) const;
    void filterMoves();
    int countPositions() const;
    void keepPass();
    bool finishFromRuns(const char* bookPath);
    struct RangeResult;
    void mergeRange(BookRuns::Merge& merge, FILE* out, RangeResult& result) const;
    void printFilterReport(int distinct, int entries) const;
    void printPositionReport(int positions, int entries) const;
    void printKeepReport(int positions, int entries) const;

    BookBuildSettings settings_;
    BookBuildCounters counters_;
    BookTable table_;
    BookRuns runs_;
    std::unique_ptr<Board> board_;
    uint32_t growthMark_ = 0;
    uint32_t slotLimit_ = 1024;  // the table's largest capacity
    bool tableFull_ = false;
    bool failed_ = false;
    bool sortedForMerge_ = false;
    FILE* out_ = stdout;
    struct PendingMove {
        uint64_t key;
        uint8_t from, to, side, result;
    };
    std::vector<PendingMove> pending_;  // the moves of the game being entered
};

// The book a build writes when it is given no path: "book.build.file" of the
// settings, else the PGN file's name without directory and extension, with
// ".tvk", in the working directory.
std::string defaultBookPath(const std::string& pgnPath, const BookBuildSettings& settings);

// Builds the book from pgnPath under the criteria of iniPath (maxGames <= 0:
// all games). bookPath may be empty; the path written goes to *usedPath.
// False (with its message) when nothing was written. The games file must be
// a regular file; the book is never written over it, nor over an existing
// file that is not a book. *replayed tells whether games were replayed (the
// caller's position is then to be set up anew, failed build or not).
bool buildBook(const char* bookPath, const char* iniPath, const char* pgnPath, int maxGames,
               std::string* usedPath = nullptr, bool* replayed = nullptr);
