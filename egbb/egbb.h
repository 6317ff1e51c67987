#pragma once
// Endgame bitbases: loading an outside bitbase library (any shared object with
// the load_egbb_5men / probe_egbb_5men interface) and probing it for the
// search.
//
// Interface encodings: side 0 White, 1 Black; squares 0..63 = file + 8 * row
// (a1 0, h8 63); pieces 6 * colour + kind, kind 2 queen, 3 rook, 4 bishop,
// 5 knight, 6 pawn, 0 for an empty slot; kings by square only. The library
// answers 99999 (not available), 0 (draw), or a value whose sign says whether
// the side to move wins. The engine turns a decisive result into a score of
// its own in the decisive range (see probe), so that the search both knows
// the result and makes progress towards converting it. A library that also
// exports torvan_egbb_distance_base() (the project's own) tells the distance
// to mate or conversion in the magnitude of some results; the engine then
// orders those won positions by that distance.
//
// One Egbb per process (processEgbb()), set up at start-up by open() and
// init() on the main thread, and opened again (or closed) from a protocol
// only while no search runs; in between it is read only, so every search
// thread probes without a lock.
#include <atomic>
#include <memory>
#include <string>

#include "board/board.h"
#include "foundation/linesink.h"
#include "platform/dynlib.h"

class Egbb {
public:
    using LoadFn = void (*)(const char* path, int cacheBytes, int loadOption);
    using ProbeFn = int (*)(int side, int whiteKing, int blackKing, int piece1, int square1, int piece2,
                            int square2, int piece3, int square3);

    // The names tried in the bitbase directory, in this order.
    static constexpr const char* LibraryNames[] = {"egbbso64.so", "egbbso.so", "torvanegbb.so"};
    static constexpr int NotAvailable = 99999;
    static constexpr int DecisiveMin = 3001, DecisiveMax = 28999;
    // Won positions with a known distance: each ply less to mate or
    // conversion is worth DistanceStep, up to MaxOrderedPlies (the longest
    // distance a library can tell). One point a ply, as with mate scores:
    // the search takes a ply off a winning score at each ply from the root,
    // so a line's score tells the plies from the root to the end, however
    // deep the search reached on that line (checks extended, moves reduced).
    // Each material scores in a band of its own (see distanceScore), the
    // lowest starting at DistanceFloor; a band is wide enough that a score
    // of the next less the plies of the deepest line stays above it.
    static constexpr int DistanceStep = 1, MaxOrderedPlies = 254;
    static constexpr int DistanceBand = DistanceStep * (MaxOrderedPlies + 1) + 129, DistanceFloor = 3100;
    // A win whose distance the fifty-move rule does not leave time for is
    // no sure win: it scores below the decisive range, UnsureWin less
    // UnsureStep for each ply it lacks, down to UnsureFloor.
    static constexpr int UnsureWin = 2900, UnsureStep = 10, UnsureFloor = 1000;

    Egbb() = default;
    Egbb(const Egbb&) = delete;
    Egbb& operator=(const Egbb&) = delete;

    // Finds and binds the library in dir ("egbb" when empty; backslashes
    // become '/'), dropping any bound before. Only a regular file is loaded:
    // anything else under a library's name counts as missing. Says why on
    // failure to out.
    bool open(const char* dir, LineSink& out = consoleLines());
    // Loads the bitbases and finds how many men they cover; hands the result
    // lines to out.
    bool init(LineSink& out = consoleLines());
    // No bitbases any more.
    void close();
    bool available() const { return probeFn.load(std::memory_order_acquire) != nullptr; }
    // The score of the position for the side to move, or false when the
    // bitbases cannot answer. Allocates nothing. A win whose distance
    // exceeds the plies the fifty-move rule leaves (from the board's
    // half-move count) scores as no sure win (UnsureWin, either sign).
    bool probe(const Board& board, int& score) const;
    // probe() for the search: never for a position with an en-passant square
    // or castling rights, which the bitbases do not know.
    bool probeSearch(const Board& board, int& score) const {
    if (board.epSquare || board.castleRights) return false;
        return probe(board, score);
    }

    // The men other than kings on the board.
    static int menOf(const Board& b) {
        return pawnCount(b.material[0]) + pawnCount(b.material[1]) + pieceCount(b.material[0]) +
               pieceCount(b.material[1]);
    }

    // A won pawnless position's score for the winner: material, the winner's
    // king near the centre and the loser's, and the loser's king driven to
    // the edge (or the bishop's corner with bishop and knight). 0 when either
    // side has a pawn.
    static int pawnlessScore(const Board& board, int winner);
    // A won position with pawns, for the winner: material, plus the advance
    // of the winner's most advanced pawn, so that pushing towards promotion
    // always raises the score.
    static int pawnScore(const Board& board, int winner);
    // A won position whose distance to mate or to the next capture or
    // promotion the library knows (plies), for the winner: the nearer the
    // better, in place of the king placement terms, inside a band of the
    // material: fewer men score higher, and among as many men fewer pawns,
    // so that every capture and every promotion leads to a higher band.
    static int distanceScore(const Board& board, int winner, int plies);

    void setCacheMb(int mb) { cacheMb = mb; }
    int cacheMegabytes() const { return cacheMb; }
    int maxMen() const { return maxMenValue; }
    // The library's distance base (0: its results carry no distance).
    int distanceBase() const { return distanceBaseValue; }
    int ramMen() const { return ramMenValue; }
    const std::string& directory() const { return path; }

    // For tests: binds a probe function directly, as if a library had been
    // loaded covering up to men men.
    void bindForTesting(ProbeFn probe, int men, int ram = 4, int distanceBase = 0);

private:
    std::string path;
    std::unique_ptr<DynamicLibrary> library;  // stays loaded while bound
    std::string libraryFile;
    LoadFn loadFn = nullptr;
    std::atomic<ProbeFn> probeFn{nullptr};
    bool loaded = false;
    int maxMenValue = 0;
    int cacheMb = 16;
    int ramMenValue = 0;
    int distanceBaseValue = 0;
};

// The process's bitbases.
Egbb& processEgbb();
