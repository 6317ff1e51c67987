#include "board/movegen.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>

namespace {

inline bool isEnemy(int cell, int us) { return (cell & ColourMask) == colourBit(us ^ 1); }
inline bool isOwn(int cell, int us) { return (cell & colourBit(us)) != 0; }  // OffBoard counts as own
inline bool lastRank(int sq, int us) { return rankOf(sq) == (us == White ? 7 : 0); }
inline bool secondRank(int sq, int us) { return rankOf(sq) == (us == White ? 1 : 6); }

inline Move* addPromotions(Move* out, Move base, const int (&order)[4]) {
    for (int type : order) *out++ = base | promotionFlag(type);
    return out;
}
constexpr int PromoQNRB[4] = {Queen, Knight, Rook, Bishop};
constexpr int PromoQNBR[4] = {Queen, Knight, Bishop, Rook};

// Where a generator puts what it finds. MoveWriter writes the move words into
// the caller's list. MoveCounter only counts them, for the last perft ply: the
// same generator then counts the legal moves without building a list, and the
// compiler drops the making of each word. Castling and en passant, which the
// list leaves to doMove, are counted after the tests doMove would make.
// Generators take a sink by value and return it: a sink behind a reference
// would be re-read and re-stored around every byte written to the board (a
// byte store may alias it), a local one stays in a register.
struct MoveWriter {
    Move* out;
    void add(Move m) { *out++ = m; }
    // Where whether a move exists is hard to predict, the word is written in
    // any case and kept by advancing the end: no branch to mispredict. The
    // list has room (MaxMoves exceeds the most moves a position has).
    void addIf(bool keep, Move m) {
        *out = m;
        out += keep;
    }
    void addPromotions(Move base, const int (&order)[4]) { out = ::addPromotions(out, base, order); }
    void addUnsettled(Board&, Move m) { *out++ = m; }
    // Castling is written as it is; doMove tests the king's path.
    static constexpr bool decidesCastling = false;
    void addCastling(Move m, bool) { *out++ = m; }
};

struct MoveCounter {
    uint64_t count = 0;
    void add(Move) { ++count; }
    void addIf(bool keep, Move) { count += keep; }
    void addPromotions(Move, const int (&order)[4]) { count += std::size(order); }
    void addUnsettled(Board& b, Move m) { count += enPassantLegal(b, m); }
    // Castling counts when the generator found the king's path unattacked.
    static constexpr bool decidesCastling = true;
    void addCastling(Move, bool legal) { count += legal; }
};

// Pinned pieces found during generation; their list entries (and, for
// evasions, their cells) carry marks that are removed before returning.
struct PinMarks {
    uint8_t index[8];
    int count = 0;
    bool cellMarks = false;
    void add(Board& b, int idx, int sq) {
        if (count == 8) return;
        index[count++] = uint8_t(idx);
        b.pieceSquares[idx] = uint8_t(b.pieceSquares[idx] + CapturedMark);
        if (cellMarks) b.at(sq) = uint8_t(b.at(sq) + 0x40);
    }
    void clear(Board& b) {
        for (int i = 0; i < count; ++i) {
            int idx = index[i];
            b.pieceSquares[idx] = uint8_t(b.pieceSquares[idx] - CapturedMark);
            if (cellMarks) {
                int sq = b.pieceSquares[idx];
                b.at(sq) = uint8_t(b.at(sq) - 0x40);
            }
        }
        count = 0;
    }
};

inline int firstOccupied(const Board& b, int from, int step) {
    int sq = from + step;
    while (b.at(sq) == 0) sq += step;
    return sq;
}

// Does a slider of `colour` now bear on the king square `e` along the line
// through the vacated square, which the moved piece (now on `to`) left?
inline bool uncoversLine(const Board& b, int e, int vacated, int to, int colour) {
    int lineKind = attackFlags(vacated - e) & KindLines;
    if (!lineKind || deltaStep(to - e) == deltaStep(vacated - e)) return false;
    int idx = b.at(firstOccupied(b, e, deltaStep(vacated - e)));
    return idx != OffBoard && (idx & colourBit(colour)) && (kindFlags(idx) & lineKind);
}

// Finds the pieces of the side to move pinned against its king. With
// generate set, the pinned piece's moves along the pin are written at once.
// The side to move is a template argument, as in the generator that calls it.
template <int us, bool generate, class Sink>
Sink findPinsFor(Board& b, Sink out, PinMarks& pins) {
    int king = b.kingSquare(us);
    // The slider on sq bears on the king along lineKind: a lone own piece
    // between them is pinned.
    auto pinBy = [&](int sq, int lineKind) {
        int step = deltaStep(sq - king);  // from the king toward the slider
        int blocker = firstOccupied(b, king, step);
        int blockerIndex = b.at(blocker);
        if (blocker == sq || !(blockerIndex & colourBit(us)) || blockerIndex == OffBoard) return;
        if (firstOccupied(b, sq, -step) != blocker) return;
        pins.add(b, blockerIndex, blocker);
        if (!generate) return;
        int captured = b.at(sq);
        if (isPawnIndex(blockerIndex)) {
            if (attackFlags(sq - blocker) & (KindWhitePawn << us)) {
                Move m = makeMove(blocker, sq, captured);
                if (lastRank(sq, us))
                    out.addPromotions(m, PromoQNRB);
                else
                    out.add(m);
            } else if (step == 16 || step == -16) {
                int push = blocker + pawnStep[us];
                if (b.at(push) == 0) {
                    out.add(makeMove(blocker, push));
                    if (secondRank(blocker, us) && b.at(push + pawnStep[us]) == 0)
                        out.add(makeMove(blocker, push + pawnStep[us], 0, MoveDoublePush));
                }
            }
        } else if (kindFlags(blockerIndex) & lineKind) {
            out.add(makeMove(blocker, sq, captured));
            for (int t = sq - step; t != blocker; t -= step) out.add(makeMove(blocker, t));
            for (int t = blocker - step; t != king; t -= step) out.add(makeMove(blocker, t));
        }
    };
    // One walk per slider list, its kind of line a constant: most sliders
    // share no line with the king, and that test is all they cost.
    // The table test takes any list byte, so it comes first (see
    // attackFlagsToward); lines are the same both ways.
    const uint8_t* reach = attackFlagsToward(king);
    auto walk = [&](int type, int typeLines) {
        for (const uint8_t* p = b.pieceSquares + (colourBit(us ^ 1) | slotBase[type]); *p != EndOfList; ++p) {
            const int sq = *p;
            if (int lineKind = reach[sq] & typeLines) [[unlikely]]
                if (!(sq & 0x88)) pinBy(sq, lineKind);
        }
    };
    walk(Bishop, KindDiagonal);
    walk(Rook, KindOrthogonal);
    walk(Queen, KindLines);
    return out;
}

// Marks the pinned pieces of the side to move, generating nothing.
void markPins(Board& b, PinMarks& pins) {
    MoveWriter none{nullptr};
    if (b.sideToMove == White)
        findPinsFor<White, false>(b, none, pins);
    else
        findPinsFor<Black, false>(b, none, pins);
}

}  // namespace

namespace {
// The attack test with the attacking colour known at compile time: the
// pawn pattern, the list bases and the colour tests fold to constants.
// One slider list: every slot of a type moves along the same kind of line.
// The table test takes any list byte, so it comes first (see
// attackFlagsToward).
template <int C, int Type>
inline bool sliderAttacks(const Board& b, const uint8_t* reach, int s) {
    constexpr int lineKind = Type == Queen ? KindLines : Type == Rook ? KindOrthogonal : KindDiagonal;
    for (const uint8_t* p = b.pieceSquares + (colourBit(C) | slotBase[Type]); *p != EndOfList; ++p) {
        const int sq = *p;
        if (!(reach[sq] & lineKind)) [[likely]]
            continue;
        if (!(sq & 0x88) && firstOccupied(b, s, deltaStep(sq - s)) == sq) return true;
    }
    return false;
}

template <int C>
bool attackedBy(const Board& b, int s) {
    const uint8_t* ps = b.pieceSquares;
    constexpr int base = colourBit(C);
    if (attackFlags(s - ps[base | 4]) & KindKing) [[unlikely]]
        return true;
    constexpr uint8_t pawn = uint8_t(0x41 << C);
    const int behind = s - pawnStep[C];
    if (kindFlags(b.at(behind - 1)) == pawn || kindFlags(b.at(behind + 1)) == pawn) return true;
    const uint8_t* reach = attackFlagsToward(s);
    for (const uint8_t* p = ps + (base | slotBase[Knight]); *p != EndOfList; ++p)
        if ((reach[*p] & KindKnight) && !(*p & 0x88)) return true;
    return sliderAttacks<C, Bishop>(b, reach, s) || sliderAttacks<C, Rook>(b, reach, s) ||
           sliderAttacks<C, Queen>(b, reach, s);
}
}  // namespace

namespace {
// Which of the squares around the king of `Us` (bit k for king +
// kingZoneSteps[k]) the opponent attacks, asked for the squares in `wanted`
// only; the king stays where it is. One walk over the opponent's pieces
// answers every square, where a test per square walks all the lists again:
// the king's steps and castling are tested at every node.
template <int Us>
unsigned attackedAroundKing(const Board& b, int king, unsigned wanted) {
    constexpr int them = Us ^ 1;
    constexpr int base = colourBit(them);
    constexpr uint8_t pawn = uint8_t(0x41 << them);
    const uint8_t* ps = b.pieceSquares;
    unsigned attacked = kingZoneReach(ZoneKing, king - ps[base | 4]) & wanted;
    for (unsigned rest = wanted & ~attacked; rest; rest &= rest - 1) {
        int behind = king + kingZoneSteps[__builtin_ctz(rest)] - pawnStep[them];
        if (kindFlags(b.at(behind - 1)) == pawn || kindFlags(b.at(behind + 1)) == pawn) attacked |= rest & -rest;
    }
    for (int i = base | slotBase[Knight]; ps[i] != EndOfList; ++i)
        if (!(ps[i] & 0x88)) attacked |= kingZoneReach(ZoneKnight, king - ps[i]);
    // A slider's line to a square it could reach must be empty; the ray is
    // walked from the zone square, so the own king blocks it as it does for
    // isAttacked.
    auto sliders = [&](int type, int zoneKind) {
        for (int i = base | slotBase[type]; ps[i] != EndOfList; ++i) {
            int sq = ps[i];
            if (sq & 0x88) continue;
            for (unsigned hits = kingZoneReach(zoneKind, king - sq) & wanted & ~attacked; hits; hits &= hits - 1) {
                int target = king + kingZoneSteps[__builtin_ctz(hits)];
                if (firstOccupied(b, target, deltaStep(sq - target)) == sq) attacked |= hits & -hits;
            }
        }
    };
    sliders(Bishop, ZoneDiagonal);
    sliders(Rook, ZoneOrthogonal);
    sliders(Queen, ZoneQueen);
    return attacked & wanted;
}
// The king's steps whose square holds no own piece and is on the board
// (bit k for kingSteps[k]).
unsigned openKingSteps(const Board& b, int king, int us) {
    unsigned open = 0;
    for (int k = 0; k < 8; ++k)
        if (!isOwn(b.at(king + kingSteps[k]), us)) open |= 1u << k;
    return open;
}

// The king's steps to squares the opponent does not attack, leaving out the
// steps skip1 and skip2 (those along a checking line, which the king's own
// square would block in the attack test).
Move* kingMoves(const Board& b, Move* out, int skip1, int skip2) {
    int us = b.sideToMove;
    int king = b.kingSquare(us);
    unsigned wanted = openKingSteps(b, king, us);
    for (int k = 0; k < 8; ++k)
        if (kingSteps[k] == skip1 || kingSteps[k] == skip2) wanted &= ~(1u << k);
    unsigned attacked = us == White ? attackedAroundKing<White>(b, king, wanted) : attackedAroundKing<Black>(b, king, wanted);
    for (unsigned steps = wanted & ~attacked; steps; steps &= steps - 1) {
        int to = king + kingSteps[__builtin_ctz(steps)];
        *out++ = makeMove(king, to, b.at(to));
    }
    return out;
}
}  // namespace

bool isAttacked(const Board& b, int c, int s) { return c == White ? attackedBy<White>(b, s) : attackedBy<Black>(b, s); }

bool opensLineToKing(const Board& b, int king, int from, int to) {
    int lineKind = attackFlags(from - king) & KindLines;
    if (!lineKind) return false;
    int step = deltaStep(from - king);
    if (deltaStep(to - king) == step) return false;
    if (firstOccupied(b, king, step) != from) return false;
    int beyond = firstOccupied(b, from, step);
    int index = b.at(beyond);
    return index != OffBoard && (index & colourBit(b.sideToMove ^ 1)) && (kindFlags(index) & lineKind);
}

Move* capturesOf(const Board& b, Move* out, int s) {
    const uint8_t* ps = b.pieceSquares;
    int base = colourBit(b.sideToMove);
    int captured = b.at(s);
    // The table test takes any list byte, so it comes first (see
    // attackFlagsToward).
    const uint8_t* reach = attackFlagsToward(s);
    for (const uint8_t* p = ps + (base | slotBase[Knight]); *p != EndOfList; ++p) {
        const int sq = *p;
        if ((reach[sq] & KindKnight) && !(sq & 0x88)) *out++ = makeMove(sq, s, captured);
    }
    // One walk per slider list, its kind of line a constant: no piece-kind
    // lookup per slider, and most share no line with the square.
    auto sliders = [&](int type, int lineKind) {
        for (const uint8_t* p = ps + (base | slotBase[type]); *p != EndOfList; ++p) {
            const int sq = *p;
            if (!(reach[sq] & lineKind)) [[likely]]
                continue;
            if (!(sq & 0x88) && firstOccupied(b, s, deltaStep(sq - s)) == sq) *out++ = makeMove(sq, s, captured);
        }
    };
    sliders(Bishop, KindDiagonal);
    sliders(Rook, KindOrthogonal);
    sliders(Queen, KindLines);
    return out;
}

namespace {

// A slider's moves along each of its lines, in the order of `steps`. The
// step table is a template argument so that the line loop unrolls.
template <int Us, int N, class Sink>
inline Sink slideMoves(const Board& b, Sink out, int from, const int (&steps)[N]) {
    const Move fromBits = Move(from) << 8;
    const uint8_t* cells = b.cells();  // walked by pointer: no index arithmetic per square
    // Unrolled, each line's step is a constant in the code.
#pragma GCC unroll 8
    for (int step : steps) {
        const uint8_t* p = cells + from + step;
        while (*p == 0) {
            out.add(fromBits | Move(p - cells));
            p += step;
        }
        out.addIf((*p & ColourMask) == colourBit(Us ^ 1), fromBits | Move(p - cells) | Move(*p) << 16);
    }
    return out;
}

constexpr int diagSteps[4] = {15, 17, -15, -17};
constexpr int orthSteps[4] = {1, -1, 16, -16};
constexpr int queenSteps[8] = {15, 17, -15, -17, 1, -1, 16, -16};
constexpr int jumpOrder[8] = {-33, -31, -18, -14, 14, 18, 31, 33};

// The side to move is a template argument: the generator runs once per node
// of every search and perft, and with the colour known the pawn steps, ranks
// and colour tests are constants.
template <int Us, class Sink>
Sink generateMovesFor(Board& b, Sink out) {
    constexpr int them = Us ^ 1;
    constexpr int base = colourBit(Us);
    constexpr uint8_t enemyBit = colourBit(them);
    constexpr int forward = pawnStep[Us];
    constexpr int lastRankBase = Us == White ? 0x70 : 0x00;  // rank of a promotion square
    constexpr int secondRankBase = Us == White ? 0x10 : 0x60;
    const uint8_t* ps = b.pieceSquares;
    auto enemy = [](int cell) { return (cell & ColourMask) == enemyBit; };
    PinMarks pins;

    // 1. Pinned pieces move along their pin only.
    out = findPinsFor<Us, true>(b, out, pins);

    // 2. En passant
    if (b.epSquare) [[unlikely]] {
        int victim = b.epSquare ^ 16;
        for (int side : {-1, 1})
            if (kindFlags(b.at(victim + side)) == (0x41 << Us))
                out.addUnsettled(b, makeMove(victim + side, b.epSquare, b.at(victim), MoveEnPassant));
    }

    // 3. The squares around the king that the opponent attacks, for the
    // king's steps and, when the sink decides castling, its path.
    int king = ps[base | 4];
    constexpr unsigned ShortPath = 1u << 0 | 1u << 8, LongPath = 1u << 4 | 1u << 9;  // king + 1, + 2; - 1, - 2
    const bool anywhere = b.castleAnywhere;
    bool shortCastle = !anywhere && (b.castleRights & (1 << Us)) && b.at(king + 1) == 0 && b.at(king + 2) == 0;
    bool longCastle =
        !anywhere && (b.castleRights & (4 << Us)) && b.at(king - 1) == 0 && b.at(king - 2) == 0 && b.at(king - 3) == 0;
    unsigned wanted = openKingSteps(b, king, Us);
    if constexpr (Sink::decidesCastling) wanted |= (shortCastle ? ShortPath : 0) | (longCastle ? LongPath : 0);
    unsigned attacked = wanted ? attackedAroundKing<Us>(b, king, wanted) : 0;

    // 4. Castling
    if (shortCastle) out.addCastling(makeMove(king, king + 2, 0, MoveCastle), !(attacked & ShortPath));
    if (longCastle) out.addCastling(makeMove(king, king - 2, 0, MoveCastle), !(attacked & LongPath));
    if (anywhere && (b.castleRights & (5 << Us))) [[unlikely]]
        for (int index : {castleIndex(Us, false), castleIndex(Us, true)})
            if ((b.castleRights & (1 << index)) && castlePathEmpty(b, index)) {
                Move m = makeMove(king, castleKingTarget(index), 0, MoveCastle);
                out.addCastling(m, Sink::decidesCastling && castlingLegal(b, m));
            }

    // 5. Pawns
    for (int i = base | slotBase[Pawn]; ps[i] != EndOfList; ++i) {
        int sq = ps[i];
        if (sq & 0x88) continue;
        int push = sq + forward;
        if ((push & 0x70) == lastRankBase) [[unlikely]] {
            for (int side : {-1, 1})
                if (enemy(b.at(push + side))) out.addPromotions(makeMove(sq, push + side, b.at(push + side)), PromoQNRB);
            if (b.at(push) == 0) out.addPromotions(makeMove(sq, push), PromoQNRB);
        } else {
            for (int side : {-1, 1}) out.addIf(enemy(b.at(push + side)), makeMove(sq, push + side, b.at(push + side)));
            bool single = b.at(push) == 0;
            out.addIf(single, makeMove(sq, push));
            bool twice = single & ((sq & 0x70) == secondRankBase) & (b.at(push + forward) == 0);
            out.addIf(twice, makeMove(sq, push + forward, 0, MoveDoublePush));
        }
    }

    // 6. Knights
    for (int i = base | slotBase[Knight]; ps[i] != EndOfList; ++i) {
        int sq = ps[i];
        if (sq & 0x88) continue;
        for (int j : jumpOrder) {
            int cell = b.at(sq + j);
            out.addIf(!(cell & base), makeMove(sq, sq + j, cell));  // OffBoard counts as own
        }
    }

    // 7. Sliders
    for (int i = base | slotBase[Bishop]; ps[i] != EndOfList; ++i)
        if (!(ps[i] & 0x88)) out = slideMoves<Us>(b, out, ps[i], diagSteps);
    for (int i = base | slotBase[Rook]; ps[i] != EndOfList; ++i)
        if (!(ps[i] & 0x88)) out = slideMoves<Us>(b, out, ps[i], orthSteps);
    for (int i = base | slotBase[Queen]; ps[i] != EndOfList; ++i)
        if (!(ps[i] & 0x88)) out = slideMoves<Us>(b, out, ps[i], queenSteps);

    // 8. King
    for (unsigned steps = wanted & ~attacked & 0xFF; steps; steps &= steps - 1) {
        int to = king + kingSteps[__builtin_ctz(steps)];
        out.add(makeMove(king, to, b.at(to)));
    }

    // 9.
    pins.clear(b);
    return out;
}

}  // namespace

Move* generateMoves(Board& b, Move* out) {
    MoveWriter writer{out};
    return (b.sideToMove == White ? generateMovesFor<White>(b, writer) : generateMovesFor<Black>(b, writer)).out;
}

uint64_t countMoves(Board& b, Move last) {
    if (!(last & MoveCheckMask)) {
        MoveCounter counter;
        return (b.sideToMove == White ? generateMovesFor<White>(b, counter) : generateMovesFor<Black>(b, counter)).count;
    }
    // Evasions are few and rare: their list is counted, settling castling
    // (never generated in check) and en passant as doMove would.
    Move list[MaxMoves];
    Move* end = generateEvasions(b, list, last);
    uint64_t count = 0;
    for (Move* it = list; it != end; ++it) count += !(*it & MoveEnPassant) || enPassantLegal(b, *it);
    return count;
}

Move* generateEvasions(Board& b, Move* out, Move last) {
    int us = b.sideToMove;
    int king = b.kingSquare(us);
    int lastFrom = moveFrom(last), lastTo = moveTo(last);
    int forward = pawnStep[us];

    // 1. The checker
    int checker = lastTo;
    if (last & MoveCheck) {
        if (last & MoveCastle) checker = castleRookTarget(castleIndexOf(last));
        if (last & MoveEnPassant) {
            int index = b.at(checker);
            if (!(kindFlags(index) & attackFlags(king - checker) & 0x3B)) {
                int q = checker ^ 16;
                int step = deltaStep(q - king);
                if (step && (attackFlags(q - king) & KindLines)) checker = firstOccupied(b, q, step);
            }
        }
    } else {
        int step = deltaStep(lastFrom - king);
        if (step && (attackFlags(lastFrom - king) & KindLines)) checker = firstOccupied(b, lastFrom, step);
    }
    int d = deltaStep(king - checker);

    // 2. Double check: king moves only
    if ((last & MoveCheckMask) == MoveCheckMask) {
        int d1 = isPawnIndex(b.at(lastTo)) ? 0 : d;
        int d2 = deltaStep(king - lastFrom);
        return kingMoves(b, out, d1, d2);
    }

    // 3. Pinned pieces can never answer a check.
    PinMarks pins;
    pins.cellMarks = true;
    markPins(b, pins);

    int captured = b.at(checker);
    uint8_t ownPawn = uint8_t(0x41 << us);
    // 4. Pawn captures of the checker
    for (int side : {-1, 1}) {
        int sq = checker - forward + side;
        if (kindFlags(b.at(sq)) != ownPawn) continue;
        Move m = makeMove(sq, checker, captured);
        if (lastRank(checker, us))
            out = addPromotions(out, m, PromoQNBR);
        else
            *out++ = m;
    }
    // 5. En passant capture of a checking double-stepped pawn
    if ((last & MoveDoublePush) && (last & MoveCheck)) {
        int target = (lastFrom + lastTo) / 2;
        for (int side : {-1, 1})
            if (kindFlags(b.at(checker + side)) == ownPawn)
                *out++ = makeMove(checker + side, target, captured, MoveEnPassant);
    }
    // 5b. En passant in a set-up position whose pseudo move does not name
    // the double step: capturing the checking pawn, or blocking the checking
    // line on the passed-over square. doMove settles the exposure.
    if (b.epSquare && !((last & MoveDoublePush) && (last & MoveCheck))) {
        int victim = b.epSquare ^ 16;
        bool blocks = false;
        if (d && (attackFlags(king - checker) & KindLines))
            for (int s = checker + d; s != king; s += d) blocks = blocks || s == b.epSquare;
        if (victim == checker || blocks)
            for (int side : {-1, 1})
                if (kindFlags(b.at(victim + side)) == ownPawn)
                    *out++ = makeMove(victim + side, b.epSquare, b.at(victim), MoveEnPassant);
    }
    // 6. Piece captures of the checker
    out = capturesOf(b, out, checker);
    // 7. Interpositions
    if (d && (attackFlags(king - checker) & KindLines)) {
        for (int s = checker + d; s != king; s += d) {
            int behind = s - forward;
            if (kindFlags(b.at(behind)) == ownPawn) {
                Move m = makeMove(behind, s);
                if (lastRank(s, us))
                    out = addPromotions(out, m, PromoQNBR);
                else
                    *out++ = m;
            } else if (b.at(behind) == 0 && rankOf(s) == us + 3 && kindFlags(b.at(behind - forward)) == ownPawn) {
                *out++ = makeMove(behind - forward, s, 0, MoveDoublePush);
            }
            out = capturesOf(b, out, s);
        }
    }
    // 8.
    pins.clear(b);
    // 9. King moves
    if ((last & MoveCheck) && lastTo == king - d && isPawnIndex(b.at(lastTo))) d = 0;
    return kingMoves(b, out, d, 0);
}

int castleSpanPieces(const Board& b, int index) {
    int king = b.kingSquare(index & 1), rook = b.castleRookSquare[index];
    int kingTo = castleKingTarget(index), rookTo = castleRookTarget(index);
    int low = std::min(std::min(king, rook), std::min(kingTo, rookTo));
    int high = std::max(std::max(king, rook), std::max(kingTo, rookTo));
    int n = 0;
    for (int sq = low; sq <= high; ++sq) n += b.at(sq) && sq != king && sq != rook;
    return n;
}

bool castlingLegal(const Board& b, Move m) {
    int from = moveFrom(m), to = moveTo(m);
    int them = b.sideToMove ^ 1;
    if (!b.castleAnywhere) {
        int mid = (from + to) / 2;
        return !isAttacked(b, them, to) && !isAttacked(b, them, mid);
    }
    // Every square the king passes or lands on, and the rook must not shield
    // the king from a rook or queen beyond it on the rank.
    int step = to > from ? 1 : -1;
    for (int sq = to; sq != from; sq -= step)
        if (isAttacked(b, them, sq)) return false;
    int rook = b.castleRookFrom(m);
    int beyond = b.at(firstOccupied(b, rook, rook > from ? 1 : -1));
    return !(isEnemy(beyond, b.sideToMove) && (kindFlags(beyond) & KindOrthogonal));
}

bool enPassantLegal(Board& b, Move m) {
    int from = moveFrom(m), to = moveTo(m), q = to ^ 16;
    int p = b.at(from), victim = b.at(q);
    int us = b.sideToMove;
    // The capture played on the cells alone, tested, and undone.
    b.at(q) = 0;
    b.at(from) = 0;
    b.at(to) = uint8_t(p);
    bool exposed = isAttacked(b, us ^ 1, b.kingSquare(us));
    b.at(to) = 0;
    b.at(from) = uint8_t(p);
    b.at(q) = uint8_t(victim);
    return !exposed;
}

namespace {

// Records the move and the key before it; returns the new history count.
inline uint32_t pushHistory(Board& b, Move m) {
    uint32_t h = b.historyCount;
    b.moveHistory[h] = m;
    b.keyHistory[h] = b.key;
    b.historyCount = ++h;
    return h;
}

// The check bits of the move from `from` to `to` just made by `us` (the side
// to move already switched): a line uncovered through the from-square, or the
// moved piece bearing on the enemy king.
inline Move checkBits(const Board& b, int from, int to, int us) {
    int e = b.kingSquare(us ^ 1);
    Move bits = 0;
    if (uncoversLine(b, e, from, to, us)) bits |= MoveDiscovered;
    int moved = b.at(to);
    int attack = kindFlags(moved) & attackFlags(e - to) & 0x3B;
    if (attack) {
        if (!isSliderIndex(moved) || firstOccupied(b, to, deltaStep(e - to)) == e) bits |= MoveCheck;
    }
    return bits;
}

// En passant, castling and promotions. They are rare: kept out of line, their
// registers and branches stay out of the plain move's path, which doMove runs
// at nearly every node.
[[gnu::noinline]] Move doSpecialMove(Board& b, Move m) {
    int from = moveFrom(m), to = moveTo(m);
    int p = b.at(from);
    int us = b.sideToMove, them = us ^ 1;
    uint32_t h = pushHistory(b, m);

    if (m & MoveEnPassant) {
        int q = to ^ 16;
        int victim = b.at(q);
        // Refuse the capture when it exposes the own king on any line.
        if (!enPassantLegal(b, m)) {
            b.historyCount = h - 1;
            return 0;
        }
        b.at(q) = 0;
        b.pieceSquares[victim] = uint8_t(b.pieceSquares[victim] + CapturedMark);
        uint64_t vk = pieceKey(victim, q);
        uint64_t mk = pieceKey(p, from) ^ pieceKey(p, to);
        b.key ^= vk ^ mk ^ zobristAt(b.epSquare);
        b.pawnKey ^= vk ^ mk;
        b.material[them] -= 0x100;
        b.at(to) = uint8_t(p);
        b.pieceSquares[p] = uint8_t(to);
        b.at(from) = 0;
        b.epSquare = 0;
        b.lastIrreversible = uint16_t(h);
        b.sideToMove = them;

        int e = b.kingSquare(them);
        Move bits = 0;
        if (uncoversLine(b, e, from, to, us)) bits |= MoveDiscovered;   // along the from-square's line
        if (attackFlags(e - to) & (KindWhitePawn << us)) bits |= MoveCheck;  // direct by the pawn
        // through the vacated square of the captured pawn
        if (!(bits & MoveCheck) && rankOf(q) != rankOf(e) && uncoversLine(b, e, q, to, us)) bits |= MoveCheck;
        return m | bits;
    } else if (m & MoveCastle) {
        if (!castlingLegal(b, m)) {
            b.historyCount = h - 1;
            return 0;
        }
        int removed = b.castleRights & ~b.castleMasks[from] & 15;
        b.castleRights = uint8_t(b.castleRights ^ removed);
        b.key ^= castleKey(removed);
        // Both leave first: the king or the rook may land where the other stood.
        int rookFrom = b.castleRookFrom(m), rookTo = castleRookTarget(castleIndexOf(m));
        int rook = b.at(rookFrom);
        b.key ^= pieceKey(p, from) ^ pieceKey(p, to) ^ pieceKey(rook, rookFrom) ^ pieceKey(rook, rookTo);
        b.at(from) = 0;
        b.at(rookFrom) = 0;
        b.at(to) = uint8_t(p);
        b.pieceSquares[p] = uint8_t(to);
        b.at(rookTo) = uint8_t(rook);
        b.pieceSquares[rook] = uint8_t(rookTo);
        b.clearEnPassant();
        b.sideToMove = them;
        // Only the rook can give check: whatever line the two leave open
        // passes through the squares they land on.
        int e = b.kingSquare(them);
        if ((attackFlags(e - rookTo) & KindOrthogonal) && firstOccupied(b, rookTo, deltaStep(e - rookTo)) == e)
            return m | MoveCheck;
        return m;
    } else {
        // promotion
        int cap = moveCaptured(m);
        if (cap) {
            b.pieceSquares[cap] = uint8_t(b.pieceSquares[cap] + CapturedMark);
            b.key ^= pieceKey(cap, to);
            int removed = ~(b.castleMasks[from] & b.castleMasks[to]) & b.castleRights;
            if (removed) {
                b.key ^= castleKey(removed);
                b.castleRights = uint8_t(b.castleRights & ~removed);
            }
            b.material[them] -= materialWordOf(cap);
        }
        b.lastIrreversible = uint16_t(h);
        uint64_t pk = pieceKey(p, from);
        b.key ^= pk;
        b.pawnKey ^= pk;
        b.promotedPawns[b.promotedCount++ & 15] = uint8_t(p);
        b.pieceSquares[p] = uint8_t(b.pieceSquares[p] + CapturedMark);
        int type = movePromotion(m);
        int slot = colourBit(us) | slotBase[type];
        while (b.pieceSquares[slot] != EndOfList) ++slot;
        b.pieceSquares[slot] = uint8_t(to);
        b.at(to) = uint8_t(slot);
        b.key ^= pieceKey(slot, to);
        b.material[us] += materialWordOf(slot) - 0x100;
        b.at(from) = 0;
        b.clearEnPassant();
        b.sideToMove = them;
        return m | checkBits(b, from, to, us);
    }
}

}  // namespace

Move doMove(Board& b, Move m) {
    if (m & MoveSpecialMask) [[unlikely]]
        return doSpecialMove(b, m);
    int from = moveFrom(m), to = moveTo(m);
    int p = b.at(from);
    int us = b.sideToMove, them = us ^ 1;
    uint32_t h = pushHistory(b, m);

    int removed = ~(b.castleMasks[from] & b.castleMasks[to]) & b.castleRights;
    if (removed) {
        b.key ^= castleKey(removed);
        b.castleRights = uint8_t(b.castleRights & ~removed);
    }
    b.clearEnPassant();
    int cap = moveCaptured(m);
    if (cap) {
        b.pieceSquares[cap] = uint8_t(b.pieceSquares[cap] + CapturedMark);
        b.lastIrreversible = uint16_t(h);
        uint64_t k = pieceKey(cap, to);
        b.key ^= k;
        if (isPawnIndex(cap)) b.pawnKey ^= k;
        b.material[them] -= materialWordOf(cap);
    }
    uint64_t k = pieceKey(p, from) ^ pieceKey(p, to);
    b.key ^= k;
    if (isPawnIndex(p)) {
        b.pawnKey ^= k;
        b.lastIrreversible = uint16_t(h);
        if ((m & MoveDoublePush)) {
            uint8_t enemyPawn = uint8_t(0x41 << them);
            if (kindFlags(b.at(to - 1)) == enemyPawn || kindFlags(b.at(to + 1)) == enemyPawn) {
                b.epSquare = uint8_t(to ^ 16);
                b.key ^= zobristAt(b.epSquare);
            }
        }
    }
    b.at(to) = uint8_t(p);
    b.pieceSquares[p] = uint8_t(to);
    b.at(from) = 0;

    // Check tests against the enemy king
    b.sideToMove = them;
    return m | checkBits(b, from, to, us);
}

void undoMove(Board& b, Move m) {
    int from = moveFrom(m), to = moveTo(m);
    int us = b.sideToMove, them = us ^ 1;
    if (m & MoveEnPassant) {
        int q = to ^ 16;
        int victim = moveCaptured(m);
        b.at(q) = uint8_t(victim);
        b.pieceSquares[victim] = uint8_t(b.pieceSquares[victim] + CapturedMark);
        int p = b.at(to);
        b.at(from) = uint8_t(p);
        b.pieceSquares[p] = uint8_t(from);
        b.at(to) = 0;
        b.material[them] += 0x100;
    } else if (m & MoveCastle) {
        int rookFrom = b.castleRookFrom(m), rookTo = castleRookTarget(castleIndexOf(m));
        int p = b.at(to), rook = b.at(rookTo);
        b.at(to) = 0;
        b.at(rookTo) = 0;
        b.at(from) = uint8_t(p);
        b.pieceSquares[p] = uint8_t(from);
        b.at(rookFrom) = uint8_t(rook);
        b.pieceSquares[rook] = uint8_t(rookFrom);
    } else {
        int promoted = b.at(to);
        b.pieceSquares[promoted] = EndOfList;
        b.material[us] = b.material[us] - materialWordOf(promoted) + 0x100;
        int pawn = b.promotedPawns[--b.promotedCount & 15];
        b.at(from) = uint8_t(pawn);
        b.pieceSquares[pawn] = uint8_t(b.pieceSquares[pawn] + CapturedMark);
        int cap = moveCaptured(m);
        b.at(to) = uint8_t(cap);
        if (cap) {
            b.pieceSquares[cap] = uint8_t(b.pieceSquares[cap] + CapturedMark);
            b.material[them] += materialWordOf(cap);
        }
    }
}

void takeBack(Board& b, Move m, const UndoInfo& saved) {
    b.sideToMove ^= 1;
    b.epSquare = saved.epSquare;
    b.castleRights = saved.castleRights;
    b.lastIrreversible = saved.lastIrreversible;
    b.pawnKey = saved.pawnKey;
    b.historyCount -= 1;
    b.key = b.keyHistory[b.historyCount];
    if (!(m & MoveSpecialMask)) {
        int from = moveFrom(m), to = moveTo(m);
        int p = b.at(to);
        b.at(from) = uint8_t(p);
        b.pieceSquares[p] = uint8_t(from);
        int cap = moveCaptured(m);
        b.at(to) = uint8_t(cap);
        if (cap) {
            b.pieceSquares[cap] = uint8_t(b.pieceSquares[cap] + CapturedMark);
            b.material[b.sideToMove ^ 1] += materialWordOf(cap);
        }
    } else {
        undoMove(b, m);
    }
}

Move playGameMove(Board& b, Move m, uint32_t* dropped) {
    uint32_t n = b.historyFull() ? b.rebaseHistory() : 0;
    if (dropped) *dropped = n;
    if (b.historyFull()) return 0;
    Move r = doMove(b, m);
    if (r) b.lastMove = r;
    return r;
}

bool isLegalMove(Board& b, Move m) {
    if (!m) return false;
    Move list[MaxMoves];
    Move* end = generateAll(b, list, b.gameLastMove());
    for (Move* it = list; it != end; ++it) {
        if ((*it & MoveNormalMask) != (m & MoveNormalMask)) continue;
        UndoInfo saved = b.undoInfo();
        Move r = doMove(b, *it);
        if (!r) return false;
        takeBack(b, *it, saved);
        return true;
    }
    return false;
}

int countLegalMoves(Board& b) {
    Move list[MaxMoves];
    Move* end = generateAll(b, list, b.gameLastMove());
    UndoInfo saved = b.undoInfo();
    int n = 0;
    for (Move* it = list; it != end; ++it) {
        if (!doMove(b, *it)) continue;
        takeBack(b, *it, saved);
        ++n;
    }
    return n;
}
