/*
 * Reads Polyglot books straight from disk and draws or lists moves for the current position of a
 * Board. open() runs validate() over the whole file, and the ascending keys checked there are what
 * the binary search in readPosition() depends on. readPosition() fills moves_, chances() turns
 * those weights into probabilities, and pickMove() and printCandidates() run both in that order.
 * The move list belongs to the board as it stood at the last readPosition().
 */
#include "book/polyglot.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/board.h"
#include "board/notation.h"
#include "board/tables.h"
#include "book/polyglotkey.h"
#include "platform/fsys.h"

namespace {

constexpr uint16_t MoveReservedBit = 0x8000;
constexpr int PromotionShift = 12;
constexpr int MaxPromotionCode = 4;
// Indexed directly by the promotion code; the blank stands at code 0, no promotion.
constexpr const char* PromotionLetters = " nbrq";

// Example: 0x31C is 796 = 28 + 256 + 512. The low six bits, 28, give file 4, row 3 (e4); the next
// six give file 4, row 1 (e2), so the word is e2e4.
int destinationOf(uint16_t m) { return makeSquare(m & 7, (m >> 3) & 7); }
int originOf(uint16_t m) { return makeSquare((m >> 6) & 7, (m >> 9) & 7); }
int promotionCodeOf(uint16_t m) { return (m >> PromotionShift) & 7; }

// A file position past 2 GiB needs the 64-bit calls.
bool seekTo(FILE* f, uint64_t offset) { return fseeko(f, off_t(offset), SEEK_SET) == 0; }

}  // namespace

// Builds the numbers by shifting, so the result does not depend on the byte order of the machine.
// The key needs its initial 0, since each byte is shifted into it.
PolyglotEntry decodePolyglotEntry(const unsigned char* b) {
    PolyglotEntry e;
    for (int i = 0; i < 8; ++i) e.key = e.key << 8 | b[i];
    e.move = uint16_t(b[8] << 8 | b[9]);
    e.weight = uint16_t(b[10] << 8 | b[11]);
    // Widened to unsigned before the shift, as a top byte of 128 or more would otherwise reach the
    // sign bit of an int.
    e.learn = uint32_t(b[12]) << 24 | uint32_t(b[13]) << 16 | uint32_t(b[14]) << 8 | b[15];
    return e;
}

// Checks the form of the word alone, without a board. A zero word fails because its origin and
// destination are both a1.
bool polyglotMoveValid(uint16_t m) {
    return !(m & MoveReservedBit) && promotionCodeOf(m) <= MaxPromotionCode && originOf(m) != destinationOf(m);
}

// out needs room for six characters: four for the squares, one promotion letter and the
// terminator.
void polyglotMoveText(const Board& b, uint16_t m, char* out) {
    int from = originOf(m), to = destinationOf(m);
    int king = b.at(from);
    int rook = b.at(to);
    bool homeRow = rankOf(from) == rankOf(to) && (rankOf(from) == 0 || rankOf(from) == 7);
    // Both pieces and their colours are tested because the same squares can belong to an ordinary
    // move: a rook going e1h1 keeps its text, while a king on e1 with its own rook on h1 becomes
    // e1g1.
    if (homeRow && fileOf(from) == 4 && (fileOf(to) == 0 || fileOf(to) == 7) && king && rook &&
        pieceTypeOf(king) == King && pieceTypeOf(rook) == Rook && colourOf(king) == colourOf(rook))
        to = makeSquare(fileOf(to) == 7 ? 6 : 2, rankOf(to));
    out[0] = char('a' + fileOf(from));
    out[1] = char('1' + rankOf(from));
    out[2] = char('a' + fileOf(to));
    out[3] = char('1' + rankOf(to));
    int promotion = promotionCodeOf(m);
    out[4] = promotion >= 1 && promotion <= MaxPromotionCode ? PromotionLetters[promotion] : 0;
    out[5] = 0;
}

bool isPolyglotPath(const char* path) {
    if (!path) return false;
    size_t n = strlen(path);
    if (n < 4) return false;
    const char* ext = path + n - 4;
    // The cast matters because tolower() is undefined for negative char values other than EOF.
    return ext[0] == '.' && tolower(static_cast<unsigned char>(ext[1])) == 'b' &&
           tolower(static_cast<unsigned char>(ext[2])) == 'i' && tolower(static_cast<unsigned char>(ext[3])) == 'n';
}

// Keeps a reference to the board, which must outlive the book.
PolyglotBook::PolyglotBook(Board& board) : randomSource([] { return rand(); }), board_(board) {}

PolyglotBook::~PolyglotBook() { close(); }

void PolyglotBook::close() {
    if (file_) fclose(file_);
    file_ = nullptr;
    entryCount_ = 0;
    moveCount_ = 0;
}

bool PolyglotBook::open(const char* path) {
    close();
    if (!path || !*path) return false;
    file_ = openRegularFile(path);  // a directory, device or pipe is no book
    if (!file_) return false;
    if (!validate()) {
        // Also resets entryCount_, which validate() may have set before it failed.
        close();
        return false;
    }
    return true;
}

// One pass over the file: its size, the order of the keys and every move word.
bool PolyglotBook::validate() {
    if (fseeko(file_, 0, SEEK_END) != 0) return false;
    off_t size = ftello(file_);
    if (size <= 0 || size % PolyglotEntrySize != 0) return false;
    // Entries are indexed with 32 bits, so a larger count is refused rather than cut off.
    if (uint64_t(size) / PolyglotEntrySize > UINT32_MAX) return false;
    entryCount_ = uint32_t(size / PolyglotEntrySize);
    if (!seekTo(file_, 0)) return false;

    constexpr size_t ChunkEntries = 4096;
    std::vector<unsigned char> chunk(ChunkEntries * PolyglotEntrySize);
    uint64_t previous = 0;
    uint32_t seen = 0;
    while (seen < entryCount_) {
        // The last chunk may be short: 5000 entries are read as 4096 and then 904.
        size_t want = entryCount_ - seen < ChunkEntries ? entryCount_ - seen : ChunkEntries;
        if (fread(chunk.data(), PolyglotEntrySize, want, file_) != want) return false;
        for (size_t i = 0; i < want; ++i) {
            PolyglotEntry e = decodePolyglotEntry(&chunk[i * PolyglotEntrySize]);
            // Equal neighbours pass, since a position with several moves repeats its key.
            if (e.key < previous) return false;
            if (!polyglotMoveValid(e.move)) return false;
            previous = e.key;
        }
        seen += uint32_t(want);
    }
    return true;
}

bool PolyglotBook::readEntry(uint32_t index, PolyglotEntry& entry) {
    unsigned char bytes[PolyglotEntrySize];
    if (!file_ || index >= entryCount_) return false;
    // The offset is computed in 64 bits; index 2^28 times 16 would already wrap to 0 in 32.
    if (!seekTo(file_, uint64_t(index) * PolyglotEntrySize)) return false;
    if (fread(bytes, 1, PolyglotEntrySize, file_) != PolyglotEntrySize) return false;
    entry = decodePolyglotEntry(bytes);
    return true;
}

int PolyglotBook::readPosition() {
    moveCount_ = 0;
    if (!file_ || entryCount_ == 0) return 0;
    const uint64_t key = polyglotKey(board_);

    // The first entry whose key is not below the position's.
    uint32_t lo = 0, hi = entryCount_;
    PolyglotEntry e;
    // Keys before lo are below the wanted key, and those from hi on are not. For keys 3, 5, 5, 9
    // and wanted 5, hi falls from 4 to 2 to 1, then lo rises to 1, the first 5. If the key is
    // absent, the loop below stops at once with no moves.
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (!readEntry(mid, e)) return 0;
        if (e.key < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    for (uint32_t i = lo; i < entryCount_ && moveCount_ < MaxPolyglotMoves; ++i) {
        if (!readEntry(i, e) || e.key != key) break;
        PolyglotMove& m = moves_[moveCount_++];
        m.raw = e.move;
        m.weight = e.weight;
        polyglotMoveText(board_, e.move, m.text);
        // An entry that is not legal stays in the list with move 0, so it can be printed but gets
        // no chance.
        m.move = parseMove(board_, m.text);
        // A promotion code on a move that does not promote (or none on one
        // that does) is not the stored move.
        if (m.move && (movePromotion(m.move) != 0) != (promotionCodeOf(e.move) != 0)) m.move = 0;
    }
    return moveCount_;
}

bool PolyglotBook::chances(double pull, double* p) const {
    double total = 0;
    int best = -1;
    for (int i = 0; i < moveCount_; ++i) {
        p[i] = 0;
        if (!moves_[i].move) continue;
        total += moves_[i].weight;
        // The strict comparison gives a tie to the entry that comes first in the file.
        if (moves_[i].weight && (best < 0 || moves_[i].weight > moves_[best].weight)) best = i;
    }
    if (best < 0 || total <= 0) return false;
    if (pull < 0) pull = 0;
    if (pull > 1) pull = 1;
    for (int i = 0; i < moveCount_; ++i) {
        if (!moves_[i].move) continue;
        double share = moves_[i].weight / total;
        // The chances still add up to 1. Weights 30 and 10 with pull 0.5 have shares 0.75 and 0.25
        // and become 0.875 and 0.125; pull 0 leaves only the best move.
        p[i] = i == best ? 1.0 - (1.0 - share) * pull : share * pull;
    }
    return true;
}

Move PolyglotBook::pickMove(double pull) {
    if (readPosition() <= 0) return 0;
    double p[MaxPolyglotMoves];
    if (!chances(pull, p)) return 0;
    // Gives a value from 0 up to but not including 1, in steps of 1/32768.
    double u = double(randomSource() & 0x7FFF) / 32768.0;
    int last = -1;
    for (int i = 0; i < moveCount_; ++i) {
        if (p[i] <= 0) continue;
        last = i;
        // Walks the chances until the draw is used up: with 0.875 and 0.125, a draw of 0.9 leaves
        // 0.025 after the first move and falls below 0 at the second.
        u -= p[i];
        if (u < 0) return moves_[i].move;
    }
    // Rounding can leave a sliver above the last chance: it belongs to that move.
    return last >= 0 ? moves_[last].move : 0;
}

void PolyglotBook::printCandidates(FILE* out, double pull) {
    if (readPosition() <= 0) {
        fprintf(out, "position not in book\n");
        return;
    }
    double p[MaxPolyglotMoves];
    // The result can be ignored: when no legal move has weight, the entries of p are already 0 and
    // print as 0.0%.
    chances(pull, p);
    unsigned total = 0;
    fprintf(out, " pick   move   weight\n");
    fprintf(out, "---------------------\n");
    for (int i = 0; i < moveCount_; ++i) {
        const PolyglotMove& m = moves_[i];
        fprintf(out, "%5.1f%%  %-5s %7u%s\n", p[i] * 100, m.text, unsigned(m.weight), m.move ? "" : " illegal");
        total += m.weight;
    }
    if (moveCount_ > 1) {
        fprintf(out, "---------------------\n");
        fprintf(out, "100.0%%        %7u\n", total);
    }
}
