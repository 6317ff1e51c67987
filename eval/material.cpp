/*
 * Judges a position by its piece counts, unpacked from the two material words into Counts.
 * imbalance adds table values from White's view and scales them by the leading side, while
 * materialScale, rookPawnDraw and specialEndingScale find endings that are hard or impossible to
 * win, looking at squares where the counts do not settle it. plainMaterial repeats the conditions
 * of those three, so a change to one of them must be carried over to it. imbalance and
 * plainMaterial read nothing but the material words, which lets the evaluator keep their results
 * per pair of words.
 */
#include "eval/material.h"

#include <initializer_list>

#include "eval/pawns.h"

namespace {

// Count-indexed tables hold 16 entries, the ones past the listed values 0, so
// that any count a material word can hold (0..15) stays inside the table.
using CountTable = int16_t[16];

// Value per rook by the side's own pawns: nothing up to four, then 5 less for each further pawn,
// so two rooks beside eight pawns count -40.
constexpr CountTable RookByPawns = {0, 0, 0, 0, 0, -5, -10, -15, -20};
constexpr CountTable BishopByPawns = {24, 22, 20, 18, 17, 16, 15, 14, 12};
constexpr CountTable KnightByPawns = {5, 7, 9, 10, 11, 12, 15, 15, 15};
// The tables from here to ExchangeVsBishopAndPawns, and the two ExtraMinor ones, are indexed by
// Counts::major: 0 to 2 stand for that many rooks without a queen, 3 to 5 for a queen with none to
// two rooks. Heavier material reads 0.
constexpr CountTable ExtraBishopVsBishops = {35, 43, 47, 31, 31, 39, 0, 0};
constexpr CountTable ExtraBishopWithKnightsVsBishops = {35, 47, 52, 35, 40, 45, 0, 0};
constexpr CountTable ExtraBishopWithKnightsVsNone = {-8, -3, 6, -8, 4, 12, 0, 0};
constexpr CountTable BishopPairVsNone = {25, 47, 56, 33, 40, 62, 0, 0};
constexpr CountTable LoneBishopVsNone = {-21, -7, -10, -19, -6, -2, 0, 0};
constexpr CountTable TwoMinorsVsMajor = {7, 62, 0, 51, 68, 0, 0, 0};
constexpr CountTable ExchangeVsKnight = {0, 32, -2, 0, -3, -21, 0, 0};
constexpr CountTable ExchangeVsBishop = {0, 41, -4, 0, 17, -16, 0, 0};
constexpr CountTable ExchangeVsKnightAndPawns = {0, 46, 7, 0, 37, 18, 0, 0};
constexpr CountTable ExchangeVsBishopAndPawns = {0, 62, -4, 0, 45, 20, 0, 0};
constexpr CountTable QueenVsRookByRooks = {2, -40};
constexpr CountTable QueenVsRookByPawns = {-50, -20, 5, 15, 20, 0, -20, 0, 0};
constexpr CountTable QueenVsTwoRooksByMinors = {0, 8, 10, 10, 10, 0, 0, 0};
constexpr CountTable ExtraMinorWithBishop = {69, 47, 39, 67, 39, 55, 0, 0};
constexpr CountTable ExtraMinorNoBishop = {42, 34, 19, 40, 42, 42, 0, 0};
constexpr CountTable ImbalanceScaleByPawns = {700, 1100, 1200, 1250, 1200, 1150, 1100, 1050, 975};

// Indexed by the pawns of one side, the rook table below by those of both sides together. Neither
// index is clamped, so a side may have at most eight pawns.
constexpr int QueenEndingScale[9] = {512, 512, 768, 896, 1024, 1024, 1024, 1024, 1024};
constexpr int RookEndingScale[17] = {100, 700, 512, 800, 800, 900, 900, 1024, 1024, 1024, 1024, 1024, 1024, 900, 900, 800, 800};

// A count as a table index; counts of two fields together can pass 15.
constexpr int countIndex(int n) { return n < 15 ? n : 15; }

struct Counts {
    int pawns, knights, bishops, rooks, queens, pieces, points;
    explicit Counts(uint32_t w)
        : pawns(pawnCount(w)), knights(knightCount(w)), bishops(bishopCount(w)), rooks(rookCount(w)),
          queens(queenCount(w)), pieces(pieceCount(w)), points(materialPoints(w)) {}
    int minors() const { return knights + bishops; }
    // A queen counts as three rooks: queen and two rooks give 5. The cap at 7 keeps promoted
    // queens on the zero entries at the end of the tables.
    int major() const { return rooks + 3 * queens < 7 ? rooks + 3 * queens : 7; }
};

constexpr uint32_t PawnField = 0xF00, KnightField = 0xF000, BishopField = 0xF0000, RookField = 0xF00000,
                   QueenField = 0xF000000;

// Step 6 with rooks and queens equal: the side S with more bishops.
int extraBishop(const Counts& s, const Counts& o) {
    // The majors are equal when this is called, so m describes both sides. The tables are chosen
    // by S's own knights and by whether the opponent has a bishop at all, not by how many more
    // bishops S has.
    const int m = s.major();
    if (s.knights == 0) {
        if (o.bishops) return ExtraBishopVsBishops[m];
        return s.bishops >= 2 ? BishopPairVsNone[m] : LoneBishopVsNone[m];
    }
    return o.bishops ? ExtraBishopWithKnightsVsBishops[m] : ExtraBishopWithKnightsVsNone[m];
}

// Step 7: exactly one side (q) has queens; r is the other. Value for q.
int queenAgainstRooks(const Counts& q, const Counts& r) {
    // d is how many more rooks the side without a queen has. Queen and rook with five pawns
    // against two rooks gives d = 1 and -40 + 0 = -40; a queen against three minors with equal
    // rooks gives -92.
    const int d = r.rooks - q.rooks;
    if (d == 1) return QueenVsRookByRooks[countIndex(q.rooks)] + QueenVsRookByPawns[countIndex(q.pawns)];
    if (d == 2) return QueenVsTwoRooksByMinors[countIndex(q.minors())];
    if (d == 0 && r.minors() >= q.minors() + 3) return -92;
    return 0;
}

// Step 8 for k = 1: the side with the exchange (x) against the side with the
// extra minor (m). Value for x.
int exchangeAgainstMinor(const Counts& x, const Counts& m, bool knightsDiffer) {
    const int i = x.major();
    // The pawn tables apply when the side with the minor is at least two pawns ahead: 4 against 6
    // qualifies, 5 against 6 does not. If both knights and bishops differ, the knight tables are
    // used.
    if (x.pawns + 1 < m.pawns) return knightsDiffer ? ExchangeVsKnightAndPawns[i] : ExchangeVsBishopAndPawns[i];
    return knightsDiffer ? ExchangeVsKnight[i] : ExchangeVsBishop[i];
}

// Step 9: the side s with more minors. Value for s.
int extraMinor(const Counts& s, const Counts& o) {
    return s.bishops > o.bishops ? ExtraMinorWithBishop[s.major()] : ExtraMinorNoBishop[s.major()];
}

int leaderScaled(int v, const Counts& w, const Counts& b) {
    const int tw = w.pawns + w.points, tb = b.pawns + b.points;
    if (tw == tb) return v;
    const Counts& lead = tw > tb ? w : b;
    v = v * ImbalanceScaleByPawns[lead.pawns] / 1024;
    return v * (1024 + 6 * (16 - lead.points)) / 1024;
}

inline bool queensBalanced(const Counts& w, const Counts& b) { return (w.queens > 0) == (b.queens > 0); }

// A bare king against two minors of 6 points: 0 for two knights (exact draw,
// reported as -1), else the scale.
int twoMinorsScale(const Board& b, int strong) {
    const Counts c(b.material[strong]);
    if (c.bishops == 0) return -1;
    if (c.bishops == 1) return 1024;
    const int base = colourBit(strong) | slotBase[Bishop];
    int colours[2] = {0, 0}, n = 0;
    // The list can hold entries that are not board squares (a 0x88 bit set); they are skipped and
    // do not end the walk.
    for (int i = base; b.pieceSquares[i] != EndOfList && n < 2; ++i)
        if (!(b.pieceSquares[i] & 0x88)) colours[n++] = squareColour(b.pieceSquares[i]);
    return colours[0] != colours[1] ? 1024 : 256;
}

// Returns -1 when the side has no bishop. The callers check the bishop count first, because
// squareColour needs a real square.
int firstBishopSquare(const Board& b, int side) {
    for (int i = colourBit(side) | slotBase[Bishop]; b.pieceSquares[i] != EndOfList; ++i)
        if (!(b.pieceSquares[i] & 0x88)) return b.pieceSquares[i];
    return -1;
}

}  // namespace

int imbalance(const Board& board) {
    const uint32_t W = board.material[White], B = board.material[Black];
    if (W == B) return 0;
    // A field of D is nonzero exactly where the two counts differ. The piece-value steps below are
    // skipped when neither the pawns nor that piece differ, since their two halves would cancel.
    const uint32_t D = W ^ B;
    const Counts w(W), b(B);
    const bool pawnsDiffer = D & PawnField, knightsDiffer = D & KnightField, bishopsDiffer = D & BishopField;
    const bool majorsDiffer = D & (RookField | QueenField);

    // 2-4. Piece values by own pawns
    int v = 0;
    // With two rooks each and eight pawns against seven, this adds 2 * -20 - 2 * -15 = -10.
    if (pawnsDiffer || (D & RookField)) v += w.rooks * RookByPawns[w.pawns] - b.rooks * RookByPawns[b.pawns];
    if (pawnsDiffer || bishopsDiffer) v += w.bishops * BishopByPawns[w.pawns] - b.bishops * BishopByPawns[b.pawns];
    if (pawnsDiffer || knightsDiffer) v += w.knights * KnightByPawns[w.pawns] - b.knights * KnightByPawns[b.pawns];

    // 6. Bishops
    bool majorsStep = majorsDiffer;
    if (bishopsDiffer) {
        if (!majorsDiffer) {
            v += w.bishops > b.bishops ? extraBishop(w, b) : -extraBishop(b, w);
        } else if (w.bishops >= 2) {
            // With unequal majors a single extra bishop adds nothing in this step; a pair does,
            // looked up by the opponent's majors.
            v += ExtraBishopVsBishops[b.major()];
        } else if (b.bishops >= 2) {
            v -= ExtraBishopVsBishops[w.major()];
        }
    }

    if (majorsStep) {
        if ((w.queens > 0) != (b.queens > 0)) {
            // 7. Queen against rooks
            v += w.queens ? queenAgainstRooks(w, b) : -queenAgainstRooks(b, w);
        } else {
            // 8. Exchange against minors
            const int k = w.minors() - b.minors();
            // The helper answers for the side with fewer minors, hence the minus when that is
            // Black. For a difference of two, the index is the majors of the side with the minors:
            // a lone rook against bishop and knight reads entry 0 and costs the rook's side 7.
            // Other differences add nothing.
            if (k == 1)
                v -= exchangeAgainstMinor(b, w, knightsDiffer);
            else if (k == -1)
                v += exchangeAgainstMinor(w, b, knightsDiffer);
            else if (k == 2)
                v += TwoMinorsVsMajor[w.major()];
            else if (k == -2)
                v -= TwoMinorsVsMajor[b.major()];
        }
    } else if ((knightsDiffer || bishopsDiffer) && w.minors() != b.minors()) {
        // 9. An extra minor with the majors equal
        v += w.minors() > b.minors() ? extraMinor(w, b) : -extraMinor(b, w);
    }

    // 10. Scale by the leading side
    return leaderScaled(v, w, b);
}

int materialScale(const Board& board, int s) {
    const Counts w(board.material[White]), b(board.material[Black]);
    if (w.pawns && b.pawns) {
        if (w.points == 10 && b.points == 10 && w.queens && b.queens && w.pawns == b.pawns)
            return QueenEndingScale[w.pawns];
        return 1024;
    }
    if (w.pawns) {
        // The pawnless side is ahead but by too little to win: rook against bishop and pawn is 5 -
        // 3 = 2 points, so a negative sum is cut to a sixteenth.
        if (s < 0 && b.pieces <= 2 && w.pieces <= 2 && queensBalanced(w, b) && b.points - w.points <= 3) return 64;
        // The weaker side can give up a minor for the last pawn, so White's advantage keeps an
        // eighth. The Black block below mirrors both tests.
        if (s > 0 && w.pawns == 1 && (b.knights || b.bishops) && w.points <= b.points) return 128;
        return 1024;
    }
    if (b.pawns) {
        if (s > 0 && w.pieces <= 2 && b.pieces <= 2 && queensBalanced(w, b) && w.points - b.points <= 3) return 64;
        if (s < 0 && b.pawns == 1 && (w.knights || w.bishops) && b.points <= w.points) return 128;
        return 1024;
    }
    const int diff = w.points - b.points;
    // Without pawns a lead of up to three points rarely wins: rook against bishop gets 64. Queen
    // against rook fails queensBalanced and stays unscaled, and two minors against a bare king
    // lead by 6, so they pass on to the next tests.
    if (w.pieces <= 2 && b.pieces <= 2 && queensBalanced(w, b) && diff <= 3 && diff >= -3) return 64;
    if (board.material[Black] == 0 && w.points == 6) return twoMinorsScale(board, White);
    if (board.material[White] == 0 && b.points == 6) return twoMinorsScale(board, Black);
    return 1024;
}

bool rookPawnDraw(const Board& b, const PawnEntry& entry, int s) {
    if (s == 0) return false;
    const int strong = s > 0 ? White : Black, weak = strong ^ 1;
    const Counts c(b.material[strong]);
    if (!(c.pieces == 0 || (c.pieces == 1 && c.bishops == 1))) return false;

    const PawnSideInfo& info = entry.side[strong];
    // A set bit marks a file without a pawn of the strong side. 0x7F therefore means that all its
    // pawns stand on the h-file, 0xFE on the a-file; a side without pawns has 0xFF and is turned
    // away.
    int cornerFile;
    if (info.noPawnFiles == 0x7F)
        cornerFile = 7;
    else if (info.noPawnFiles == 0xFE)
        cornerFile = 0;
    else
        return false;
    const int corner = makeSquare(cornerFile, strong == White ? 7 : 0);

    // The pawn the defending king must stand in front of: the first passed
    // pawn, or with none (every rook pawn blocked on its file) the most
    // advanced pawn on the rook file.
    int pawnRank;
    if (info.passedCount) {
        pawnRank = rankOf(info.passedSquares[0]);
    } else {
        // Starts from the strong side's own back rank, so the first pawn found already counts as
        // more advanced.
        pawnRank = strong == White ? 0 : 7;
        for (int i = colourBit(strong) | slotBase[Pawn]; b.pieceSquares[i] != EndOfList; ++i) {
            const int sq = b.pieceSquares[i];
            if (sq & 0x88) continue;
            if (strong == White ? rankOf(sq) > pawnRank : rankOf(sq) < pawnRank) pawnRank = rankOf(sq);
        }
    }

    const int king = b.kingSquare(weak);
    const int fileGap = fileOf(king) - cornerFile;
    if (fileGap > 1 || fileGap < -1) return false;
    // The king may stand level with the pawn or ahead of it. Against a White pawn on h5 a king on
    // g8 passes, while one on g4 is already behind the pawn and fails.
    if (strong == White ? rankOf(king) < pawnRank : rankOf(king) > pawnRank) return false;
    if (c.bishops == 0) return true;
    // A White bishop on f1 has colour (5 + 0) & 1 = 1 and the corner h8 has (7 + 7) & 1 = 0: the
    // bishop cannot drive the king out, so it is a draw.
    return squareColour(firstBishopSquare(b, strong)) != squareColour(corner);
}

// These tests may be wider than the functions they stand for, but not narrower. Five points each
// with five pawns against two is not plain, although specialEndingScale then returns -1; that
// costs time, not correctness.
bool plainMaterial(const Board& board) {
    const Counts w(board.material[White]), b(board.material[Black]);
    // materialScale: pawns on both sides and no queen ending of equal pawns
    if (!w.pawns || !b.pawns) return false;
    if (w.points == 10 && b.points == 10 && w.queens && b.queens && w.pawns == b.pawns) return false;
    // rookPawnDraw: the stronger side must have no piece or a lone bishop
    for (const Counts* c : {&w, &b})
        if (c->pieces == 0 || (c->pieces == 1 && c->bishops == 1)) return false;
    // specialEndingScale: rook against rook, bishop against bishop
    return !(w.points == 5 && b.points == 5) && !(w.points == 3 && b.points == 3);
}

int specialEndingScale(const Board& board) {
    const Counts w(board.material[White]), b(board.material[Black]);
    // Pawn counts may differ by one at most: 2 against 1 reads entry 3, which is 800.
    if (w.points == 5 && b.points == 5 && w.pawns - b.pawns <= 1 && b.pawns - w.pawns <= 1)
        return RookEndingScale[w.pawns + b.pawns];
    // The bishop counts are tested before the squares are looked up. Four pawns against three give
    // 412 + 16 * 7 = 524, and even sixteen pawns reach just 668, so opposite bishops are scaled
    // down at any pawn count.
    if (w.points == 3 && b.points == 3 && w.bishops == 1 && b.bishops == 1 &&
        squareColour(firstBishopSquare(board, White)) != squareColour(firstBishopSquare(board, Black)))
        return 412 + 16 * (w.pawns + b.pawns);
    return -1;
}
