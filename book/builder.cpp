#include "book/builder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "board/board.h"
#include "board/display.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "book/buildreader.h"
#include "book/gamemove.h"
#include "foundation/inifile.h"
#include "foundation/textfile.h"
#include "pgn/gamesfile.h"
#include "pgn/reader.h"
#include "platform/fsys.h"
#include "platform/system.h"
#include "platform/thread.h"

namespace {

constexpr const char* Rule = "---------------------";

// An integer key; absent, empty or not a number keeps value.
void readKey(const IniFile& ini, const char* key, int& value) {
    SharedString text = ini.get(key);
    if (text.empty()) return;
    char* end = nullptr;
    // Text after the number is ignored, so "40 moves" reads as 40. The clamp below keeps the
    // conversion to int in range where long is wider: 5000000000 becomes 1000000000.
    long v = strtol(text.chars(), &end, 10);
    if (end == text.chars()) return;
    if (v > 1000000000L) v = 1000000000L;
    if (v < -1000000000L) v = -1000000000L;
    value = int(v);
}

// Percent of part in whole, 0 for an empty whole.
int percent(int part, int whole) { return whole ? int(100LL * part / whole) : 0; }
double ratio(double part, double whole) { return whole != 0 ? part / whole : 0.0; }

// The Elo credit of a rating: 2^((elo - 2400) / 70).
double eloCredit(int elo) { return std::exp2((elo - 2400) / 70.0); }

// The move Elo the filter compares: never below 0 (ratings absent from the
// games give masses whose Elo is about 0, and they are no worse than none).
double moveElo(const BookEntry& e) { return std::max(0.0, e.elo()); }

}  // namespace

void BookBuildSettings::read(const IniFile& ini) {
    SharedString f = ini.get("book.build.file");
    if (!f.empty()) file = f.chars();
    readKey(ini, "book.build.minelo", minElo);
    readKey(ini, "book.build.maxelodelta", maxEloDelta);
    readKey(ini, "book.build.minply", minPly);
    readKey(ini, "book.build.maxply", maxPly);
    readKey(ini, "book.build.mingames", minGames);
    readKey(ini, "book.build.minquality", minQuality);
    readKey(ini, "book.build.minscorew", minScoreWPct);
    readKey(ini, "book.build.minscoreb", minScoreBPct);
    readKey(ini, "book.build.keeppct", keepPct);
    readKey(ini, "book.build.memorymb", memoryMb);
    threads = processorCount();
    readKey(ini, "book.build.threads", threads);
    threads = std::clamp(threads, 1, MaxBuildThreads);
}

void BookBuilder::absorb(BookBuilder& part) {
    BookBuildCounters& c = counters_;
    const BookBuildCounters& p = part.counters_;
    c.errors += p.errors;
    c.tooShort += p.tooShort;
    c.belowElo += p.belowElo;
    c.aboveEloDelta += p.aboveEloDelta;
    c.noResult += p.noResult;
    c.used += p.used;
    c.movesEntered += p.movesEntered;
    failed_ = failed_ || part.failed_;
    runs_.absorb(part.runs_);
    if (part.table_.used() > 0) runs_.addTable(part.table_, part.sortedForMerge_);
}

void BookBuilder::sortForMerge() {
    table_.sortByMove();
    sortedForMerge_ = true;
}

BookBuilder::BookBuilder(const BookBuildSettings& settings) : settings_(settings), board_(std::make_unique<Board>()) {
    // The largest capacity, 1024 slots doubled, whose slots fit the budget.
    uint64_t budget = settings_.tableBytes ? settings_.tableBytes : uint64_t(std::max(settings_.memoryMb, 1)) << 20;
    while (uint64_t(slotLimit_) * 2 * sizeof(BookEntry) <= budget && slotLimit_ <= UINT32_MAX / 4) slotLimit_ *= 2;
}

BookBuilder::~BookBuilder() = default;

bool BookBuilder::growIfNeeded() {
    if (tableFull_) return false;
    if (table_.used() < growthMark_) return true;
    uint32_t capacity = table_.capacity();
    if (capacity < slotLimit_ && table_.resize(std::max<uint32_t>(capacity * 2, 1024))) {
        growthMark_ = table_.capacity() - table_.capacity() / 4;
        return true;
    }
    // At its largest, or when it cannot grow for want of memory, the table is
    // written out as a sorted run and emptied; the runs are merged at the end.
    if (table_.used() > 0 && runs_.spill(table_)) {
        slotLimit_ = capacity;
        return true;
    }
    // A table that can neither grow nor be spilled holds only part of the
    // games: the build fails rather than write a book of some of them.
    fprintf(out_, "ABORT: resize() failed, #entries=%u\n", growthMark_);
    tableFull_ = true;
    failed_ = true;
    return false;
}

bool BookBuilder::addGame(const PgnGame& game) {
    if (game.result == 0) {
        ++counters_.noResult;
        return true;
    }
    if (!game.warning.empty()) {
        fprintf(out_, "Warning: %s\n", game.warning.chars());
        ++counters_.errors;
        return false;
    }
    int plies = game.moves.count();
    if (plies < settings_.minPly) {
        ++counters_.tooShort;
        return true;
    }
    if (settings_.minElo != 0 && game.whiteElo < settings_.minElo && game.blackElo < settings_.minElo) {
        ++counters_.belowElo;
        return true;
    }
    if (settings_.maxEloDelta != 0 && std::abs(game.whiteElo - game.blackElo) > settings_.maxEloDelta) {
        ++counters_.aboveEloDelta;
        return true;
    }
    if (!game.fen.empty()) {
        ++counters_.errors;
        return false;
    }

    Board& b = *board_;
    setFen(b, startFen());
    // Result index of White's moves: 0 win, 1 draw, 2 loss.
    int result = game.result == 2 ? 0 : game.result == 1 ? 1 : 2;
    double mass = eloCredit(game.whiteElo) + eloCredit(game.blackElo);
    double credit[2] = {result == 0 ? mass : result == 1 ? mass / 2 : 0.0,
                        result == 2 ? mass : result == 1 ? mass / 2 : 0.0};

    // The game is replayed first and its moves entered afterwards: the table
    // slots of all its positions are being fetched meanwhile.
    pending_.clear();
    int n = std::min(plies, std::max(settings_.maxPly, 0));
    const char* failure = nullptr;
    const char* failedText = nullptr;
    for (int i = 0; i < n; ++i) {
        const char* text = game.moves[i];
        Move m = parseGameMove(b, text);
        if (!m) {
            failure = "illegal move: %s\n";
            failedText = text;
            break;
        }
        uint64_t key = bookKey(b);
        table_.prefetch(key);
        int side = int(b.sideToMove & 1);
        if (!playGameMove(b, m)) {
            failure = "move not accepted: %s\n";
            failedText = text;
            break;
        }
        if (int promo = movePromotion(m); promo && promo != Queen) break;
        pending_.push_back({key, uint8_t(moveFrom(m)), uint8_t(moveTo(m)), uint8_t(side), uint8_t(result)});
        result = 2 - result;
    }
    for (const PendingMove& p : pending_) {
        if (!growIfNeeded()) break;
        if (!table_.add(p.key, p.from, p.to, p.side, p.result, credit[p.side])) {
            tableFull_ = failed_ = true;
            break;
        }
        ++counters_.movesEntered;
    }
    if (failure) {
        printBoard(b, out_);
        fprintf(out_, failure, failedText);
        ++counters_.errors;
        return false;
    }
    ++counters_.used;
    return true;
}

// Returns the number of the first filter the move fails, or 0 to keep it, so a move failing
// several is counted once. The score is the mover's own, hence a separate threshold per colour: 3
// wins, 2 draws and 5 losses score 8/20 = 0.4, which a threshold of 0.45 removes.
int BookBuilder::removedBy(const BookEntry& e) const {
    if (int(e.games()) < settings_.minGames) return 1;
    if (moveElo(e) < settings_.minQuality) return 2;
    if (e.score() < ((e.from & 0x80) ? settings_.minScoreB() : settings_.minScoreW())) return 3;
    return 0;
}

namespace {

void countRemoval(BookBuildCounters& c, int filter) {
    if (filter == 1) ++c.removedGames;
    else if (filter == 2) ++c.removedElo;
    else if (filter == 3) ++c.removedScore;
}

// The keep pass of one position whose n moves are sorted by games
// descending: how many of the first moves make up the keep share of its
// games (the move that crosses the share is kept).
int keptMoves(const BookSlot* moves, int n, double keep) {
    double total = 0;
    for (int i = 0; i < n; ++i) total += moves[i].games();
    double budget = std::trunc(total * keep + 0.5);
    int kept = 0;
    while (kept < n && budget >= 0) budget -= moves[kept++].games();
    return kept;
}

// A position's moves in the order of the sorted table.
bool byGames(const BookSlot& a, const BookSlot& b) {
    if (a.games() != b.games()) return a.games() > b.games();
    if ((a.from & 0x7F) != (b.from & 0x7F)) return (a.from & 0x7F) < (b.from & 0x7F);
    return a.to < b.to;
}

}  // namespace

void BookBuilder::filterMoves() {
    for (uint32_t i = 0; i < table_.capacity(); ++i) {
        const BookSlot& e = table_.slot(i);
        if (e.empty()) continue;
        int filter = removedBy(e.entry());
        if (!filter) continue;
        countRemoval(counters_, filter);
        table_.clearSlot(i);
    }
}

int BookBuilder::countPositions() const {
    int positions = 0;
    bool any = false;
    uint64_t previous = 0;
    for (uint32_t i = 0; i < table_.capacity(); ++i) {
        const BookSlot& e = table_.slot(i);
        if (e.empty()) continue;
        if (!any || e.key() != previous) ++positions;
        any = true;
        previous = e.key();
    }
    return positions;
}

// Needs the sorted table: a position's moves must be adjacent, most played first, to be passed to
// keptMoves as one array.
void BookBuilder::keepPass() {
    uint32_t i = 0, end = table_.capacity();
    while (i < end) {
        if (table_.slot(i).empty()) {
            ++i;
            continue;
        }
        uint64_t key = table_.slot(i).key();
        uint32_t runEnd = i;
        while (runEnd < end && !table_.slot(runEnd).empty() && table_.slot(runEnd).key() == key) ++runEnd;
        int kept = keptMoves(&table_.slot(i), int(runEnd - i), settings_.keep());
        // Starts at the first move to drop and ends on the next position. For a run in slots 100
        // to 104 with two moves kept, slots 102 to 104 are cleared and i becomes 105.
        for (i += kept; i < runEnd; ++i) {
            table_.clearSlot(i);
            ++counters_.removedKeep;
        }
    }
}

// Shares of removed moves are printed as negative whole percentages, cut towards zero: 25 of 200
// shows as -12%.
void BookBuilder::printFilterReport(int distinct, int entries) const {
    const BookBuildCounters& c = counters_;
    printf("filtered, slots=%u\n", unsigned(distinct));
    printf(" -mingames  =%8i  (%3i%%)\n", c.removedGames, -percent(c.removedGames, distinct));
    printf(" -minmoveelo=%8i  (%3i%%)\n", c.removedElo, -percent(c.removedElo, distinct));
    printf(" -minscore  =%8i  (%3i%%)\n", c.removedScore, -percent(c.removedScore, distinct));
    printf("moves      =%8i\n", entries);
}

void BookBuilder::printPositionReport(int positions, int entries) const {
    printf("positions  =%8i\n", positions);
    printf("moves/pos  =%8.2f\n", ratio(entries, positions));
    printf("moves      =%8i\n", entries);
}

void BookBuilder::printKeepReport(int positions, int entries) const {
    const BookBuildCounters& c = counters_;
    printf("     -keep =%8i  (%3.1f%%)\n", c.removedKeep, -100.0 * ratio(c.removedKeep, entries));
    entries -= c.removedKeep;
    printf("moves      =%8i\n", entries);
    printf("moves/pos  =%8.2f\n", ratio(entries, positions));
}

bool BookBuilder::finish(int gamesRead, const char* bookPath) {
    if (failed_) return false;
    const BookBuildCounters& c = counters_;
    printf("\n");
    printf("games.read  =%8i\n", gamesRead);
    printf("   -error   =%8i  (%3i%%)\n", c.errors, -percent(c.errors, gamesRead));
    printf("   -minply  =%8i  (%3i%%)\n", c.tooShort, -percent(c.tooShort, gamesRead));
    printf("   -minelo  =%8i  (%3i%%)\n", c.belowElo, -percent(c.belowElo, gamesRead));
    printf("   -maxelo  =%8i  (%3i%%)\n", c.aboveEloDelta, -percent(c.aboveEloDelta, gamesRead));
    printf("   -noresult=%8i  (%3i%%)\n", c.noResult, -percent(c.noResult, gamesRead));
    printf("games.used  =%8i  (%3i%%)\n", c.used, percent(c.used, gamesRead));
    if (c.used == 0) {
        printf("-->no games left!\n");
        return false;
    }
    if (runs_.count() > 0) return finishFromRuns(bookPath);

    int distinct = int(table_.used());
    printf("\n");
    printf("moves      =%8i\n", c.movesEntered);
    printf("moves-uniq =%8i\n", distinct);
    printf("filtering...\n");
    filterMoves();
    int entries = distinct - c.removedGames - c.removedElo - c.removedScore;
    printFilterReport(distinct, entries);

    printf("sorting...\n");
    table_.sort();
    int positions = countPositions();
    printPositionReport(positions, entries);

    printf("filtering...\n");
    keepPass();
    printKeepReport(positions, entries);
    printf("\n");
    return table_.save(bookPath);
}

// What the merge of one range of keys gave.
struct BookBuilder::RangeResult {
    int distinct = 0, positions = 0, saved = 0;
    BookBuildCounters removed;  // the filters' and the keep pass's counts
    bool failed = false;        // a run could not be read or the output written
};

// Each position's moves of the range through the filters, the sort and the
// keep pass, written to out.
void BookBuilder::mergeRange(BookRuns::Merge& merge, FILE* out, RangeResult& r) const {
    std::vector<BookSlot> moves;
    moves.reserve(256);
    auto flush = [&] {
        r.distinct += int(moves.size());
        size_t n = 0;
        for (const BookSlot& e : moves) {
            int filter = removedBy(e.entry());
            if (filter) countRemoval(r.removed, filter);
            else moves[n++] = e;
        }
        moves.resize(n);
        if (n > 0) {
            ++r.positions;
            std::sort(moves.begin(), moves.end(), byGames);
            int kept = keptMoves(moves.data(), int(n), settings_.keep());
            r.removed.removedKeep += int(n) - kept;
            for (int i = 0; i < kept && !r.failed; ++i) {
                int records = writeRecord(moves[i].entry(), out, BookBuilderFlags);
                if (records < 0) r.failed = true;
                else if (records > 0) ++r.saved;
            }
        }
        moves.clear();
    };
    BookSlot e;
    while (merge.next(e)) {
        if (!moves.empty() && moves.front().key() != e.key()) flush();
        moves.push_back(e);
    }
    if (!moves.empty()) flush();
    if (merge.failed()) r.failed = true;
}

namespace {

// Copies size bytes of the file from its start to out at offset.
bool copyInto(int from, int out, uint64_t offset, uint64_t size) {
    std::vector<char> buffer(1 << 20);
    for (uint64_t done = 0; done < size;) {
        size_t n = size_t(std::min<uint64_t>(buffer.size(), size - done));
        if (pread(from, buffer.data(), n, off_t(done)) != ssize_t(n)) return false;
        if (pwrite(out, buffer.data(), n, off_t(offset + done)) != ssize_t(n)) return false;
        done += n;
    }
    return true;
}

}  // namespace

// The table was spilled (or the build's threads kept tables of their own):
// the runs are merged, on several threads by ranges of keys when the build
// has them (each range into a temporary file, appended in key order), and
// each position's moves go through the filters, the sort and the keep pass
// straight into the book file. The report is the same as for a build held in
// memory; its figures are known only when the merge is done, so it follows
// the merge.
bool BookBuilder::finishFromRuns(const char* bookPath) {
    BookBuildCounters& c = counters_;
    bool spilled = table_.used() == 0 || runs_.spill(table_);
    table_.release();
    if (!spilled || !runs_.readyToMerge()) {
        failed_ = true;
        return false;
    }
    BookOutput out;
    if (!out.open(bookPath, BookBuilderFlags)) return false;

    const int ranges = std::clamp(settings_.threads, 1, MaxBuildThreads);
    std::vector<RangeResult> results(ranges);
    if (ranges == 1) {
        BookRuns::Merge merge(runs_, 0, UINT64_MAX);
        mergeRange(merge, out.file(), results[0]);
    } else {
        // Keys are hashes: equal ranges of values hold about equal shares.
        std::vector<FILE*> parts(ranges, nullptr);
        std::vector<Thread> threads(ranges);
        const uint64_t width = UINT64_MAX / uint64_t(ranges);
        for (int i = 0; i < ranges; ++i) {
            parts[i] = openAnonymousTempFile();
            if (!parts[i]) {
                printf("could not create a temporary file for the book build\n");
                results[i].failed = true;
                continue;
            }
            uint64_t low = uint64_t(i) * width, high = i + 1 == ranges ? UINT64_MAX : low + width - 1;
            threads[i].start([&, i, low, high] {
                BookRuns::Merge merge(runs_, low, high);
                mergeRange(merge, parts[i], results[i]);
            });
        }
        for (Thread& t : threads)
            if (t.joinable()) t.join();
        // The ranges' records go after the header in key order, copied on
        // the threads at offsets known from their sizes.
        bool placed = fflush(out.file()) == 0;
        uint64_t at = placed ? uint64_t(ftello(out.file())) : 0;
        std::vector<uint64_t> offsets(ranges), sizes(ranges);
        bool rangesDone = true;  // else their failure is reported already
        for (int i = 0; i < ranges && placed; ++i) {
            rangesDone = parts[i] && !results[i].failed;
            placed = rangesDone && fflush(parts[i]) == 0;
            if (!placed) break;
            sizes[i] = uint64_t(ftello(parts[i]));
            offsets[i] = at;
            at += sizes[i];
        }
        if (placed) {
            for (int i = 0; i < ranges; ++i)
                threads[i].start([&, i] {
                    if (!copyInto(fileno(parts[i]), fileno(out.file()), offsets[i], sizes[i])) results[i].failed = true;
                });
            for (Thread& t : threads) t.join();
            placed = fseeko(out.file(), off_t(at), SEEK_SET) == 0;
        }
        for (const RangeResult& r : results) placed = placed && !r.failed;
        if (!placed) {
            if (rangesDone) printf("could not write file: %s\n", bookPath);
            results[0].failed = true;
        }
        for (FILE* part : parts)
            if (part) fclose(part);
    }
    int distinct = 0, positions = 0, saved = 0;
    for (const RangeResult& r : results) {
        if (r.failed) {
            failed_ = true;
            return false;
        }
        distinct += r.distinct;
        positions += r.positions;
        saved += r.saved;
        c.removedGames += r.removed.removedGames;
        c.removedElo += r.removed.removedElo;
        c.removedScore += r.removed.removedScore;
        c.removedKeep += r.removed.removedKeep;
    }

    printf("\n");
    printf("moves      =%8i\n", c.movesEntered);
    printf("moves-uniq =%8i\n", distinct);
    printf("filtering...\n");
    int entries = distinct - c.removedGames - c.removedElo - c.removedScore;
    printFilterReport(distinct, entries);
    printf("sorting...\n");
    printPositionReport(positions, entries);
    printf("filtering...\n");
    printKeepReport(positions, entries);
    printf("\n");
    printf("saving book to %s\n", bookPath);
    if (!out.commit()) return false;
    printf("saved %i moves\n", saved);
    return true;
}

std::string defaultBookPath(const std::string& pgnPath, const BookBuildSettings& settings) {
    if (!settings.file.empty()) return settings.file;
    size_t slash = pgnPath.find_last_of("/\\");
    std::string name = slash == std::string::npos ? pgnPath : pgnPath.substr(slash + 1);
    // "games.pgn.zst" is named like "games.pgn".
    GamesFile::Format format = GamesFile::formatOf(name);
    if (format != GamesFile::Format::Plain) name.resize(name.size() - strlen(GamesFile::suffixOf(format)));
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    return name + ".tvk";
}

namespace {

// Whether the book may be written at path: never over the games being read,
// and over an existing file only when that is an empty file or a book.
bool bookTargetAllowed(const std::string& path, FILE* pgn) {
    if (namesOpenFile(path.c_str(), pgn)) {
        printf("-->refused: the book would overwrite its own games: %s\n", path.c_str());
        return false;
    }
    FILE* existing = openRegularFile(path.c_str());
    if (!existing) {
        if (errno == ENOENT) return true;
        printf("-->refused: %s exists and is not a book file\n", path.c_str());
        return false;
    }
    BookHeader header;
    bool complete = false;
    bool empty = fgetc(existing) == EOF;
    bool book = !empty && readHeader(header, existing, &complete) && complete && header.magicOk;
    fclose(existing);
    if (empty || book) return true;
    printf("-->refused: %s exists and is not a book file\n", path.c_str());
    return false;
}

bool buildFrom(GamesFile& games, const std::string& bookPath, const char* iniPath, const char* pgnPath, int maxGames,
               const BookBuildSettings& settings, bool* replayed) {
    const BookBuildSettings& s = settings;
    printf("Book configuration\n");
    printf("%s\n", Rule);
    printf("pgnfile    = %s\n", pgnPath);
    printf("inifile    = %s\n", iniPath);
    printf("bookfile   = %s\n", bookPath.c_str());
    printf("minelo     = %4i\n", s.minElo);
    printf("maxelodelta= %4i\n", s.maxEloDelta);
    printf("minply     = %4i\n", s.minPly);
    printf("maxply     = %4i\n", s.maxPly);
    printf("mingames   = %4i\n", s.minGames);
    printf("minquality = %4i\n", s.minQuality);
    printf("minscorew  = %4i\n", s.minScoreWPct);
    printf("minscoreb  = %4i\n", s.minScoreBPct);
    printf("keeppct    = %4i\n", s.keepPct);
    printf("%s\n", Rule);
    if (s.maxPly <= 0) {
        printf("-->nothing to do: maxply=%i\n", s.maxPly);
        return false;
    }

    printf("\nprocessing...");
    fflush(stdout);
    if (replayed) *replayed = true;
    BookBuilder builder(settings);
    std::vector<std::unique_ptr<BookBuilder>> parts;  // the threads' builders, merged by builder
    FILE* pgn = games.file();
    int gamesRead = settings.threads > 1 ? readGamesInParallel(pgn, maxGames, settings, builder, parts)
                                         : readGames(pgn, maxGames, builder);
    // A damaged compressed stream can hide any number of games: no book from
    // the part before the damage.
    if (games.damaged()) {
        printf("\n-->damaged input: %s: %s\n", pgnPath, games.error().c_str());
        printf("-->build abandoned: %s is unchanged\n", bookPath.c_str());
        return false;
    }
    if (builder.failed()) {
        printf("\n-->build abandoned: %s is unchanged\n", bookPath.c_str());
        return false;
    }
    if (gamesRead == 0) {
        printf("\n-->no games!\n");
        return false;
    }
    if (!builder.anyMoves()) {
        printf("\n-->no moves!\n");
        return false;
    }
    if (builder.finish(gamesRead, bookPath.c_str())) return true;
    if (builder.failed()) printf("-->build abandoned: %s is unchanged\n", bookPath.c_str());
    return false;
}

}  // namespace

bool buildBook(const char* bookPath, const char* iniPath, const char* pgnPath, int maxGames, std::string* usedPath,
               bool* replayed) {
    if (replayed) *replayed = false;
    if (!pgnPath || !*pgnPath) {
        printf("no pgnfile!\n");
        return false;
    }
    IniFile ini;
    if (!iniPath || !ini.load(iniPath)) {
        printf("could not load inifile: %s\n", iniPath ? iniPath : "");
        return false;
    }
    BookBuildSettings settings;
    settings.read(ini);
    std::string path = bookPath && *bookPath ? std::string(bookPath) : defaultBookPath(pgnPath, settings);
    if (usedPath) *usedPath = path;
    // Only a regular file: a device or a pipe could be read for ever.
    GamesFile games;
    if (!games.open(pgnPath)) {
        int error = errno;
        printf("could not open pgn-file: %s\n", pgnPath);
        if (error == EINVAL || error == EISDIR) printf("-->not a regular file: %s\n", pgnPath);
        if (error == ENOTSUP) printf("-->%s\n", games.error().c_str());
        return false;
    }
    if (!bookTargetAllowed(path, games.source())) return false;
    bool ok = false;
    try {
        ok = buildFrom(games, path, iniPath, pgnPath, maxGames, settings, replayed);
    } catch (const std::bad_alloc&) {
        // The book file is written only at the very end, through a temporary
        // file: an existing book stays as it was.
        printf("\nout of memory: the build is abandoned, %s is unchanged\n", path.c_str());
        ok = false;
    }
    return ok;
}
