#include "eval/race.h"

#include "eval/evalutil.h"
#include "eval/evaluator.h"

using namespace evalutil;

namespace {

constexpr int NoRace = 99;

struct RaceState {
    int best = NoRace;  // fewest moves to promote of an unstoppable passed pawn
    int file = -1;      // that pawn's file
};

inline int promotionRank(int side) { return side == White ? 7 : 0; }
inline int promotionSquare(int side, int file) { return makeSquare(file, promotionRank(side)); }

// Moves to promote, the double step counted: relative rank 2 needs 5.
inline int movesToPromote(int side, int sq) {
    const int rr = relativeRank(side, sq);
    const int moves = rr == 2 ? 5 : 8 - rr;
    return moves < 5 ? moves : 5;
}

// The own king in front of its rook pawn, locked in by the enemy king.
bool cornerDraw(int side, int own, int enemy) {
    const int flip = side == White ? 0 : 0x70;
    const int k = own ^ flip, e = enemy ^ flip;  // as White sees them
    return (k == 0x60 && e == 0x62) || (k == 0x70 && (e == 0x62 || e == 0x72)) || (k == 0x67 && e == 0x65) ||
           (k == 0x77 && (e == 0x65 || e == 0x75));
}

bool unstoppableSingle(const Board& b, const PawnEntry& entry, int x, int p, int& m) {
    const int enemySide = x ^ 1, fwd = forward(x);
    const int k = b.kingSquare(x), e = b.kingSquare(enemySide);
    const int f = fileOf(p), promo = promotionSquare(x, f);
    const int tx = int(b.sideToMove) == enemySide ? 1 : 0;
    const bool xHasPieces = hasPieces(b.material[x]);

    // a. The own king stands in front of the pawn
    if (fileOf(k) == f && relativeRow(x, k) > relativeRow(x, p)) {
        if (cornerDraw(x, k, e)) return false;
        m += 1;
    }

    // b. Race target: the king close to the promotion rank and beside the
    // file escorts the pawn from one rank short of it.
    int target = promo, mm = m;
    const int kingToPromotion = 7 - relativeRow(x, k);
    const int fileGap = fileOf(k) - f;
    if (fileGap >= -1 && fileGap <= 1 &&
        (kingToPromotion <= 1 || (kingToPromotion <= 3 && kingToPromotion + tx < kingDistance(e, promo)))) {
        target = makeSquare(f, rankOf(k)) - fwd;
        mm = m - kingToPromotion - 2;
    }

    // c. The square rule
    if (mm < kingDistance(e, target) - tx) return true;

    // d. Rook pawns
    if (f == 0 || f == 7)
        return kingDistance(k, p) + tx <= kingDistance(e, p) && kingDistance(k, promo) + tx < kingDistance(e, promo);

    // e. The own king ahead of the enemy king on the squares two ranks ahead
    if (entry.side[enemySide].passedCount && !xHasPieces) return false;
    int c = tx;
    if (tx == 1 && e == k + 2 * fwd) c = 0;
    for (int df = -1; df <= 1; ++df) {
        const int sq = p + 2 * fwd + df;
        // Only squares on the board: a pawn on its seventh rank has none.
        if (!onBoard(sq)) continue;
        if (kingDistance(e, sq) - kingDistance(k, sq) > c) return true;
    }
    return false;
}

// Two passed pawns far enough apart that the enemy king cannot stop both.
void pairs(const Board& b, const PawnSideInfo& info, int x, RaceState& race) {
    const int e = b.kingSquare(x ^ 1);
    const int tx = int(b.sideToMove) == (x ^ 1) ? 1 : 0;
    for (int i = 1; i < info.passedCount; ++i)
        for (int j = 0; j < i; ++j) {
            const int a = info.passedSquares[i], bb = info.passedSquares[j];
            int g = fileOf(a) - fileOf(bb);
            if (g < 0) g = -g;
            if (g < 2) continue;
            const int rank = x == White ? 7 - g : g;
            const int da = kingDistance(e, makeSquare(fileOf(a), rank));
            const int db = kingDistance(e, makeSquare(fileOf(bb), rank));
            const int d = da < db ? da : db;
            if (d == 0) continue;
            int dd = d - tx;
            int ma = movesToPromote(x, a), mb = movesToPromote(x, bb);
            auto covered = [&](int& moves) {
                if (dd != 0 && g < moves) {
                    if (g >= moves - dd) {
                        dd -= moves - g;
                        moves = g;
                        return true;
                    }
                    return false;
                }
                return g >= moves;
            };
            const bool coveredA = covered(ma);
            const bool coveredB = covered(mb);
            if (coveredA && coveredB && dd > 0) {
                const int mm = ma > mb ? ma : mb;
                if (mm < race.best) {
                    race.best = mm;
                    race.file = ma <= mb ? fileOf(a) : fileOf(bb);
                }
            }
        }
}

RaceState raceOf(const Board& b, const PawnEntry& entry, int x) {
    RaceState race;
    const PawnSideInfo& info = entry.side[x];
    for (int i = info.passedCount - 1; i >= 0; --i) {
        const int p = info.passedSquares[i];
        int m = movesToPromote(x, p);
        if (unstoppableSingle(b, entry, x, p, m) && m < race.best) {
            race.best = m;
            race.file = fileOf(p);
        }
    }
    if (info.passedCount >= 2) pairs(b, info, x, race);
    return race;
}

// The first occupied square on the line from `from` to `target` is `target`.
bool seesAlongLine(const Board& b, int from, int target) {
    const int diff = target - from;
    if (!(attackFlags(diff) & KindLines)) return false;
    const int step = deltaStep(diff);
    int sq = from + step;
    while (b.at(sq) == 0) sq += step;
    return sq == target;
}

// The side x promotes first; y is the other side, promoting on yFile.
// Keeps the bonus unless y's queen arrives in time to hold the balance.
bool firstPromotionWins(const Board& b, int x, int xFile, int yFile) {
    const int y = x ^ 1;
    const int yKing = b.kingSquare(y);
    const bool sameLine = xFile == yFile || (xFile + yFile == 7 && (xFile == 0 || xFile == 7));
    // "Next to" the promotion square: one step away (a king standing on it
    // only delays its own pawn).
    const bool guarded = kingDistance(yKing, promotionSquare(y, yFile)) == 1;
    if (sameLine && !guarded) return true;
    return seesAlongLine(b, promotionSquare(x, xFile), yKing);
}

}  // namespace

int pawnevaluator(Evaluator& e) {
    const Board& b = e.board;
    const bool whitePieces = hasPieces(b.material[White]), blackPieces = hasPieces(b.material[Black]);
    if (whitePieces && blackPieces) return 0;

    const PawnEntry& entry = *e.pawnEntry;
    RaceState w, k;
    if (!blackPieces) w = raceOf(b, entry, White);
    if (!whitePieces) k = raceOf(b, entry, Black);
    if (w.best == NoRace && k.best == NoRace) return 0;

    const bool whiteToMove = b.sideToMove == White;
    const int whiteBonus = 500 - 25 * w.best, blackBonus = -(500 - 25 * k.best);
    const bool whiteFirst = (w.best == k.best && whiteToMove) || (k.best == w.best + 1 && !whiteToMove);
    const bool blackFirst = (w.best == k.best && !whiteToMove) || (k.best == w.best - 1 && whiteToMove);
    if (whiteFirst) return firstPromotionWins(b, White, w.file, k.file) ? whiteBonus : 0;
    if (blackFirst) return firstPromotionWins(b, Black, k.file, w.file) ? blackBonus : 0;
    return w.best < k.best ? whiteBonus : blackBonus;
}
