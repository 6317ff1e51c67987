#include "board/staged.h"

#include <cstring>
#include <initializer_list>

#include "board/movegen.h"

namespace {

// An enemy piece: exactly the enemy colour bit, so OffBoard (both bits) never counts.
inline bool isEnemy(int cell, int us) { return (cell & ColourMask) == colourBit(us ^ 1); }
inline bool isOwnPiece(int cell, int us) { return (cell & ColourMask) == colourBit(us); }
inline bool lastRank(int sq, int us) { return rankOf(sq) == (us == White ? 7 : 0); }
inline bool secondRank(int sq, int us) { return rankOf(sq) == (us == White ? 1 : 6); }
inline bool edgeRank(int sq) { return rankOf(sq) == 0 || rankOf(sq) == 7; }
inline uint8_t ownPawnKind(int us) { return uint8_t(0x41 << us); }

// Walked by cell pointer: no index arithmetic per square.
inline int firstOccupied(const Board& b, int from, int step) {
    const uint8_t* cells = b.cells();
    const uint8_t* p = cells + from + step;
    while (*p == 0) p += step;
    return int(p - cells);
}

// Squares strictly between a and b along their line are empty.
inline bool pathClear(const Board& b, int a, int target) {
    int step = deltaStep(target - a);
    int sq = a + step;
    while (sq != target) {
        if (b.at(sq) != 0) return false;
        sq += step;
    }
    return true;
}

constexpr int jumpOrder[8] = {-33, -31, -18, -14, 14, 18, 31, 33};
constexpr int diagSteps[4] = {15, 17, -15, -17};
constexpr int orthSteps[4] = {1, -1, 16, -16};
constexpr int queenSteps[8] = {15, 17, -15, -17, 1, -1, 16, -16};
constexpr int PromoQNRB[4] = {Queen, Knight, Rook, Bishop};

inline Move* addPromotions(Move* out, Move base) {
    for (int type : PromoQNRB) *out++ = base | promotionFlag(type);
    return out;
}

// Where whether a move exists is a coin toss for the branch predictor (a
// knight's jump landing on an empty square), the word is written in any case
// and kept by advancing the end, so no branch is mispredicted. The caller's
// list has room for the one word past the last move kept. (Captures are rare
// enough per jump or line that a branch costs less than the extra writes.)
inline Move* keepIf(Move* out, bool keep, Move m) {
    *out = m;
    return out + keep;
}

// The cells p[0..3] read at once, bit 7 (for White's enemy) or bit 6 (for
// Black's) left set in each byte that holds an enemy piece of `us`: a pawn or
// the king with no enemy piece beside it then costs one test. (An enemy piece
// has the enemy colour bit and not the own one; OffBoard has both.)
template <int us>
inline uint32_t enemyCells(const uint8_t* p) {
    uint32_t w;
    memcpy(&w, p, sizeof w);
    return us == White ? w & ~(w << 1) & 0x80808080u : w & ~(w >> 1) & 0x40404040u;
}

// Walks the pieces of one list of the side `colour`, skipping captured entries.
template <typename F>
inline void forEachPiece(const Board& b, int colour, int type, F&& f) {
    for (int i = colourBit(colour) | slotBase[type]; b.pieceSquares[i] != EndOfList; ++i) {
        int sq = b.pieceSquares[i];
        if (!(sq & 0x88)) f(i, sq);
    }
}

}  // namespace

namespace {

// The capture generator runs at every quiescence node: with the side to move
// a template argument the colour tests and pawn steps are constants.
template <int us>
Move* capturesFor(const Board& b, Move* out) {
    constexpr int them = us ^ 1;

    // 1. En passant
    if (b.epSquare) {
        int victim = b.epSquare ^ 16;
        for (int side : {-1, 1})
            if (kindFlags(b.at(victim + side)) == ownPawnKind(us))
                *out++ = makeMove(victim + side, b.epSquare, b.at(victim), MoveEnPassant);
    }

    // The target cells are read through a pointer to the piece's cell: each
    // jump or step is then a constant offset, with no index to widen per
    // cell.
    const uint8_t* cells = b.cells();

    // 2. Pawns: captures, and every move onto the last rank as four promotions
    constexpr int forward = pawnStep[us];
    forEachPiece(b, us, Pawn, [&](int, int sq) {
        int push = sq + forward;
        const uint8_t* ahead = cells + push;
        if (lastRank(push, us)) [[unlikely]] {
            for (int side : {-1, 1})
                if (isEnemy(ahead[side], us)) out = addPromotions(out, makeMove(sq, push + side, ahead[side]));
            if (*ahead == 0) out = addPromotions(out, makeMove(sq, push));
            return;
        }
        if (!(enemyCells<us>(ahead - 1) & 0x00FF00FFu)) return;
        for (int side : {-1, 1})
            if (isEnemy(ahead[side], us)) *out++ = makeMove(sq, push + side, ahead[side]);
    });

    // 3. Pieces: the first enemy piece along each jump or ray
    forEachPiece(b, us, Knight, [&](int, int sq) {
        const uint8_t* from = cells + sq;
        for (int j : jumpOrder)
            if (isEnemy(from[j], us)) *out++ = makeMove(sq, sq + j, from[j]);
    });
    auto slideCaptures = [&](int from, const auto& steps) {
        // Unrolled, each line's step is a constant in the code. The cell
        // that ends the line is read through the walk's own pointer.
#pragma GCC unroll 8
        for (int step : steps) {
            const uint8_t* p = cells + from + step;
            while (*p == 0) p += step;
            if (isEnemy(*p, us)) *out++ = makeMove(from, int(p - cells), *p);
        }
    };
    forEachPiece(b, us, Bishop, [&](int, int sq) { slideCaptures(sq, diagSteps); });
    forEachPiece(b, us, Rook, [&](int, int sq) { slideCaptures(sq, orthSteps); });
    forEachPiece(b, us, Queen, [&](int, int sq) { slideCaptures(sq, queenSteps); });

    // 4. King: captures of undefended pieces
    int king = b.kingSquare(us);
    const uint8_t* around = cells + king;
    if (!((enemyCells<us>(around - 17) | enemyCells<us>(around + 15)) & 0x00FFFFFFu) &&
        !(enemyCells<us>(around - 1) & 0x00FF00FFu))
        return out;
    for (int step : kingSteps)
        if (isEnemy(around[step], us) && !isAttacked(b, them, king + step))
            *out++ = makeMove(king, king + step, around[step]);
    return out;
}

}  // namespace

Move* generateCaptures(const Board& b, Move* out) {
    return b.sideToMove == White ? capturesFor<White>(b, out) : capturesFor<Black>(b, out);
}

Move* generateQuietMoves(const Board& b, Move* out) {
    int us = b.sideToMove;

    // Castling; attacked squares are left to doMove.
    int king = b.kingSquare(us);
    if (b.castleAnywhere) [[unlikely]] {
        for (int index : {castleIndex(us, false), castleIndex(us, true)})
            if ((b.castleRights & (1 << index)) && castlePathEmpty(b, index))
                *out++ = makeMove(king, castleKingTarget(index), 0, MoveCastle);
    } else {
        if ((b.castleRights & (1 << us)) && b.at(king + 1) == 0 && b.at(king + 2) == 0)
            *out++ = makeMove(king, king + 2, 0, MoveCastle);
        if ((b.castleRights & (4 << us)) && b.at(king - 1) == 0 && b.at(king - 2) == 0 && b.at(king - 3) == 0)
            *out++ = makeMove(king, king - 2, 0, MoveCastle);
    }

    // Whether a knight's jump lands on an empty square is a coin toss: written
    // branch-free (see keepIf). Cells are read through a pointer to the
    // piece's cell, each jump a constant offset.
    const uint8_t* cells = b.cells();
    forEachPiece(b, us, Knight, [&](int, int sq) {
        const uint8_t* from = cells + sq;
        for (int j : jumpOrder) out = keepIf(out, from[j] == 0, makeMove(sq, sq + j));
    });
    auto slide = [&](int from, const auto& steps) {
        // Unrolled, each line's step is a constant in the code; walked by
        // cell pointer, the move word built from the pointer's offset.
        const Move fromBits = Move(from) << 8;
#pragma GCC unroll 8
        for (int step : steps)
            for (const uint8_t* p = cells + from + step; *p == 0; p += step) *out++ = fromBits | Move(p - cells);
    };
    forEachPiece(b, us, Bishop, [&](int, int sq) { slide(sq, diagSteps); });
    forEachPiece(b, us, Rook, [&](int, int sq) { slide(sq, orthSteps); });
    forEachPiece(b, us, Queen, [&](int, int sq) { slide(sq, queenSteps); });

    // Pawn pushes that do not promote; the double push comes first.
    int forward = pawnStep[us];
    forEachPiece(b, us, Pawn, [&](int, int sq) {
        int push = sq + forward;
        if (b.at(push) != 0 || edgeRank(push)) return;
        if (secondRank(sq, us) && b.at(push + forward) == 0)
            *out++ = makeMove(sq, push + forward, 0, MoveDoublePush);
        *out++ = makeMove(sq, push);
    });
    return out;
}

Move* generateKingQuietMoves(const Board& b, Move* out) {
    int us = b.sideToMove;
    int king = b.kingSquare(us);
    for (int step : kingSteps) {
        int to = king + step;
        if (b.at(to) == 0 && !isAttacked(b, us ^ 1, to)) *out++ = makeMove(king, to);
    }
    return out;
}

Move* generateDiscoveredChecks(const Board& b, Move* out) {
    int us = b.sideToMove, them = us ^ 1;
    int enemyKing = b.kingSquare(them);
    int forward = pawnStep[us];

    for (int type : {Bishop, Rook, Queen})
        forEachPiece(b, us, type, [&](int index, int sq) {
            int lineKind = kindFlags(index) & attackFlags(sq - enemyKing) & KindLines;
            if (!lineKind) return;
            int line = deltaStep(sq - enemyKing);  // from the enemy king toward the slider
            int blocker = firstOccupied(b, enemyKing, line);
            int blockerIndex = b.at(blocker);
            if (blocker == sq || !isOwnPiece(blockerIndex, us)) return;
            if (firstOccupied(b, sq, -line) != blocker) return;

            int kind = kindFlags(blockerIndex);
            if (isPawnIndex(blockerIndex)) {
                if (line == 16 || line == -16) return;  // its pushes stay on the file
                int push = blocker + forward;
                if (b.at(push) != 0 || lastRank(push, us)) return;
                *out++ = makeMove(blocker, push);
                if (secondRank(blocker, us) && b.at(push + forward) == 0)
                    *out++ = makeMove(blocker, push + forward, 0, MoveDoublePush);
            } else if (kind & KindLines) {
                // A bishop or rook; a queen here would be giving check already.
                const int* steps = (kind & KindDiagonal) ? diagSteps : orthSteps;
                for (int k = 0; k < 4; ++k) {
                    int step = steps[k];
                    if (step == line || step == -line) continue;
                    for (int to = blocker + step; b.at(to) == 0; to += step) *out++ = makeMove(blocker, to);
                }
            } else if (kind & KindKing) {
                for (int step : kingSteps) {
                    if (step == line || step == -line) continue;
                    int to = blocker + step;
                    if (b.at(to) == 0 && !isAttacked(b, them, to)) *out++ = makeMove(blocker, to);
                }
            } else if (kind & KindKnight) {
                for (int j : {18, 33, 31, 14, -18, -31, -33, -14})
                    if (b.at(blocker + j) == 0) *out++ = makeMove(blocker, blocker + j);
            }
        });
    return out;
}

Move* generateDirectChecks(const Board& b, Move* out) {
    int us = b.sideToMove;
    int enemyKing = b.kingSquare(us ^ 1);
    int s = pawnStep[us];
    uint8_t ownPawn = ownPawnKind(us);

    // 1. Pawn pushes onto the squares from which a pawn attacks the king
    int targets[2] = {enemyKing - s - 1, enemyKing - s + 1};
    for (int x : targets)
        if (b.at(x) == 0 && kindFlags(b.at(x - s)) == ownPawn) *out++ = makeMove(x - s, x, 0, MoveCheck);
    if (rankOf(enemyKing) == (us == White ? 4 : 3))
        for (int x : targets)
            if (b.at(x) == 0 && b.at(x - s) == 0 && kindFlags(b.at(x - 2 * s)) == ownPawn)
                *out++ = makeMove(x - 2 * s, x, 0, MoveDoublePush | MoveCheck);

    // 2. Knights
    forEachPiece(b, us, Knight, [&](int, int sq) {
        int d = enemyKing - sq + 128;
        for (int t : {boardTables.knightCheckSquares[0][d], boardTables.knightCheckSquares[1][d]})
            if (b.at(sq + t) == 0) *out++ = makeMove(sq, sq + t, 0, MoveCheck);
    });

    // 3-4. Bishops and rooks: the squares where their lines cross the king's.
    // A rook or queen (for a bishop) or a queen (for a rook) standing between
    // the square and the king turns the check into an x-ray.
    auto lineChecks = [&](int sq, const int8_t (&table)[2][256], uint8_t xrayKinds) {
        int d = enemyKing - sq + 128;
        for (int t : {table[0][d], table[1][d]}) {
            int x = sq + t;
            if (b.at(x) != 0) continue;
            int step = deltaStep(enemyKing - x);
            int y = firstOccupied(b, x, step);
            Move flag = MoveCheck;
            if (y != enemyKing) {
                int yIndex = b.at(y);
                if (yIndex == OffBoard || (kindFlags(yIndex) & xrayKinds) != xrayKinds) continue;
                if (firstOccupied(b, y, step) != enemyKing) continue;
                flag = MoveXray;
            }
            if (pathClear(b, sq, x)) *out++ = makeMove(sq, x, 0, flag);
        }
    };
    forEachPiece(b, us, Bishop, [&](int, int sq) { lineChecks(sq, boardTables.bishopCheckSquares, KindOrthogonal); });
    forEachPiece(b, us, Rook, [&](int, int sq) { lineChecks(sq, boardTables.rookCheckSquares, KindLines); });

    // 5. Queens: every empty square on a line from the king that the queen reaches
    forEachPiece(b, us, Queen, [&](int, int sq) {
        for (int step : kingSteps)
            for (int x = enemyKing + step; b.at(x) == 0; x += step)
                if ((attackFlags(sq - x) & KindLines) && firstOccupied(b, x, deltaStep(sq - x)) == sq)
                    *out++ = makeMove(sq, x, 0, MoveCheck);
    });
    return out;
}

namespace {

// The move test; with EnPassantPin, an en-passant capture by a pawn pinned
// along the line through its from-square is refused as well.
template <bool EnPassantPin>
bool moveTest(const Board& b, Move m) {
    int from = moveFrom(m), to = moveTo(m);
    int us = b.sideToMove, them = us ^ 1;
    int p = b.at(from);
    int captured = moveCaptured(m);
    int promotion = movePromotion(m);
    Move special = m & (MoveEnPassant | MoveCastle | MoveDoublePush);

    // 1. The piece
    if (!isOwnPiece(p, us)) return false;
    bool pawn = kindFlags(p) == ownPawnKind(us);
    int forward = pawnStep[us];

    // 2. En passant: the pawn beside the double-stepped pawn, which the word names
    if (m & MoveEnPassant) {
        int victim = to ^ 16;
        return pawn && special == MoveEnPassant && !promotion && b.epSquare && to == b.epSquare &&
               b.at(victim) == captured && isEnemy(captured, us) && (from == victim - 1 || from == victim + 1) &&
               !(EnPassantPin && leavesKingExposed(b, b.kingSquare(us), from, to));
    }

    // 3. Castling: empty squares between king and rook, the right, and no check
    if (m & MoveCastle) {
        if (special != MoveCastle || promotion || captured || from != b.kingSquare(us)) return false;
        if (b.castleAnywhere) {
            int index = castleIndexOf(m);
            return to == castleKingTarget(index) && (index & 1) == us && (b.castleRights & (1 << index)) &&
                   castlePathEmpty(b, index) && !isAttacked(b, them, from);
        }
        if (to != from + 2 && to != from - 2) return false;
        if (b.at(to) != 0 || b.at(to - 1) != 0) return false;
        bool queenSide = to < from;
        if (queenSide && b.at(to + 1) != 0) return false;
        if (!(b.castleRights & (queenSide ? 4 << us : 1 << us))) return false;
        return !isAttacked(b, them, from);
    }

    // The target holds what the word captures: nothing, or an enemy piece.
    if (b.at(to) != captured || (captured && !isEnemy(captured, us))) return false;

    // 4. Promotion: a pawn step or capture onto the last rank
    if (promotion) {
        if (!pawn || special || !lastRank(to, us)) return false;
        if (promotion != Knight && promotion != Bishop && promotion != Rook && promotion != Queen) return false;
        bool step = captured ? (to == from + forward - 1 || to == from + forward + 1) : to == from + forward;
        return step && !leavesKingExposed(b, b.kingSquare(us), from, to);
    }

    // 5. King safety and pins
    if (kindFlags(p) & KindKing) {
        if (isAttacked(b, them, to)) return false;
    } else if (leavesKingExposed(b, b.kingSquare(us), from, to)) {
        return false;
    }

    // 6. Pawn pushes
    if (pawn) {
        if (edgeRank(to)) return false;
        if (m & MoveDoublePush)
            return !captured && secondRank(from, us) && to == from + 2 * forward && b.at(from + forward) == 0;
        if (!captured) return to == from + forward;
    } else if (m & MoveDoublePush) {
        // 7.
        return false;
    }

    // 8. The piece reaches the target by its kind
    if (!(kindFlags(p) & attackFlags(to - from) & 0x3F)) return false;
    if (isSliderIndex(p) && !pathClear(b, from, to)) return false;
    return true;
}

}  // namespace

bool isMove(const Board& b, Move m) { return moveTest<false>(b, m); }

bool isPlayableMove(const Board& b, Move m) { return moveTest<true>(b, m); }

bool discoveredAttack(const Board& b, int target, int via, int to) {
    int lineKind = attackFlags(via - target) & KindLines;
    if (!lineKind) return false;
    int step = deltaStep(via - target);
    if (to != target && deltaStep(to - target) == step) return false;  // stays on the ray
    int sq = target + step;
    while (b.at(sq) == 0 || sq == via) sq += step;
    int index = b.at(sq);
    return isOwnPiece(index, b.sideToMove) && (kindFlags(index) & lineKind);
}
