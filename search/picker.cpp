#include "search/picker.h"

#include <cassert>
#include <climits>
#include <utility>

#include "board/movegen.h"
#include "board/see.h"
#include "board/staged.h"

namespace {

constexpr int TopScore = INT_MAX;           // the hash move
constexpr int QuiesceKillerScore = 0x7F100;  // the quiescence killer among captures

// King placement for the evasion ordering, rank 1 to rank 4 (ranks 8 to 5 mirror them).
constexpr int KingPlacement[4][8] = {
    {-1, 0, -3, -4, -4, -3, 0, -1},
    {-1, -2, -3, -6, -6, -3, -2, -1},
    {-6, -8, -10, -12, -12, -10, -8, -6},
    {-10, -12, -14, -16, -16, -14, -12, -10},
};

inline int kingPlacement(int sq) {
    int rank = rankOf(sq);
    return KingPlacement[rank < 4 ? rank : 7 - rank][fileOf(sq)];
}


inline int capturedPoints(Move m) { return piecePointsOf(moveCaptured(m)); }

// A word no normalised move has.
constexpr Move NoMove = ~MoveNormalMask;

// Highest score first: each place in turn takes the earliest of the highest
// scores left, swapped with the move that was there (the move ordering's ties
// depend on exactly this order). The best score so far is kept in hand, the
// last place needs no search, and a place's score is not needed once taken.
void selectionSort(Move* moves, int* scores, int n) {
    for (int i = 0; i < n - 1; ++i) {
        int best = i, top = scores[i];
        for (int j = i + 1; j < n; ++j)
            if (scores[j] > top) {
                best = j;
                top = scores[j];
            }
        std::swap(moves[i], moves[best]);
        scores[best] = scores[i];
    }
}

}  // namespace

MovePicker::MovePicker(Board& board, const KillerTables& killers, int ply, const TransTable* table)
    : board_(board), killers_(killers), table_(table), ply_(ply) {
    begin_ = end_ = badBegin_ = badEnd_ = free_ = discoveredBegin_ = discoveredEnd_ = list_;
}

Move MovePicker::killerAt(int ply, int slot) const {
    if (ply < 0 || ply >= SearchPlyLimit) return 0;
    return slot < 2 ? killers_.killers[ply][slot] : killers_.mateKillers[ply];
}

// Would the moved piece attack the enemy king from its to-square? (Sliders
// need a clear line; the king itself never counts.) The caller reads the
// king's square once for its whole list.
bool MovePicker::givesCheckFrom(Move m, int enemyKing) const {
    const Board& b = board_;
    int to = moveTo(m);
    int piece = b.at(moveFrom(m));
    if (!(kindFlags(piece) & attackFlags(enemyKing - to) & (KindWhitePawn | KindBlackPawn | KindKnight | KindLines)))
        return false;
    if (!isSliderIndex(piece)) return true;
    int step = deltaStep(enemyKing - to);
    int sq = to + step;
    while (b.at(sq) == 0) sq += step;
    return sq == enemyKing;
}

void MovePicker::prefetchChildren(const Move* begin, const Move* end) const {
    if (!table_) return;
    const int them = board_.sideToMove ^ 1;
    for (const Move* p = begin; p != end; ++p) table_->prefetch(keyAfter(board_, *p), them);
}

// A killer slot to compare the normalised words of a quiet list with: a
// quiet word from one of our pieces to an empty square can be there, any
// other word (0 included) becomes NoMove. The removed moves (0) of a list then
// need no test of their own, and a list none of whose killers fit is not walked.
Move MovePicker::quietKiller(Move k) const {
    const bool fits = k && !(k & MoveTacticalMask) &&
                      (board_.at(moveFrom(k)) & ColourMask) == colourBit(board_.sideToMove) && board_.at(moveTo(k)) == 0;
    return fits ? k : NoMove;
}

void MovePicker::clearKillers(Move* begin, Move* end) const {
    const Move k0 = quietKiller(killerAt(ply_, 0)), k1 = quietKiller(killerAt(ply_, 1));
    if (k0 == NoMove && k1 == NoMove) return;
    for (Move* p = begin; p != end; ++p) {
        Move n = normalised(*p);
        if (n == k0 || n == k1) *p = 0;
    }
}

#ifndef NDEBUG
void MovePicker::assertNotHandedOut(const Move* begin, const Move* end) {
    for (const Move* p = begin; p != end; ++p) {
        if (!*p) continue;
        const Move m = normalised(*p);
        for (const Move* q = begin; q != p; ++q) assert(normalised(*q) != m && "a batch holds a move twice");
        for (int k = 0; k < handedCount_; ++k)
            for (const Move* q = handedBegin_[k]; q != handedEnd_[k]; ++q)
                assert(normalised(*q) != m && "a move handed out by an earlier batch");
    }
    assert(handedCount_ < MaxBatches && "more batches than stages");
    handedBegin_[handedCount_] = begin;
    handedEnd_[handedCount_++] = end;
}
#endif

// ---------------------------------------------------------------------------
// Starting a node

void MovePicker::startMain(Move threatMove) {
    stage_ = PickerStage::Captures;
    threatMove_ = threatMove;
    droppedGain_ = 0;
    begin_ = list_;
    end_ = generateCaptures(board_, list_);
    free_ = end_;
    orderCaptures();
    pending_ = true;
}

void MovePicker::startEvasions(Move lastMove, Move hashMove) {
    stage_ = PickerStage::Evasions;
    droppedGain_ = 0;
    orderEvasions(lastMove, hashMove);
    free_ = end_;
    pending_ = true;
}

void MovePicker::startQuiesce(int margin, int checkDepth, Move hashMove) {
    stage_ = PickerStage::QuiesceCaptures;
    checkDepth_ = checkDepth;
    droppedGain_ = 0;
    begin_ = list_;
    end_ = generateCaptures(board_, list_);
    prefetchChildren(begin_, end_);
    free_ = end_;
    end_ = orderQuiesceCaptures(margin, checkDepth, hashMove);
    pending_ = true;
}

// ---------------------------------------------------------------------------
// Stages

Move* MovePicker::nextStage() {
    for (;;) {
        if (pending_) {
            pending_ = false;
            if (begin_ != end_) return begin_;
        }
        if (!advance()) {
            begin_ = end_;
            return nullptr;
        }
    }
}

// Prepares the batch of the stage after the current one; false when the node
// has no stage left.
bool MovePicker::advance() {
    switch (stage_) {
        case PickerStage::Captures:
        case PickerStage::FirstKiller: {
            // Killers: quiet words that fit this position, each delivered once.
            const int slot = stage_ == PickerStage::Captures ? 0 : 1;
            stage_ = slot == 0 ? PickerStage::FirstKiller : PickerStage::SecondKiller;
            Move k = killerAt(ply_, slot);
            begin_ = end_ = list_ + ListSize + slot;
            if (k && !(k & MoveTacticalMask) && (slot == 0 || k != killerAt(ply_, 0)) && isMove(board_, k)) {
                *begin_ = k;
                end_ = begin_ + 1;
                ++killerCount_;
            }
            break;
        }
        case PickerStage::SecondKiller:
            stage_ = PickerStage::Quiets;
            begin_ = free_;
            end_ = generateQuietMoves(board_, free_);
            free_ = end_;
            clearKillers(begin_, end_);
            orderQuiets();
            break;
        case PickerStage::Quiets:
            stage_ = PickerStage::LosingCaptures;
            begin_ = badBegin_;
            end_ = badEnd_;
            break;
        case PickerStage::LosingCaptures:
            stage_ = PickerStage::KingMoves;
            begin_ = free_;
            end_ = generateKingQuietMoves(board_, free_);
            free_ = end_;
            clearKillers(begin_, end_);  // a killer can be a king step
            break;
        case PickerStage::QuiesceCaptures:
            if (checkDepth_ <= 0) {
                stage_ = PickerStage::QuiesceDone;
                return false;
            }
            stage_ = PickerStage::DiscoveredChecks;
            begin_ = discoveredBegin_ = free_;
            end_ = discoveredEnd_ = generateDiscoveredChecks(board_, free_);
            free_ = end_;
            break;
        case PickerStage::DiscoveredChecks:
            stage_ = PickerStage::DirectChecks;
            begin_ = free_;
            end_ = generateDirectChecks(board_, free_);
            free_ = end_;
            end_ = orderChecks(end_);
            break;
        case PickerStage::KingMoves: stage_ = PickerStage::MainDone; return false;
        case PickerStage::Evasions: stage_ = PickerStage::EvasionsDone; return false;
        case PickerStage::DirectChecks: stage_ = PickerStage::QuiesceDone; return false;
        default: return false;
    }
    pending_ = true;
    return true;
}

// ---------------------------------------------------------------------------
// Orderings

// The captures. Winning and even captures by exchange value (+1 when the capturing
// piece's kind would bear on the enemy king from the target); captures of the
// threatening piece stay whatever they lose; the rest go to the losing list.
void MovePicker::orderCaptures() {
    const Board& b = board_;
    int us = b.sideToMove;
    int enemyKing = b.kingSquare(us ^ 1);
    int threatFrom = threatMove_ ? moveFrom(threatMove_) : -1;
    int scores[ListSize];
    Move* p = begin_;
    Move* e = end_;
    while (p < e) {
        Move c = *p;
        // A capture that does not lose is worth what it takes; only the
        // losing ones need to be known as such.
        const int s = exchangeLoses(b, us, c) ? -1 : exchangeGain(c);
        int score;
        if (moveTo(c) == threatFrom) {
            score = s >= 0 ? 999 : 0;
        } else if (s < 0) {
            // Set aside; the last capture of the batch is examined next.
            --e;
            *p = *e;
            *e = c;
            continue;
        } else {
            score = s + ((kindFlags(b.at(moveFrom(c))) & attackFlags(enemyKing - moveTo(c))) ? 1 : 0);
        }
        scores[p - begin_] = score;
        ++p;
    }
    // The losing captures were stacked from the end down: keep the order found.
    badBegin_ = e;
    badEnd_ = end_;
    for (Move *lo = badBegin_, *hi = badEnd_ - 1; lo < hi; ++lo, --hi) std::swap(*lo, *hi);
    end_ = e;
    selectionSort(begin_, scores, int(end_ - begin_));
}

// The quiet moves, in place: answers to the null-move threat first, then the killers
// of the plies two and four above, and moves that give check last (they are
// found by the quiescence search anyway); the rest keep generation order.
void MovePicker::orderQuiets() {
    Move* list = begin_;
    int n = int(end_ - begin_);
    int p = 0;
    const Board& b = board_;

    // 1. Moving the threatened piece away, or stepping into the threat's path
    if (threatMove_ && n > 1) {
        int from = moveFrom(threatMove_), to = moveTo(threatMove_);
        int d = deltaStep(to - from);
        for (int i = 1; i < n; ++i) {
            Move m = list[i];
            if (!m) continue;
            bool answer = moveFrom(m) == to ||
                          (d && deltaStep(moveTo(m) - from) == d && deltaStep(to - moveTo(m)) == d);
            if (answer && !exchangeLoses(b, b.sideToMove, m)) std::swap(list[i], list[p++]);
        }
    }

    // 2. Killers of earlier plies of the same side (see quietKiller)
    for (int earlier = ply_ - 2; earlier >= 0 && earlier >= ply_ - 4; earlier -= 2) {
        const Move k0 = quietKiller(killerAt(earlier, 0)), k1 = quietKiller(killerAt(earlier, 1)),
                   mate = quietKiller(killerAt(earlier, 2));
        if (k0 == NoMove && k1 == NoMove && mate == NoMove) continue;
        for (int i = p + 1; i < n; ++i) {
            Move m = normalised(list[i]);
            if (m == k0 || m == k1 || m == mate) std::swap(list[i], list[p++]);
        }
    }

    // 3. Checks to the end
    const int enemyKing = b.kingSquare(b.sideToMove ^ 1);
    int e = n;
    for (int i = p + 1; i < e; ++i) {
        if (list[i] && givesCheckFrom(list[i], enemyKing)) std::swap(list[i], list[--e]);
    }
}

// The evasions: the hash move, then king moves by what they capture and where the
// king goes, other evasions by exchange value.
void MovePicker::orderEvasions(Move lastMove, Move hashMove) {
    Board& b = board_;
    begin_ = list_;
    end_ = generateEvasions(b, list_, lastMove);
    int king = b.kingSquare(b.sideToMove);
    Move hash = normalised(hashMove);
    int scores[ListSize];
    int n = int(end_ - begin_);
    for (int i = 0; i < n; ++i) {
        Move m = begin_[i];
        if (hash && normalised(m) == hash)
            scores[i] = TopScore;
        else if (moveFrom(m) == king)
            scores[i] = 65536 * capturedPoints(m) + kingPlacement(moveTo(m)) - kingPlacement(king);
        else
            scores[i] = 65536 * staticExchange(b, b.sideToMove, m) + 2;
    }
    selectionSort(begin_, scores, n);
}

// The quiescence captures: the hash move first, then captures that uncover a check, then the
// rest by exchange value with the quiescence killer on top. Captures that
// cannot make up the margin (unless they check, with checks still searched)
// and losing captures are dropped. Returns the new end of the batch.
Move* MovePicker::orderQuiesceCaptures(int margin, int checkDepth, Move hashMove) {
    const Board& b = board_;
    int us = b.sideToMove;
    int enemyKing = b.kingSquare(us ^ 1);
    Move hash = normalised(hashMove);
    Move killer = ply_ >= 0 && ply_ < SearchPlyLimit ? killers_.quiesceKillers[ply_] : 0;
    int scores[ListSize];
    Move* p = begin_;
    Move* e = end_;
    while (p < e) {
        Move c = *p;
        int score;
        bool drop = false;
        if (hash && normalised(c) == hash) {
            score = TopScore;
        } else if (discoveredAttack(b, enemyKing, moveFrom(c), moveTo(c))) {
            score = capturedPoints(c) + 1;
        } else {
            if (margin > 0 && !movePromotion(c)) {
                int gain = 100 * capturedPoints(c);
                if (margin > gain && !(checkDepth != 0 && givesCheckFrom(c, enemyKing))) {
                    if (gain > droppedGain_) droppedGain_ = gain;
                    drop = true;
                }
            }
            int s = drop ? 0 : exchangeLoses(b, us, c) ? -1 : exchangeGain(c);
            if (s < 0) drop = true;
            score = killer && normalised(c) == killer ? QuiesceKillerScore : s;
        }
        if (drop) {
            *p = *--e;
            continue;
        }
        scores[p - begin_] = score;
        ++p;
    }
    selectionSort(begin_, scores, int(e - begin_));
    return e;
}

// The direct checks: direct checks that do not lose material, the pieces that come
// from far and land near the king first, x-rays a little ahead. A move that
// the discovered checks already delivered (a blocker that also checks) is dropped.
Move* MovePicker::orderChecks(Move* end) {
    const Board& b = board_;
    int us = b.sideToMove;
    int enemyKing = b.kingSquare(us ^ 1);
    int scores[ListSize];
    Move* p = begin_;
    Move* e = end;
    while (p < e) {
        Move m = *p;
        bool seen = false;
        for (Move* q = discoveredBegin_; q != discoveredEnd_ && !seen; ++q) seen = normalised(*q) == normalised(m);
        int s = seen || exchangeLoses(b, us, m) ? -1 : exchangeGain(m);
        if (s < 0) {
            *p = *--e;
            continue;
        }
        int points = piecePointsOf(b.at(moveFrom(m)));
        scores[p - begin_] =
            (2 * kingDistance(enemyKing, moveFrom(m)) - kingDistance(enemyKing, moveTo(m)) + s) * points +
            ((m & MoveXray) ? 10 : 0);
        ++p;
    }
    selectionSort(begin_, scores, int(e - begin_));
    return e;
}
