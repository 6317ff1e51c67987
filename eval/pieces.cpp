#include "eval/pieces.h"

#include "board/movegen.h"
#include "eval/evalutil.h"
#include "eval/evaluator.h"

using namespace evalutil;

namespace {

// Square tables by relative rank (row 0 = the side's back rank) and file a..h.
using RankFileTable = int8_t[8][8];

constexpr int8_t KnightMobility[9] = {-24, -8, 0, 4, 8, 11, 14, 17, 21};
constexpr int8_t KnightAttacks[9] = {0, 6, 12, 18, 24, 24, 24, 24, 0};
// The knight's mobility and attack values as they enter the middlegame and
// endgame sums, divided once here instead of on every evaluation.
struct KnightShares {
    int8_t mobilityMg[9], mobilityEg[9], attacksMg[9], attacksEg[9];
    constexpr KnightShares() : mobilityMg(), mobilityEg(), attacksMg(), attacksEg() {
        for (int i = 0; i < 9; ++i) {
            mobilityMg[i] = int8_t(KnightMobility[i] / 2);
            mobilityEg[i] = int8_t(KnightMobility[i] / 4);
            attacksMg[i] = int8_t(KnightAttacks[i] / 2);
            attacksEg[i] = int8_t(2 * KnightAttacks[i]);
        }
    }
};
constexpr KnightShares knightShares{};
constexpr int8_t BishopMobility[14] = {-24, -16, -12, -8, -4, 0, 4, 8, 12, 14, 16, 18, 20, 22};
constexpr int8_t BishopAttacks[5] = {0, 6, 12, 12, 12};
// The bishop's attack values as they enter the middlegame and endgame sums.
struct BishopShares {
    int8_t attacksMg[5], attacksEg[5];
    constexpr BishopShares() : attacksMg(), attacksEg() {
        for (int i = 0; i < 5; ++i) {
            attacksMg[i] = int8_t(BishopAttacks[i] / 2);
            attacksEg[i] = int8_t(3 * BishopAttacks[i]);
        }
    }
};
constexpr BishopShares bishopShares{};
constexpr int8_t RookMobilityMg[15] = {-12, -10, -6, -3, 0, 3, 6, 9, 12, 14, 15, 16, 16, 16, 16};
constexpr int8_t RookMobilityEg[15] = {-36, -30, -24, -18, -12, -6, 0, 6, 12, 16, 19, 22, 25, 25, 25};
constexpr int8_t RookAttacks[5] = {0, 6, 12, 18, 8};
constexpr int8_t RookOpenFile[9] = {0, 16, 16, 16, 12, 8, -2, -2, 0};
constexpr int8_t RookHalfOpenFile[9] = {0, 8, 8, 8, 8, 8, 8, 8, 8};
constexpr int8_t OwnPawnEdge[8] = {0, 4, 16, 20, 24, 28, 32, 36};
constexpr int8_t EnemyPawnEdge[8] = {0, 2, 8, 10, 12, 14, 16, 18};
constexpr int8_t KingEndgameByPoints[14] = {24, 16, 16, 24, 16, 16, 24, 16, 16, 16, 12, 12, 12, 8};
constexpr int8_t KingEndgameByPawns[9] = {8, 12, 16, 20, 24, 24, 24, 24, 24};

constexpr RankFileTable KnightSquare = {
    {-40, -32, -24, -24, -24, -24, -32, -40},
    {-32, -24, -16, -8, -8, -16, -24, -32},
    {-24, -8, 0, 4, 4, 0, -8, -24},
    {-20, 0, 8, 16, 16, 8, 0, -20},
    {-20, 4, 16, 20, 20, 16, 4, -20},
    {-24, 4, 20, 24, 24, 20, 4, -24},
    {-32, -8, 0, 4, 4, 0, -8, -32},
    {-72, -32, -24, -24, -24, -24, -32, -72},
};
constexpr RankFileTable KnightPawnFront = {
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 3, 4, 6, 6, 4, 3, 0},
    {8, 6, 8, 12, 12, 8, 6, 8},
    {14, 10, 12, 16, 16, 12, 10, 14},
    {0, 4, 8, 8, 8, 8, 4, 0},
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0},
};
constexpr RankFileTable KnightEnemyPawnAhead = {
    {-32, -24, -24, -12, -12, -24, -24, -32},
    {-8, -8, -4, -4, -4, -4, -8, -8},
    {-8, -8, -8, -8, -8, -8, -8, -8},
    {-8, -8, -8, -8, -8, -8, -8, -8},
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0},
};
constexpr RankFileTable BishopSquare = {
    {-24, -20, -16, -12, -12, -16, -20, -24},
    {-8, 0, -2, 0, 0, -2, 0, -8},
    {-6, -2, 4, 2, 2, 4, -2, -6},
    {-4, 0, 2, 8, 8, 2, 0, -4},
    {-4, 0, 2, 8, 8, 2, 0, -4},
    {-6, -2, 4, 2, 2, 4, -2, -6},
    {-8, 0, -2, 0, 0, -2, 0, -8},
    {-12, -8, -6, -4, -4, -6, -8, -12},
};
constexpr RankFileTable QueenSquareMg = {
    {-12, -8, -4, -2, -2, -4, -8, -12},
    {-8, -4, 0, 2, 2, 0, -4, -8},
    {-6, -2, 2, 4, 4, 2, -2, -6},
    {-4, -2, 0, 2, 2, 0, -2, -4},
    {-4, -2, 0, 0, 0, 0, -2, -4},
    {-4, -2, 0, 0, 0, 0, -2, -4},
    {-4, -2, 0, 0, 0, 0, -2, -4},
    {-4, -2, 0, 0, 0, 0, -2, -4},
};
constexpr RankFileTable QueenSquareEg = {
    {-10, -9, -8, -6, -6, -8, -9, -10},
    {-8, -7, -6, -4, -4, -6, -7, -8},
    {-6, -4, 0, 2, 2, 0, -4, -6},
    {-3, 0, 3, 6, 6, 3, 0, -3},
    {0, 0, 4, 8, 8, 4, 0, 0},
    {-2, 0, 2, 4, 4, 2, 0, -2},
    {-6, -4, -2, 0, 0, -2, -4, -6},
    {-8, -6, -4, -2, -2, -4, -6, -8},
};
constexpr RankFileTable KingDanger = {
    {1, 0, 4, 4, 4, 4, 0, 1},
    {1, 1, 4, 6, 6, 4, 1, 1},
    {4, 5, 6, 7, 7, 6, 5, 4},
    {8, 9, 9, 9, 9, 9, 9, 8},
    {9, 9, 9, 9, 9, 9, 9, 9},
    {9, 9, 9, 9, 9, 9, 9, 9},
    {9, 9, 9, 9, 9, 9, 9, 9},
    {9, 9, 9, 9, 9, 9, 9, 9},
};
constexpr RankFileTable KingEndgame = {
    {-32, -24, -24, -24, -24, -24, -24, -32},
    {-20, -12, -12, -8, -8, -12, -12, -20},
    {-20, -8, 2, 6, 6, 2, -8, -20},
    {-8, 0, 16, 22, 22, 16, 0, -8},
    {-8, 0, 24, 32, 32, 24, 0, -8},
    {-8, 0, 16, 22, 22, 16, 0, -8},
    {-20, -8, 2, 6, 6, 2, -8, -20},
    {-20, -12, -12, -8, -8, -12, -12, -20},
};

// The square tables as the terms read them: by the 0x88 square as the side
// sees it (the square ^ 0x70 for Black), one index instead of a row and a file.
struct SquareTable {
    int8_t v[128];
    constexpr explicit SquareTable(const RankFileTable& t) : v() {
        for (int row = 0; row < 8; ++row)
            for (int file = 0; file < 8; ++file) v[row * 16 + file] = t[row][file];
    }
    int operator[](int relativeSquare) const { return v[relativeSquare]; }
};
constexpr SquareTable knightPawnFront{KnightPawnFront}, knightEnemyPawnAhead{KnightEnemyPawnAhead},
    bishopSquare{BishopSquare}, queenSquareMg{QueenSquareMg}, queenSquareEg{QueenSquareEg}, kingDanger{KingDanger},
    kingEndgame{KingEndgame};

// The knight's square value scaled by the enemy's pawns (value * pawns / 8,
// rounded toward 0), by pawn count and relative square: no multiplication
// and division per knight.
struct KnightSquareByPawns {
    int8_t v[9][128];
    constexpr KnightSquareByPawns() : v() {
        for (int pawns = 0; pawns <= 8; ++pawns)
            for (int row = 0; row < 8; ++row)
                for (int file = 0; file < 8; ++file) v[pawns][row * 16 + file] = int8_t(KnightSquare[row][file] * pawns / 8);
    }
};
constexpr KnightSquareByPawns knightSquareByPawns{};

// King-zone tables, indexed by king - piece + 120 (0x88 differences). Near
// values score a piece that already bears on the king's surroundings; ray
// steps point from a farther piece toward the king along the line it walks.
struct KingZoneTables {
    int8_t knightZone[240];
    int8_t bishopNear[240], rookNear[240], queenNear[240];
    int8_t bishopRay[240], rookRay[240], queenRay[240];
};

constexpr int absOf(int v) { return v < 0 ? -v : v; }
constexpr int signOf(int v) { return (v > 0) - (v < 0); }

constexpr KingZoneTables buildKingZones() {
    KingZoneTables t{};
    constexpr int8_t knightByDistance[6][4] = {
        {0, 8, 6, 2}, {8, 8, 8, 2}, {8, 8, 8, 2}, {8, 6, 4, 4}, {4, 4, 4, 4}, {0, 4, 0, 0},
    };
    for (int dr = -7; dr <= 7; ++dr)
        for (int df = -7; df <= 7; ++df) {
            const int i = dr * 16 + df + 120;
            const int ar = absOf(dr), af = absOf(df);
            const int8_t rankStep = int8_t(16 * signOf(dr)), fileStep = int8_t(signOf(df));
            const int8_t diagonalStep = int8_t(rankStep + fileStep);
            if (ar < 6 && af < 4) t.knightZone[i] = knightByDistance[ar][af];

            if (ar + af >= 1 && ar + af <= 2) t.bishopNear[i] = 8;
            if (ar >= 2 && af >= 1 && af - ar >= -2 && af - ar <= 1) t.bishopRay[i] = diagonalStep;

            if ((ar <= 1 && af <= 1 && ar + af > 0)) t.rookNear[i] = 8;
            if (ar == 2 && af == 2) t.rookNear[i] = 6;
            if ((ar >= 3 && af <= 2) || (ar == 2 && af <= 1)) t.rookRay[i] = rankStep;
            if ((ar <= 1 && af >= 2) || (ar == 2 && af >= 3)) t.rookRay[i] = fileStep;

            const bool queenNear = ar <= 2 && af <= 2 && ar + af > 0;
            if (queenNear) t.queenNear[i] = 8;
            if (ar >= 3 && af <= 1) t.queenRay[i] = rankStep;
            if (ar <= 1 && af >= 3) t.queenRay[i] = fileStep;
            if (ar >= 2 && af >= 2 && af - ar >= -2 && af - ar <= 1 && !queenNear) t.queenRay[i] = diagonalStep;
        }
    return t;
}

constexpr KingZoneTables kingZones = buildKingZones();

inline int zoneIndex(int king, int piece) { return king - piece + 120; }

enum class Walker { Bishop, Rook, Queen };

// One slider's view of the king by its 0x88 difference: its near value, or
// the ray it walks toward the king with the walk's length and the value of the
// square it stops on. The walk is fixed by the difference alone (the stop
// square is the first on the ray that the walker's stop table marks, and its
// value gains 4 when the king lies straight ahead on the ray), so it is worked
// out here once instead of testing the stop table on every square walked.
struct SliderView {
    int8_t near;       // nonzero: the piece already bears on the king's surroundings
    int8_t step;       // 0: no walk toward the king
    uint8_t length;    // steps from the piece to the stop square
    int8_t stopValue;  // the stop table's value there, +4 when the king is straight ahead
};
struct SliderViews {
    SliderView view[3][240];  // by Walker
};

constexpr SliderViews buildSliderViews() {
    SliderViews t{};
    for (int w = 0; w < 3; ++w) {
        const int8_t* near = w == 0 ? kingZones.bishopNear : w == 1 ? kingZones.rookNear : kingZones.queenNear;
        const int8_t* ray = w == 0 ? kingZones.bishopRay : w == 1 ? kingZones.rookRay : kingZones.queenRay;
        // The queen's walk ends on the rook's near squares.
        const int8_t* stopAt = w == 0 ? kingZones.bishopNear : kingZones.rookNear;
        for (int dr = -7; dr <= 7; ++dr)
            for (int df = -7; df <= 7; ++df) {
                const int i = dr * 16 + df + 120;
                SliderView& v = t.view[w][i];
                v.near = near[i];
                if (v.near || !ray[i]) continue;
                const int step = ray[i];
                const int sr = step > 1 ? 1 : step < -1 ? -1 : 0, sf = step - 16 * sr;
                // Walk the difference king - x down the ray until a stop square.
                int r = dr, f = df, length = 0;
                bool stopped = false;
                while (!stopped) {
                    r -= sr;
                    f -= sf;
                    ++length;
                    if (r < -7 || r > 7 || f < -7 || f > 7) break;
                    stopped = stopAt[r * 16 + f + 120] != 0;
                }
                // A ray that passes beside the king leaves the board unstopped.
                if (!stopped) continue;
                v.step = int8_t(step);
                v.length = uint8_t(length);
                bool straight = false;
                for (int k = 1; k <= 7; ++k) straight = straight || (r == k * sr && f == k * sf);
                v.stopValue = int8_t(stopAt[r * 16 + f + 120] + (straight ? 4 : 0));
            }
    }
    return t;
}

constexpr SliderViews sliderViews = buildSliderViews();

constexpr int Aborted = -10000;

// What a cell holds for an attacker of the other colour: 0 nothing to attack
// (empty, the edge, the attacker's own piece), 1 an enemy piece, 2 an enemy
// pawn (attacked unless its own pawns guard it). By the enemy's colour and the
// cell: one table read instead of a colour test and a kind test per target.
constexpr uint8_t NoTarget = 0, PieceTarget = 1, PawnTarget = 2;
struct TargetKinds {
    uint8_t of[2][256];
    constexpr TargetKinds() : of() {
        for (int side = 0; side < 2; ++side)
            for (int cell = 0; cell < 256; ++cell)
                if (isPieceOf(cell, side)) of[side][cell] = isPawnIndex(cell) ? PawnTarget : PieceTarget;
    }
};
constexpr TargetKinds targetKinds{};

// An enemy piece of side o on the cell counts as attacked unless it is a pawn
// its own pawns guard.
template <int o>
inline int attackedTarget(const uint8_t* cell) {
    const int kind = targetKinds.of[o][*cell];
    if (kind == NoTarget) return 0;
    return kind == PieceTarget || !pawnsBeside(cell - forward(o), o);
}

// The terms below run for every evaluation and both sides: the side and the
// walker kind are template arguments, so that the colour tests, pawn steps
// and table choices fold to constants instead of being tested on every square.

// Cost of an occupied square x on the walk of an attacker of side o toward
// the king of side s, or Aborted when the walk gives up.
template <Walker w, int s>
int walkCost(const uint8_t* x, int cell) {
    constexpr int o = s ^ 1;
    constexpr int fwdO = forward(o), fwdS = forward(s);
    const int type = pieceTypeOf(cell);  // a real piece: the walk stops at the edge
    const int defenders = pawnsBeside(x - fwdS, s);
    if (isPieceOf(cell, o)) {
        if (type == Pawn) {
            const uint8_t* front = x + fwdO;
            if (w == Walker::Bishop) return *front ? Aborted : 4;
            int c = 2;
            if (!pawnsBeside(front, s)) {
                if (isPawnAt(front, s)) return Aborted;
                if (*front) c += 4;
                if (!pawnsBeside(front + fwdO, s)) return Aborted;
            }
            return c;
        }
        if (w == Walker::Bishop) return 2;
        return (type == Rook || type == Queen) ? -4 : 2;
    }
    // A piece of the defending side
    if (w == Walker::Queen) return 3 + 4 * defenders;
    if (w == Walker::Bishop) {
        if (type == Pawn) return 2 + 2 * defenders;
        return type == Bishop ? 4 : 2;
    }
    const bool attackedByPawn = pawnsBeside(x - fwdO, o) > 0;
    const int base = type == Pawn ? 4 : 2;
    return (attackedByPawn ? 0 : base + 2 * defenders) + (type == Rook ? 2 : 0);
}

// Attack units of one sliding piece of side o against the king of side s.
template <Walker w, int s>
int sliderUnits(const Board& b, int from, int king) {
    const SliderView view = sliderViews.view[int(w)][zoneIndex(king, from)];
    // A piece already near the king counts its near value with the same
    // weight as a walk's result: 3 for bishops, 4 for rooks, 8 for queens.
    constexpr int factor = w == Walker::Bishop ? 3 : w == Walker::Rook ? 4 : 8;
    if (view.near) return factor * view.near;
    if (!view.step) return 0;
    // The walk ends on the first square near the king (for the queen, near
    // as the rook counts it); the stop square's own cost counts too. A stop
    // square off the board (a diagonal that passes beside the king) gives
    // nothing, and a stop square on the board has every square before it on
    // the board as well.
    const int step = view.step, stop = from + view.length * step;
    if (!onBoard(stop)) return 0;
    const uint8_t* const last = b.cells() + stop;
    int c = 0;
    for (const uint8_t* x = b.cells() + from + step;; x += step) {
        if (const int cell = *x) {
            const int cost = walkCost<w, s>(x, cell);
            if (cost == Aborted) return 0;
            c += cost;
        }
        if (x == last) break;
    }
    int v = view.stopValue;
    const int cell = *last;
    switch (w) {  // a constant
        case Walker::Bishop:
            if (typeOfCell(cell) != Bishop) v += 4;
            break;
        case Walker::Rook:
            if (typeOfCell(cell) == Rook) v -= 4;
            break;
        case Walker::Queen:
            if (cell == 0) v += 2;
            break;
    }
    return v > c ? factor * (v - c) : 0;
}

// Attack units of all pieces of side o against the king of side s.
// Out of line, like each side's piece terms and king safety below: inlined
// into one evaluate they ran out of registers and saved and restored a dozen
// values around every piece list's loop.
template <int s>
[[gnu::noinline]] int attackUnits(const Board& b) {
    constexpr int o = s ^ 1;
    const int king = b.kingSquare(s);
    int a = 0;
    const uint8_t* list = b.pieceSquares + colourBit(o);
    for (int i = slotBase[Knight]; list[i] != EndOfList; ++i)
        if (!(list[i] & 0x88)) a += 3 * kingZones.knightZone[zoneIndex(king, list[i])];
    for (int i = slotBase[Bishop]; list[i] != EndOfList; ++i)
        if (!(list[i] & 0x88)) a += sliderUnits<Walker::Bishop, s>(b, list[i], king);
    for (int i = slotBase[Rook]; list[i] != EndOfList; ++i)
        if (!(list[i] & 0x88)) a += sliderUnits<Walker::Rook, s>(b, list[i], king);
    for (int i = slotBase[Queen]; list[i] != EndOfList; ++i)
        if (!(list[i] & 0x88)) a += sliderUnits<Walker::Queen, s>(b, list[i], king);
    return a;
}

// Lowest and highest file holding a pawn, from a files-without-pawns mask
// that is not 0xff.
inline int lowFile(uint8_t noPawnFiles) { return __builtin_ctz(~unsigned(noPawnFiles) & 0xFF); }
inline int highFile(uint8_t noPawnFiles) { return 31 - __builtin_clz(~unsigned(noPawnFiles) & 0xFF); }

int pawnEdgePenalty(uint8_t noPawnFiles, int kingFile, const int8_t (&table)[8]) {
    if (noPawnFiles == 0xFF) return 0;
    const int lo = lowFile(noPawnFiles), hi = highFile(noPawnFiles);
    if (kingFile > hi) return table[kingFile - hi];
    if (kingFile < lo) return table[lo - kingFile];
    return 0;
}

// The danger thresholds below each danger value: how many, and their sum
// (past the last threshold all of them), so that the penalty, the sum of
// danger - t over those thresholds, takes no loop.
struct DangerSteps {
    static constexpr int Thresholds[8] = {8, 16, 24, 32, 48, 64, 80, 96};
    static constexpr int Last = 97;
    uint8_t count[Last + 1];
    int16_t sum[Last + 1];
    constexpr DangerSteps() : count(), sum() {
        for (int d = 0; d <= Last; ++d)
            for (int t : Thresholds)
                if (d > t) {
                    ++count[d];
                    sum[d] = int16_t(sum[d] + t);
                }
    }
};
constexpr DangerSteps dangerSteps{};

// The weight of the danger penalty, 0 to 8, by the enemy's queens and points.
int dangerWeight(int enemyQueens, int eP) {
    const int f = 8 * enemyQueens + eP - 16;
    return f < 0 ? 0 : f > 8 ? 8 : f;
}

int dangerPenalty(int danger, int weight) {
    const int d = danger < DangerSteps::Last ? danger : DangerSteps::Last;
    int p = dangerSteps.sum[d] - dangerSteps.count[d] * danger;
    return ((p * weight) / 8) * 12 / 32;
}

// Shelter of the king's present zone against the zones castling could still reach.
template <int s>
int shelterTerm(const Board& b, const PawnSideInfo& info, int king, int sh, int sr, int eP) {
    int base = sh - sr;
    const uint8_t* kingCell = b.cells() + king;
    const int front = kingCell[forward(s)];
    if (isPieceOf(front, s) && pieceTypeOf(front) == Bishop) base += 2;
    constexpr int shortRight = s == White ? 1 : 2, longRight = s == White ? 4 : 8;
    int s1 = base, s2 = base;
    if (b.castleRights & shortRight) {
        int alt = info.shelter[2] - info.storm[2] - 2;
        if (b.castleAnywhere)
            alt -= castleSpanPieces(b, castleIndex(s, false));
        else
            for (int d = 1; d <= 2; ++d) alt -= kingCell[d] != 0;
        if (alt > s1) s1 = alt;
    }
    if (b.castleRights & longRight) {
        int alt = info.shelter[0] - info.storm[0] - 2;
        if (b.castleAnywhere)
            alt -= castleSpanPieces(b, castleIndex(s, true));
        else
            for (int d = 1; d <= 3; ++d) alt -= kingCell[-d] != 0;
        if (alt > s2) s2 = alt;
    }
    return (-8 * eP * (16 - (s1 + s2) / 2)) / 32;
}

// Knights: square (scaled by the enemy pawns), mobility, attacks, pawn patterns, traps.
template <int s>
void knightTerms(const Board& b, int& st, int& mg, int& eg) {
    constexpr int o = s ^ 1, fwd = forward(s), flip = s == White ? 0 : 0x70;
    const int8_t* squareValue = knightSquareByPawns.v[pawnCount(b.material[o])];  // at most 8 pawns
    auto anyPawn = [&](int whiteSq) { return isAnyPawn(b, whiteSq ^ flip); };
    const uint8_t* list = b.pieceSquares + colourBit(s);
    for (int i = slotBase[Knight]; list[i] != EndOfList; ++i) {
        const int n = list[i];
        if (n & 0x88) continue;
        const int rel = n ^ flip;  // the square as White sees it
        st += squareValue[rel];
        const uint8_t* here = b.cells() + n;
        int mob = 0, att = 0;
        // Unrolled: each jump becomes a constant offset from the knight's cell.
#pragma GCC unroll 8
        for (int jump : knightJumps) {
            const uint8_t* target = here + jump;
            if (*target == 0)
                ++mob;
            else
                att += attackedTarget<o>(target);
        }
        mg += knightShares.mobilityMg[mob] + knightShares.attacksMg[att];
        eg += knightShares.mobilityEg[mob] + knightShares.attacksEg[att];
        if (isPawnAt(here + fwd, s)) st += knightPawnFront[rel];
        if (isPawnAt(here + 3 * fwd, o)) st += knightEnemyPawnAhead[rel];
        // The trap squares are on the last two ranks, where knights seldom stand.
        if (rel >= 0x60) [[unlikely]] {
            if ((rel == 0x60 && ((anyPawn(0x50) && anyPawn(0x61)) || anyPawn(0x52))) ||
                (rel == 0x67 && ((anyPawn(0x57) && anyPawn(0x66)) || anyPawn(0x55))) ||
                (rel == 0x70 && anyPawn(0x62)) || (rel == 0x77 && anyPawn(0x65)))
                st -= 100;
        }
    }
}

// Walks the lines from a piece to the first occupied squares: empty squares
// passed and lines that end on an enemy target.
// The line set is a template argument so that the four lines unroll.
template <int o, bool Diagonal>
void walkLines(const Board& b, int from, int& mob, int& att) {
    mob = att = 0;
    const uint8_t* cells = b.cells();  // walked by pointer: no index arithmetic per square
    // Unrolled: each line's step becomes a constant.
#pragma GCC unroll 4
    for (int step : Diagonal ? bishopSteps : rookSteps) {
        const uint8_t* p = cells + from + step;
        while (*p == 0) {
            ++mob;
            p += step;
        }
        att += attackedTarget<o>(p);
    }
}

template <int s>
void bishopTerms(const Board& b, int& st, int& mg, int& eg) {
    constexpr int o = s ^ 1, flip = s == White ? 0 : 0x70;
    auto anyPawn = [&](int whiteSq) { return isAnyPawn(b, whiteSq ^ flip); };
    const uint8_t* list = b.pieceSquares + colourBit(s);
    for (int i = slotBase[Bishop]; list[i] != EndOfList; ++i) {
        const int sq = list[i];
        if (sq & 0x88) continue;
        int mob, att;
        walkLines<o, true>(b, sq, mob, att);
        const int rel = sq ^ flip;
        st += bishopSquare[rel] + BishopMobility[mob];
        eg += bishopShares.attacksEg[att];
        mg += bishopShares.attacksMg[att];
        // Trapped behind a pawn of either colour, on squares of the last two
        // ranks, where bishops seldom stand.
        if (rel >= 0x60) [[unlikely]] {
            if ((rel == 0x60 && anyPawn(0x51)) || (rel == 0x67 && anyPawn(0x56)) || (rel == 0x70 && anyPawn(0x52)) ||
                (rel == 0x77 && anyPawn(0x55)))
                st -= 100;
        }
    }
}

template <int s>
void rookTerms(const Board& b, const PawnEntry& entry, int& st, int& mg, int& eg) {
    constexpr int o = s ^ 1, flip = s == White ? 0 : 0x70;
    const uint8_t ownNone = entry.side[s].noPawnFiles, theirNone = entry.side[o].noPawnFiles;
    const int enemyKingRow = relativeRow(s, b.kingSquare(o));
    const uint8_t* list = b.pieceSquares + colourBit(s);
    for (int i = slotBase[Rook]; list[i] != EndOfList; ++i) {
        const int sq = list[i];
        if (sq & 0x88) continue;
        int mob, att;
        walkLines<o, false>(b, sq, mob, att);
        mg += RookMobilityMg[mob] + RookAttacks[att];
        eg += RookMobilityEg[mob] + 2 * RookAttacks[att];
        const int file = fileOf(sq);
        if (ownNone & (1u << file)) {
            if (!(theirNone & (1u << file)))
                st += RookHalfOpenFile[bitCount8(ownNone)];
            else
                st += RookOpenFile[bitCount8(uint8_t(ownNone & theirNone))];
        }
        if ((sq ^ flip) >= 0x60) {  // on the seventh or eighth rank
            if (enemyKingRow == 6) st += 10;
            if (enemyKingRow == 7) {
                mg += 10;
                eg += 40;
            }
        }
    }
}

template <int s>
void queenTerms(const Board& b, int& st, int& mg, int& eg) {
    constexpr int flip = s == White ? 0 : 0x70;
    const int enemyKing = b.kingSquare(s ^ 1);
    const int enemyKingRow = relativeRow(s, enemyKing);
    const uint8_t* list = b.pieceSquares + colourBit(s);
    for (int i = slotBase[Queen]; list[i] != EndOfList; ++i) {
        const int sq = list[i];
        if (sq & 0x88) continue;
        const int rel = sq ^ flip;
        mg += queenSquareMg[rel];
        eg += queenSquareEg[rel];
        st += 8 - 2 * distance(sq, enemyKing);
        if ((rel & 0x70) == 0x60) {  // on the seventh rank
            if (enemyKingRow == 7) {
                mg += 10;
                eg += 32;
            } else if (enemyKingRow == 6) {
                st += 10;
            }
        }
    }
}

// A rook shut in beside its own uncastled king: files f-g toward the h-file,
// files b-c toward the a-file ("right" is toward the h-file for both sides).
template <int s>
int shutInRook(const Board& b, const PawnEntry& entry) {
    const int king = b.kingSquare(s);
    if (rankOf(king) != 0 && rankOf(king) != 7) return 0;
    // A Chess960 king on its start square may still castle the rook free.
    if (b.castleRights & (5 << s)) return 0;
    const int file = fileOf(king), fwd = forward(s);
    const uint8_t none = entry.side[s].noPawnFiles;
    int dir;
    if ((file == 5 || file == 6) && !(none & 0xC0))
        dir = 1;
    else if ((file == 1 || file == 2) && !(none & 0x03))
        dir = -1;
    else
        return 0;
    const uint8_t* kingCell = b.cells() + king;
    for (int d = 1; d <= 2; ++d)
        if (isRookOf(kingCell[d * dir], s) || isRookOf(kingCell[d * dir + fwd], s)) return -50;
    return 0;
}

template <int s>
int pieceTermsFor(Evaluator& e) {
    const Board& b = e.board;
    const int eP = materialPoints(b.material[s ^ 1]);
    int st = 0, mg = 0, eg = 0;
    knightTerms<s>(b, st, mg, eg);
    bishopTerms<s>(b, st, mg, eg);
    rookTerms<s>(b, *e.pawnEntry, st, mg, eg);
    queenTerms<s>(b, st, mg, eg);
    st += shutInRook<s>(b, *e.pawnEntry);
    return ((32 - eP) * eg + eP * mg) / 32 + st;
}

template <int s>
int kingSafetyFor(Evaluator& e) {
    const Board& b = e.board;
    constexpr int o = s ^ 1;
    const int king = b.kingSquare(s);
    const int rel = king ^ (s == White ? 0 : 0x70), file = fileOf(king), zone = kingZoneOfFile(file);
    const PawnSideInfo& info = e.pawnEntry->side[s];
    const int sh = info.shelter[zone], sr = info.storm[zone];
    const int eP = materialPoints(b.material[o]);

    // 1. The king away from its own pawns
    int t = -pawnEdgePenalty(info.noPawnFiles, file, OwnPawnEdge);

    if (eP > 10) {
        // 3-4. Attacks on the king's surroundings, weighted by shelter and storm.
        // Without an enemy queen and with little enemy material the weight is 0
        // and the penalty is 0 whatever the danger: the walks toward the king,
        // the costliest part of the king's safety, are then skipped.
        if (const int weight = dangerWeight(queenCount(b.material[o]), eP); weight > 0) {
            const int a = attackUnits<s>(b) / 4 + kingDanger[rel];
            int danger = ((sr + 16 - sh) * a) / 16 + a;
            if (int(b.sideToMove) == s) danger += 4;
            if (danger > 8) t += dangerPenalty(danger, weight);
        }

        // 5. Pawn shelter, counting the castlings still possible
        if (eP >= 13) {
            t += shelterTerm<s>(b, info, king, sh, sr, eP);
            if (eP != 13) return t;
        }
    }

    // 6. Endgame king: near the enemy pawns and the centre
    t -= pawnEdgePenalty(e.pawnEntry->side[o].noPawnFiles, file, EnemyPawnEdge);
    return KingEndgameByPawns[pawnCount(b.material[o])] * KingEndgameByPoints[eP] * (t + kingEndgame[rel]) / 256;
}

}  // namespace

int pieceTerms(Evaluator& e, int s) { return s == White ? pieceTermsFor<White>(e) : pieceTermsFor<Black>(e); }

int kingSafety(Evaluator& e, int s) { return s == White ? kingSafetyFor<White>(e) : kingSafetyFor<Black>(e); }

// One call per side: the side's two terms share its saved registers.
template <int s>
[[gnu::noinline]] int sideTermsFor(Evaluator& e) { return kingSafetyFor<s>(e) + pieceTermsFor<s>(e); }

int sideTerms(Evaluator& e, int s) { return s == White ? sideTermsFor<White>(e) : sideTermsFor<Black>(e); }
