#include "board/see.h"

#include <algorithm>
#include <initializer_list>

namespace {

struct Attacker {
    uint8_t square;
    uint8_t points;
};

// Attackers of the target square for one side, by descending points; the
// exchange always takes the last (least valuable) one.
struct AttackerList {
    Attacker entries[16];
    int count = 0;

    void append(int sq, int points) {
        if (count < 16) entries[count++] = {uint8_t(sq), uint8_t(points)};
    }
    // A piece uncovered later goes behind the pieces worth as much or more.
    void insert(int sq, int points) {
        if (count == 16) return;
        int i = count++;
        while (i > 0 && entries[i - 1].points < points) {
            entries[i] = entries[i - 1];
            --i;
        }
        entries[i] = {uint8_t(sq), uint8_t(points)};
    }
    Attacker takeLast() { return entries[--count]; }
    int leastPoints() const { return entries[count - 1].points; }
};

// The board as the exchange sees it: the moving piece lifted from its
// from-square (and, for en passant, the captured pawn from its square).
struct ExchangeView {
    const Board& b;
    int target;
    int lifted1, lifted2;
    const uint8_t* reach = attackFlagsToward(target);
    // The walks go by cell pointer: no index arithmetic per square.
    const uint8_t* cells = b.cells();
    const uint8_t *liftedCell1 = cells + lifted1, *liftedCell2 = cells + lifted2;

    // The lifted squares are tested only where the walk stops, not on every
    // empty cell.
    int firstOccupied(int from, int step) const {
        const uint8_t* p = cells + from + step;
        for (;;) {
            while (*p == 0) p += step;
            if (p != liftedCell1 && p != liftedCell2) return int(p - cells);
            p += step;
        }
    }

    // The sliders of one kind: the line kind and the points are the same for
    // every slot of a type, so the type is a template argument. Most entries
    // share no line with the target, and the table test is all they cost.
    template <int Colour, int Type>
    void collectSliders(AttackerList& list) const {
        constexpr int lineKind = Type == Queen ? KindLines : Type == Rook ? KindOrthogonal : KindDiagonal;
        constexpr int points = Type == Queen ? 10 : Type == Rook ? 5 : 3;
        for (const uint8_t* p = b.pieceSquares + (colourBit(Colour) | slotBase[Type]); *p != EndOfList; ++p) {
            const int sq = *p;
            if (!(reach[sq] & lineKind)) [[likely]]
                continue;
            if ((sq & 0x88) || sq == lifted1) continue;
            if (firstOccupied(target, deltaStep(sq - target)) == sq) list.append(sq, points);
        }
    }

    // The pieces of one side that attack the target, by descending points
    // (queens, rooks, bishops, knights; within a kind in list order).
    template <int Colour>
    void collectPieces(AttackerList& list) const {
        collectSliders<Colour, Queen>(list);
        collectSliders<Colour, Rook>(list);
        collectSliders<Colour, Bishop>(list);
        for (const uint8_t* p = b.pieceSquares + (colourBit(Colour) | slotBase[Knight]); *p != EndOfList; ++p) {
            const int sq = *p;
            if ((reach[sq] & KindKnight) && !(sq & 0x88) && sq != lifted1) list.append(sq, 3);
        }
    }
    // The squares of the pawns of one side that attack the target; their number.
    template <int Colour>
    int pawnAttackers(uint8_t (&squares)[2]) const {
        constexpr uint8_t pawn = uint8_t(0x41 << Colour);
        int n = 0;
        for (int side : {-1, 1}) {
            const uint8_t* p = cells + target - pawnStep[Colour] + side;
            if (kindFlags(*p) == pawn && p != liftedCell1 && p != liftedCell2) squares[n++] = uint8_t(p - cells);
        }
        return n;
    }
    // All attackers of one side: the pieces, then the pawns (the least valuable).
    template <int Colour>
    void collect(AttackerList& list) const {
        collectPieces<Colour>(list);
        uint8_t pawns[2];
        for (int i = 0, n = pawnAttackers<Colour>(pawns); i < n; ++i) list.append(pawns[i], 1);
    }

    // The attacker of `colour` that stood on `left` has captured: the first
    // piece behind it on the line from the target joins when it is a slider
    // of the same side moving along that kind of line.
    void uncover(int colour, int left, AttackerList& list) const {
        int lineKind = attackFlags(left - target) & KindLines;
        if (!lineKind) return;
        int sq = firstOccupied(left, deltaStep(left - target));
        int index = b.at(sq);
        if (index != OffBoard && (index & colourBit(colour)) && (kindFlags(index) & lineKind))
            list.insert(sq, piecePointsOf(index));
    }
};

// The exchange once the quick answers are out of the way: onSquare, the
// points of the piece left on the target, exceeds gain0, what the move took.
// The mover's colour is a template argument, so the list walks of both sides
// fold their colour to constants. With SignOnly, any negative number stands
// for a loss, for the callers that ask no more than whether it loses.
template <int Mover, bool SignOnly>
int exchange(const Board& b, Move m, int gain0, int onSquare) {
    constexpr int defender = Mover ^ 1;
    const int from = moveFrom(m), target = moveTo(m);

    // 1. The defender's attackers, with the moving piece lifted
    ExchangeView view{b, target, from, (m & MoveEnPassant) ? (target ^ 16) : from};
    uint8_t pawns[2];
    const int defenderPawns = view.pawnAttackers<defender>(pawns);
    if constexpr (SignOnly) {
        // A defending pawn is the first to recapture, so the mover ends at
        // gain0 - onSquare + 1 or lower (the shortcut below, before the
        // pieces are gathered). The pawn always makes the defender's list: it
        // blocks one of the eight lines, so at most 15 other pieces can attack
        // the square.
        if (defenderPawns && gain0 - onSquare + 1 < 0) return -1;
    }
    AttackerList lists[2];
    view.collectPieces<defender>(lists[defender]);
    for (int i = 0; i < defenderPawns; ++i) lists[defender].append(pawns[i], 1);
    bool kingNear[2];
    kingNear[defender] = attackFlags(target - b.kingSquare(defender)) & KindKing;
    if (lists[defender].count == 0 && !kingNear[defender]) return gain0;

    if constexpr (SignOnly) {
        // The defender's least valuable attacker takes first, and the mover
        // can win back no more than that piece: whatever follows, the mover
        // ends at gain0 - onSquare + its points or lower, a loss when that is
        // negative. The mover's attackers are then not needed.
        if (lists[defender].count && gain0 - onSquare + lists[defender].leastPoints() < 0) return -1;
    }

    // 2. The mover's other attackers (sliders behind the from-square included)
    view.collect<Mover>(lists[Mover]);
    const int moverKing = b.kingSquare(Mover);
    kingNear[Mover] = moverKing != from && (attackFlags(target - moverKing) & KindKing);

    // 3. Capture alternately, the defender first, least valuable attacker first.
    // One capture by the side of colour c, whose attackers are `own`; false
    // when the sequence ends (no attacker left, or the king has captured).
    // Called for each side with its own lists, the colour a constant.
    int gains[40];
    int depth = 0;
    gains[0] = gain0;
    auto capture = [&](int c, AttackerList& own, const AttackerList& other) {
        if (own.count) {
            Attacker a = own.takeLast();
            ++depth;
            gains[depth] = onSquare - gains[depth - 1];
            onSquare = a.points;
            view.uncover(c, a.square, own);
            return true;
        }
        if (kingNear[c] && other.count == 0 && !kingNear[c ^ 1]) {
            ++depth;
            gains[depth] = onSquare - gains[depth - 1];
        }
        return false;
    };
    while (depth < 38 && capture(defender, lists[defender], lists[Mover]) && depth < 38 &&
           capture(Mover, lists[Mover], lists[defender])) {
    }

    // 4. Each side stops where going on would lose
    for (; depth > 0; --depth) gains[depth - 1] = std::min(gains[depth - 1], -gains[depth]);

    // 5.
    return gains[0] >= 0 ? gain0 : gains[0];
}

// The side making m, whether or not it is made yet (its from-square is then
// empty), and the points of the piece it leaves on the target, as the
// exchange counts them: a promotion leaves a pawn's point, plus 8 for a queen.
struct ExchangeMove {
    int mover;
    int onSquare;
};
inline ExchangeMove exchangeMove(const Board& b, int side, Move m) {
    const int from = moveFrom(m);
    const bool made = b.at(from) == 0;
    const int moving = made ? b.at(moveTo(m)) : b.at(from);
    const int onSquare = movePromotion(m) ? 1 + (movePromotion(m) == Queen ? 8 : 0) : piecePointsOf(moving);
    return {made ? side ^ 1 : side, onSquare};
}

}  // namespace

int staticExchange(const Board& b, int side, Move m) {
    const ExchangeMove x = exchangeMove(b, side, m);
    const int gain0 = exchangeGain(m);
    // When the piece left on the target is worth no more than what the move
    // took, no recapture can turn the exchange below zero: the result folds
    // back to gain0.
    if (x.onSquare <= gain0) return gain0;
    return x.mover == White ? exchange<White, false>(b, m, gain0, x.onSquare)
                            : exchange<Black, false>(b, m, gain0, x.onSquare);
}

bool exchangeLoses(const Board& b, int side, Move m) {
    const ExchangeMove x = exchangeMove(b, side, m);
    const int gain0 = exchangeGain(m);
    if (x.onSquare <= gain0) return false;
    return (x.mover == White ? exchange<White, true>(b, m, gain0, x.onSquare)
                             : exchange<Black, true>(b, m, gain0, x.onSquare)) < 0;
}
