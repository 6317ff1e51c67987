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
};

// The board as the exchange sees it: the moving piece lifted from its
// from-square (and, for en passant, the captured pawn from its square).
struct ExchangeView {
    const Board& b;
    int target;
    int lifted1, lifted2;

    bool empty(int sq) const { return b.at(sq) == 0 || sq == lifted1 || sq == lifted2; }
    // Walked by cell pointer: no index arithmetic per square.
    int firstOccupied(int from, int step) const {
        const uint8_t* cells = b.cells();
        const uint8_t *p = cells + from + step, *l1 = cells + lifted1, *l2 = cells + lifted2;
        while (*p == 0 || p == l1 || p == l2) p += step;
        return int(p - cells);
    }

    // The sliders of one kind: the line kind and the points are the same for
    // every slot of a type, so the type is a template argument.
    template <int Colour, int Type>
    void collectSliders(AttackerList& list) const {
        constexpr int lineKind = Type == Queen ? KindLines : Type == Rook ? KindOrthogonal : KindDiagonal;
        constexpr int points = Type == Queen ? 10 : Type == Rook ? 5 : 3;
        const uint8_t* ps = b.pieceSquares;
        for (int i = colourBit(Colour) | slotBase[Type]; ps[i] != EndOfList; ++i) {
            int sq = ps[i];
            if ((sq & 0x88) || sq == lifted1) continue;
            if (!(attackFlags(target - sq) & lineKind)) [[likely]]
                continue;
            if (firstOccupied(target, deltaStep(sq - target)) == sq) list.append(sq, points);
        }
    }

    // All attackers of one side, by descending points (queens, rooks,
    // bishops, knights, pawns; within a kind in list order).
    template <int Colour>
    void collectFor(AttackerList& list) const {
        collectSliders<Colour, Queen>(list);
        collectSliders<Colour, Rook>(list);
        collectSliders<Colour, Bishop>(list);
        const uint8_t* ps = b.pieceSquares;
        for (int i = colourBit(Colour) | slotBase[Knight]; ps[i] != EndOfList; ++i) {
            int sq = ps[i];
            if (!(sq & 0x88) && sq != lifted1 && (attackFlags(target - sq) & KindKnight)) list.append(sq, 3);
        }
        constexpr uint8_t pawn = uint8_t(0x41 << Colour);
        for (int side : {-1, 1}) {
            int sq = target - pawnStep[Colour] + side;
            if (kindFlags(b.at(sq)) == pawn && !empty(sq)) list.append(sq, 1);
        }
    }
    void collect(int colour, AttackerList& list) const {
        if (colour == White)
            collectFor<White>(list);
        else
            collectFor<Black>(list);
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

}  // namespace

int staticExchange(const Board& b, int side, Move m) {
    int from = moveFrom(m), target = moveTo(m);
    bool made = b.at(from) == 0;
    int mover = made ? side ^ 1 : side, defender = mover ^ 1;
    int queenBonus = movePromotion(m) == Queen ? 8 : 0;

    // 1. What the move takes
    int gain0 = piecePointsOf(moveCaptured(m)) + queenBonus;
    // Taking a piece worth at least the capturer can never lose: whatever
    // the recaptures, the result folds back to gain0.
    if (!movePromotion(m) && moveCaptured(m) &&
        piecePointsOf(moveCaptured(m)) >= piecePointsOf(made ? b.at(target) : b.at(from)))
        return gain0;

    // 2. The defender's attackers, with the moving piece lifted
    ExchangeView view{b, target, from, (m & MoveEnPassant) ? (target ^ 16) : from};
    AttackerList lists[2];
    view.collect(defender, lists[defender]);
    bool kingNear[2];
    kingNear[defender] = kingDistance(b.kingSquare(defender), target) == 1;
    if (lists[defender].count == 0 && !kingNear[defender]) return gain0;

    // 3. The mover's other attackers (sliders behind the from-square included)
    view.collect(mover, lists[mover]);
    int moverKing = b.kingSquare(mover);
    kingNear[mover] = moverKing != from && kingDistance(moverKing, target) == 1;

    // 4. Capture alternately, the defender first, least valuable attacker first
    int movingIndex = made ? b.at(target) : b.at(from);
    int onSquare = movePromotion(m) ? 1 + queenBonus : piecePointsOf(movingIndex);
    int gains[40];
    int depth = 0;
    gains[0] = gain0;
    for (int c = defender; depth < 38; c ^= 1) {
        AttackerList& own = lists[c];
        if (own.count) {
            Attacker a = own.takeLast();
            ++depth;
            gains[depth] = onSquare - gains[depth - 1];
            onSquare = a.points;
            view.uncover(c, a.square, own);
        } else if (kingNear[c] && lists[c ^ 1].count == 0 && !kingNear[c ^ 1]) {
            ++depth;
            gains[depth] = onSquare - gains[depth - 1];
            break;  // the king's capture ends the sequence
        } else {
            break;
        }
    }

    // 5. Each side stops where going on would lose
    for (; depth > 0; --depth) gains[depth - 1] = std::min(gains[depth - 1], -gains[depth]);

    // 6.
    return gains[0] >= 0 ? gain0 : gains[0];
}

bool exchangeLoses(const Board& b, int side, Move m) {
    const int from = moveFrom(m), target = moveTo(m);
    const bool made = b.at(from) == 0;
    const int mover = made ? side ^ 1 : side, defender = mover ^ 1;
    const int gain0 = exchangeGain(m);
    const int movingIndex = made ? b.at(target) : b.at(from);
    if (!movePromotion(m) && moveCaptured(m) && piecePointsOf(moveCaptured(m)) >= piecePointsOf(movingIndex))
        return false;
    // The piece left on the target, as the exchange counts it.
    const int onSquare = movePromotion(m) ? 1 + (movePromotion(m) == Queen ? 8 : 0) : piecePointsOf(movingIndex);
    if (onSquare > gain0 + 1) {
        // A defending pawn is the first to recapture, so the mover ends at
        // gain0 - onSquare + 1 or lower. (The en-passant victim is no guard.
        // The pawn always makes the defender's list: it blocks one of the
        // eight lines, so at most 15 other pieces can attack the square.)
        const uint8_t pawn = uint8_t(KindWhitePawn << defender | colourBit(defender));
        const int lifted = (m & MoveEnPassant) ? (target ^ 16) : from;
        for (int sideStep : {-1, 1}) {
            const int sq = target - pawnStep[defender] + sideStep;
            if (kindFlags(b.at(sq)) == pawn && sq != lifted) return true;
        }
    }
    return staticExchange(b, side, m) < 0;
}
