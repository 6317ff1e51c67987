#include "search/search.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "board/movegen.h"
#include "board/restorecheck.h"
#include "board/see.h"
#include "board/staged.h"
#include "egbb/egbb.h"
#include "eval/evaluator.h"
#include "eval/pawns.h"
#include "search/limits.h"
#include "search/nodemove.h"
#include "search/picker.h"
#include "search/smp.h"
#include "search/tt.h"

// The stop word is not cleared here: the driver clears it when it hands the
// search to the thread, so that a stop arriving in between is never lost.
void SearchThread::resetForSearch() {
    selDepth = 0;
    stats = SearchStats{};
    evaluator.resetCounters();
    killers.clear();
    split.store(nullptr, std::memory_order_relaxed);
    splitCount = 0;
    killedAt.store(0, std::memory_order_relaxed);
    available.store(false, std::memory_order_relaxed);
    publishedNodes.store(0, std::memory_order_relaxed);
}

namespace {

// Indexed by the remaining depth, 1 to 4 in practice, since alphaBeta hands depth 0 to quiesce. At
// depth 2, with an evaluation of 100 and alpha at 400, the futility value is 250, so a move must
// gain at least 150 to escape the pruning test.
constexpr int FutilityMargin[5] = {0, 50, 150, 450, 1150};

inline bool hasPieces(uint32_t materialWord) { return pieceCount(materialWord) != 0; }
inline bool pawnsRooksOrQueens(uint32_t w) { return (w & 0x0FF00F00) != 0; }

// A line ends at its first 0, so passing 0 as the move leaves an empty line.
void pvSingle(SearchThread& t, int ply, Move m) {
    t.pvTable[ply][0] = m;
    t.pvTable[ply][1] = 0;
}

// Must run before another search at ply + 1, which would overwrite the child's line that is copied
// here.
void pvCopy(SearchThread& t, int ply, Move m) { prependToLine(t.pvTable[ply], m, t.pvTable[ply + 1]); }

// Keeps two different quiet moves, newest first: with A and B held, B gives B, A and a new C gives
// C, A. A repeat of the first slot changes nothing, otherwise both slots would end up holding the
// same move.
void killerUpdate(SearchThread& t, int ply, Move m) {
    if (m & MoveTacticalMask) return;
    Move n = normalised(m);
    Move* k = t.killers.killers[ply];
    if (n == k[0]) return;
    k[1] = k[0];
    k[0] = n;
}

// The entry is filed under the position on t.board, so a tried move has to be taken back before
// this is called. Mate scores count from the root, hence the ply for the conversion; the probes
// undo it with scoreFromTable.
void store(SearchThread& t, int ply, Move m, int score, int depth, int bound) {
    t.shared.tt.store(t.stats, t.board, m, scoreToTable(score, ply), depth, bound);
}

// A move failed high: the table, the mate killer, the killers and the PV learn it.
void recordCut(SearchThread& t, int ply, Move r, int v, int depth, bool updateKillers) {
    store(t, ply, r, v, depth, BoundLower);
    // Set even when updateKillers is false, so a mating evasion is remembered here although it
    // stays out of the ordinary killers.
    if (v > MateThreshold) t.killers.mateKillers[ply] = normalised(r);
    if (updateKillers) killerUpdate(t, ply, r);
    pvSingle(t, ply, r);
}

// The null move, made and taken back in place.
void makeNull(Board& b) {
    b.sideToMove ^= 1;
    b.moveHistory[b.historyCount] = 0;
    // The key is saved before clearEnPassant runs, so takeBackNull gets back the key of the
    // position before the pass.
    b.keyHistory[b.historyCount] = b.key;
    b.historyCount += 1;
    // Moving the mark up to here keeps repetition from matching positions on the far side of the
    // pass, which no real game could repeat.
    b.lastIrreversible = uint16_t(b.historyCount);
    b.clearEnPassant();
}

void takeBackNull(Board& b, const UndoInfo& saved) {
    b.sideToMove ^= 1;
    // The count goes down first, so that the index below is the slot makeNull filled.
    b.historyCount -= 1;
    b.key = b.keyHistory[b.historyCount];
    b.epSquare = saved.epSquare;
    b.lastIrreversible = saved.lastIrreversible;
}

// Positions whose result the bitbases know. The search's guessed draws (a
// first repetition deep in the tree, a piece moved straight back) would be
// grafted through the table onto won lines there: the search then finds
// every line drawn and shuffles a won ending away. So in these positions
// only a real third occurrence draws, and moving back is no draw.
// (Without bitbases anywhereMen is below 0: the men are not counted.)
inline bool bitbaseHeld(const SearchThread& t) {
    return t.shared.anywhereMen >= 0 && Egbb::menOf(t.board) <= t.shared.anywhereMen;
}

// The opponent moved a piece back and our own previous move can be reversed:
// a repetition is available, worth 0 (not where the bitbases hold the
// position, asked last as the cheap tests rule out most nodes).
bool moveBackDraw(SearchThread& t, int ply, Move lastMove) {
    const Board& b = t.board;
    if (ply <= 2 || int(b.historyCount) - int(b.lastIrreversible) <= 2 || !lastMove) return false;
    Move own = b.moveHistory[b.historyCount - 2];
    Move before = b.moveHistory[b.historyCount - 3];
    if (!own || !before) return false;
    if (moveFrom(before) != moveTo(lastMove) || moveTo(before) != moveFrom(lastMove)) return false;
    if (own & MoveCastle) return false;
    if (deltaStep(moveTo(own) - moveFrom(own)) == deltaStep(moveTo(own) - moveFrom(before))) return false;
    if (bitbaseHeld(t)) return false;
    pvSingle(t, ply, makeMove(moveTo(own), moveFrom(own)));
    return true;
}

bool insufficientMaterial(const Board& b) {
    uint32_t w = b.material[0], bl = b.material[1];
    if (pawnsRooksOrQueens(w) || pawnsRooksOrQueens(bl)) return false;
    // Minor pieces are added up over both sides: a lone knight or bishop on the board is a draw,
    // one on each side is played on.
    return knightCount(w) + bishopCount(w) + knightCount(bl) + bishopCount(bl) <= 1;
}

// A bitbase score made relative to the node at ply (decisive scores lose a
// ply from the root at each ply, as mates do).
inline int bitbaseScoreAt(int v, int ply) { return v > WinThreshold ? v - ply : v < -WinThreshold ? v + ply : v; }

// Whether a repetition ends the line here, with its score. An earlier
// occurrence inside the tree (above ply 3) draws, else a second one. Where
// the bitbases hold the position only a third occurrence in the game draws
// (the position stood twice in the game before the root, at or below
// historyCount - ply); a cycle inside the tree ends the line with the
// position's bitbase score, as if the search had stopped there. Such cycles
// used to draw, and those draws, grafted through the table onto won lines
// (a hash move or a null move is no move of the loop that bounds the
// scores), turned won positions into draws; with the distances a winner
// that goes round a cycle only comes back to the same distance later.
bool repetitionEnds(SearchThread& t, int ply, int& score) {
    const Board& b = t.board;
    int low = b.lastIrreversible;
    score = 0;
    for (int i = int(b.historyCount) - 4; i >= low; i -= 2) {
        if (b.keyHistory[i] != b.key) continue;
        if (!bitbaseHeld(t)) {
            if (ply > 3) return true;
            for (int j = i - 4; j >= low; j -= 2)
                if (b.keyHistory[j] == b.key) return true;
            return false;
        }
        const int root = int(b.historyCount) - ply;
        int seen = 0;
        for (int j = i; j >= low; j -= 2)  // the same side to move
            if (j <= root && b.keyHistory[j] == b.key && ++seen == 2) return true;
        int v;
        if (!processEgbb().probeSearch(b, v)) return false;
        score = bitbaseScoreAt(v, ply);
        return true;
    }
    return false;
}

bool hasLegalEvasion(Board& b, Move lastMove) {
    Move list[MaxMoves];
    Move* end = generateEvasions(b, list, lastMove);
    UndoInfo saved = b.undoInfo();
    for (Move* it = list; it != end; ++it) {
        // Generated evasions count as legal without being played, except en passant, which takes
        // two pawns off their squares and can open a line to the king. A zero from doMove means an
        // illegal move with nothing to take back; the search loops rely on that too.
        if (!(*it & MoveEnPassant)) return true;
        if (doMove(b, *it)) {
            takeBack(b, *it, saved);
            return true;
        }
    }
    return false;
}

// A table entry ends the node: deep enough for its bound, or a decisive
// score that holds at any depth.
bool tableCuts(int s, int entryDepth, int bound, int depth, int alpha, int beta) {
    // At depth 6 with a window of 20 to 21, an entry of depth 6 cuts with a lower bound of 35 or
    // an upper bound of 20. An upper bound of 35 says nothing about this window and does not cut.
    if (entryDepth >= depth)
        return (bound == BoundLower && s >= beta) || (bound == BoundUpper && s <= alpha) || bound == BoundExact;
    return (s >= WinThreshold && bound != BoundUpper && s >= beta) ||
           (s <= -WinThreshold && bound != BoundLower && s < alpha);
}

// Also tells the other threads how far this one has got: node limits count
// the nodes of all threads together.
bool timeToStop(SearchThread& t) {
    const SearchLimits& limits = t.shared.limits;
    t.publishedNodes.store(t.stats.searched(), std::memory_order_relaxed);
    return limits.limitReached([&t] { return t.shared.smp ? t.shared.smp->searchedNodes(t) : t.stats.searched(); });
}

// Does the move place its piece where it attacks something worth saving it
// from a reduction? Read with the move made.
bool threatensAfterMove(const Board& b, Move m, int mover) {
    int to = moveTo(m);
    int piece = b.at(to);
    int enemy = colourBit(mover ^ 1);
    switch (pieceTypeOf(piece)) {
        case Pawn: {
            int ahead = to + pawnStep[mover];
            for (int side : {-1, 1}) {
                int cell = b.at(ahead + side);
                if ((cell & ColourMask) == enemy) return true;
            }
            return false;
        }
        case Knight:
            for (int j : knightJumps) {
                int cell = b.at(to + j);
                if ((cell & ColourMask) != enemy) continue;
                int type = pieceTypeOf(cell);
                if (type == Rook || type == Queen || type == Bishop) return true;
            }
            return false;
        case Bishop:
        case Rook:
        case Queen: {
            // The lines of the piece's own kinds, but not the one it moved along.
            const int movedAlong = deltaStep(to - moveFrom(m));
            auto attacksAlong = [&](const int (&steps)[4]) {
                for (int step : steps) {
                    if (step == movedAlong || step == -movedAlong) continue;
                    int sq = to + step;
                    while (b.at(sq) == 0) sq += step;
                    int cell = b.at(sq);
                    if ((cell & ColourMask) != enemy) continue;
                    int type = pieceTypeOf(cell);
                    if (type == Queen || type == Rook) return true;
                }
                return false;
            };
            const int kind = kindFlags(piece);
            return ((kind & KindDiagonal) && attacksAlong(bishopSteps)) ||
                   ((kind & KindOrthogonal) && attacksAlong(rookSteps));
        }
        default: return false;
    }
}

}  // namespace

// The move test already tests the pin of every move but en passant: the pin
// is not tested twice.
bool isPlayable(const Board& b, Move m) { return m && isPlayableMove(b, m); }

bool givesCheck(const Board& b, Move& m, int k) {
    // Works on the board before the move is made. It also answers true when exactly one piece
    // other than a pawn or king stands between the attacker and the king, and then sets MoveXray
    // in m; callers that want their move unchanged pass a copy.
    int from = moveFrom(m), to = moveTo(m);
    int piece = b.at(from);
    int promo = movePromotion(m);
    // A promoting pawn checks as the piece it becomes, not as a pawn.
    int kind = promo ? kindFlags(colourBit(b.sideToMove) | slotBase[promo]) : kindFlags(piece);
    auto walkTo = [&](int sq, int step) {
        sq += step;
        while (sq != from && b.at(sq) == 0) sq += step;
        if (sq == from) {  // the moving piece's own square is empty after the move
            sq += step;
            while (b.at(sq) == 0) sq += step;
        }
        return sq;
    };
    // 1. Direct
    if (kind & attackFlags(k - to) & 0x3B) {
        if (!(kind & KindLines)) return true;
        int step = deltaStep(k - to);
        int first = walkTo(to, step);
        if (first == k) return true;
        int cell = b.at(first);
        int type = pieceTypeOf(cell);
        if (cell != OffBoard && type != Pawn && type != King && cell) {
            // A rook arriving on e1 with a knight on e5 and the king on e8 gives no check yet, but
            // moving the knight would open the line.
            if (walkTo(first, step) == k) {
                m |= MoveXray;
                return true;
            }
        }
    }
    // 2. Discovered
    int lineKind = attackFlags(k - from) & KindLines;
    // A mover that itself works along this line was looking down it before, so its leaving opens
    // nothing new.
    if (!lineKind || (kindFlags(piece) & lineKind)) return false;
    int step = deltaStep(k - from);  // from the from-square toward the king
    // Moving toward the king or straight away from it keeps the piece on the line, and the slider
    // behind stays blocked.
    if (deltaStep(to - from) == step || deltaStep(to - from) == -step) return false;
    int behind = from - step;
    while (b.at(behind) == 0) behind -= step;
    int slider = b.at(behind);
    if (slider == OffBoard || !(slider & colourBit(b.sideToMove)) || !(kindFlags(slider) & lineKind)) return false;
    int first = from + step;
    while (b.at(first) == 0) first += step;
    if (first == k) return true;
    int cell = b.at(first);
    int type = pieceTypeOf(cell);
    if (cell != OffBoard && type != Pawn && type != King && cell) {
        int next = first + step;
        while (b.at(next) == 0) next += step;
        if (next == k) {
            m |= MoveXray;
            return true;
        }
    }
    return false;
}

namespace {
int searchNode(SearchThread& t, int ply, int alpha, int beta, int depth, Move lastMove, int nodeType);
}

// Most calls end at the horizon: they go on to the quiescence search before a
// frame for the whole node is set up.
int alphaBeta(SearchThread& t, int ply, int alpha, int beta, int depth, Move lastMove, int nodeType) {
    // 1. Stopped
    if (t.stopped()) return 0;
    // 2. Horizon
    if (depth < 1 || ply > 99) {
        ++t.stats.frontierNodes;
        return quiesce(t, ply, alpha, beta, 4, lastMove);
    }
    return searchNode(t, ply, alpha, beta, depth, lastMove, nodeType);
}

namespace {
[[gnu::noinline]] int searchNode(SearchThread& t, int ply, int alpha, int beta, int depth, Move lastMove, int nodeType) {
    Board& b = t.board;
    SearchStats& st = t.stats;
    // 3. Count the node; look at the clock every 256 nodes
    if ((++st.nodes & 255) == 0 && timeToStop(t)) {
        t.stop.store(1, std::memory_order_relaxed);
        return 0;
    }
    // 4.
    const UndoInfo saved = b.undoInfo();
    t.pvTable[ply][0] = 0;
    const bool inCheck = (lastMove & MoveCheckMask) != 0;
    const int us = b.sideToMove, them = us ^ 1;

    // 5. Move-back draw
    if (beta <= 0 && moveBackDraw(t, ply, lastMove)) return 0;
    // 6. Fifty-move rule (a mate on the last move still counts)
    if (b.fiftyCount() > 99) {
        if (inCheck && !hasLegalEvasion(b, lastMove)) return ply - MateScore;
        return 0;
    }
    // 7. Drawn material
    if (insufficientMaterial(b)) return 0;
    // 8. Repetition (see bitbaseHeld for the positions the bitbases hold)
    if (int r; repetitionEnds(t, ply, r)) return r;
    // 9. Mate-distance pruning
    if (nodeType != PvNode) {
        if (alpha > MateThreshold && alpha >= MateNextPly - ply) return MateNextPly - ply;
        if (beta < -MateThreshold) {
            int lower = (inCheck && alpha < ply - MatedInTwoPlies) ? ply - MateScore : ply - MatedInTwoPlies;
            if (lower >= beta) return lower;
            if (lower > alpha) alpha = lower;
        }
    }
    // 10. Transposition table
    Move hashMove = 0;
    ++st.ttProbes;
    TtEntry entry;
    if (t.shared.tt.probe(b, entry)) {
        ++st.ttHits;
        int s = scoreFromTable(entry.score, ply), d = entry.depth, bound = entry.bound;
        Move tm = entry.move;
        if (nodeType != PvNode) {
            if (tableCuts(s, d, bound, depth, alpha, beta)) {
                ++st.ttCuts;
                bool playable = isPlayable(b, tm);
                if (s >= beta && !inCheck && playable) killerUpdate(t, ply, tm);
                pvSingle(t, ply, playable ? tm : 0);
                return s;
            }
        }
        if (tm && !(nodeType == PvNode && bound == BoundUpper) && d >= depth - 2 && isPlayable(b, tm))
            hashMove = normalised(tm);
    }
    // 11. Bitbases: a decisive result is stored and searched on, so that the
    // search finds the way to convert it; a draw ends the node.
    int known = 0;  // the decisive bitbase score searched on, or 0
    if (int men = Egbb::menOf(b), v; men <= t.shared.probeMen &&
                                     (men <= t.shared.anywhereMen || ply < t.shared.egbbPlyLimit) &&
                                     processEgbb().probeSearch(b, v)) {
        if (inCheck && v < -WinThreshold && !hasLegalEvasion(b, lastMove)) return ply - MateScore;
        v = bitbaseScoreAt(v, ply);
        store(t, ply, 0, v, depth, v >= beta ? BoundLower : v > alpha ? BoundExact : BoundUpper);
        if (men > t.shared.anywhereMen && ply >= t.shared.egbbPlyLimit - 1) return v;
        if (v > -WinThreshold && v < WinThreshold) return v;
        known = v;
    }
    const BitbaseHold trusted{known};

    // 12. New depth and null move
    int newDepth = depth - 1;
    int threatSquare = -1;
    Move threatMove = 0;
    if (inCheck) {
        if (b.material[us]) newDepth = depth;
    } else if (depth >= 2 && lastMove && nodeType == CutNode && beta < WinThreshold && hasPieces(b.material[us]) &&
               !known) {  // (the bitbases know the result: passing proves nothing, zugzwang is everywhere)
        bool outermost = st.nullDepth == 0;
        uint64_t before = st.searched();
        ++st.nullDepth;
        const RestoreCheck restore(b);
        makeNull(b);
        ++st.nullTries;
        int v = -alphaBeta(t, ply + 1, -beta, -beta + 1, depth - 4, 0, AllNode);
        takeBackNull(b, saved);
        restore.verify(b);
        --st.nullDepth;
        if (outermost) st.nullNodes += st.searched() - before;
        if (t.stopped()) return 0;
        // The refutation of the null move, read before a verification search
        // at this ply can overwrite the next ply's line.
        const Move refutation = t.pvTable[ply + 1][0];
        if (v >= beta && v < WinThreshold) {
            bool cuts = pieceCount(b.material[us]) > 3;
            if (!cuts) {
                cuts = alphaBeta(t, ply, alpha, beta, depth - 4, lastMove, PvNode) >= beta;
                if (t.stopped()) return 0;
            }
            if (cuts) {
                ++st.nullCuts;
                store(t, ply, 0, v, depth, BoundLower);
                return v;
            }
        }
        threatMove = refutation;
        if ((lastMove & MoveReduced) && threatMove && moveFrom(threatMove) == moveTo(lastMove)) return -MateScore;
        if (threatMove) threatSquare = moveTo(threatMove);
    }

    // 13. Internal iterative deepening
    if (!hashMove && depth > 1 && (nodeType == PvNode || (nodeType == CutNode && newDepth > 2))) {
        bool outermost = st.iidDepth == 0;
        uint64_t before = st.searched();
        ++st.iidDepth;
        int v = alphaBeta(t, ply, alpha, beta, newDepth - 2, lastMove, nodeType);
        --st.iidDepth;
        if (outermost) st.iidNodes += st.searched() - before;
        if (t.stopped()) return 0;
        Move found = t.pvTable[ply][0];
        if (isPlayable(b, found)) hashMove = normalised(found);
        if (v > MateThreshold && v >= beta) {
            if (hashMove) t.killers.mateKillers[ply] = hashMove;
            return v;
        }
        if (v < -MateThreshold && v < alpha) return v;
    }

    // 14. Loop state
    int best = -MateScore;
    Move bestMove = 0;
    int moves = 0;
    int a = alpha;
    bool hashSearched = false;
    // (The single-reply extension below raises newDepth only in check, where no hash move goes first.)
    const ChildDepth hashMoveDepth(b, depth, newDepth, lastMove);

    // 15. Hash move first
    if (!inCheck && hashMove) {
        const RestoreCheck restore(b);
        Move r = doMove(b, hashMove);
        if (r) {
            hashSearched = true;
            int cd = hashMoveDepth(b, r, nodeType, HashMovePawnEndingExtension);
            t.shared.tt.prefetch(b.key, b.sideToMove);
            t.evaluator.prefetch(b);
            int v = -alphaBeta(t, ply + 1, -beta, -a, cd, r, -nodeType);
            takeBack(b, hashMove, saved);
            restore.verify(b);
            if (t.stopped()) return 0;
            if (v >= beta) {
                recordCut(t, ply, r, v, depth, true);
                ++st.firstMoveCuts;
                ++st.cutNodes;
                return v;
            }
            if (v > a) {
                pvCopy(t, ply, r);
                ++st.alphaRaises;
                a = v;
            }
            best = v;
            bestMove = r;
            moves = 1;
            if (nodeType == CutNode) nodeType = AllNode;
        }
    }

    // 16. Mate killer
    Move mateKiller = t.killers.mateKillers[ply];
    if (mateKiller && mateKiller != hashMove && nodeType != PvNode && !inCheck && isPlayable(b, mateKiller) &&
        (piecePointsOf(moveCaptured(mateKiller)) > piecePointsOf(b.at(moveFrom(mateKiller))) ||
         !exchangeLoses(b, us, mateKiller))) {
        Move r = doMove(b, mateKiller);
        if (r) {
            int v = -alphaBeta(t, ply + 1, -beta, 1 - beta, depth - 1, r, -nodeType);
            takeBack(b, mateKiller, saved);
            if (t.stopped()) return 0;
            if (v >= beta) {
                store(t, ply, r, v, depth, BoundLower);
                pvSingle(t, ply, r);
                return v;
            }
            t.killers.mateKillers[ply] = 0;
        }
    }

    // 17. Futility set-up
    int futility = MateScore;
    if (hasPieces(b.material[them]) && depth <= 4 && nodeType != PvNode && !inCheck && a > -WinThreshold && a < WinThreshold) {
        int e = evaluate(t.evaluator);
        if (e < a) futility = e + FutilityMargin[depth];
    }
    const bool reductions = depth >= 2 && !inCheck;
    const unsigned passedFiles = reductions ? nodePassedFiles(t, us) : 0;

    // 18. Move generation
    MovePicker picker(b, t.killers, ply);
    if (inCheck)
        picker.startEvasions(lastMove, hashMove);
    else
        picker.startMain(threatMove);
    Move* batch = picker.next();
    if (inCheck && batch) {
        int evasions = 0;
        for (Move* it = batch; it != picker.end(); ++it) evasions += *it != 0;
        if (evasions == 1 && b.material[us]) newDepth += 1;
    }
    const NodeMoves loop{t, saved, ply, beta, depth, ChildDepth(b, depth, newDepth, lastMove), lastMove,
                         futility, threatSquare, reductions, passedFiles, b.kingSquare(us), b.kingSquare(them),
                         trusted, NodeLoopRules};

    // 19. The move loop
    bool splitDone = false;
    SplitNode node;  // filled in when the node splits
    for (; batch; batch = splitDone ? nullptr : picker.next()) {
        const PickerStage stage = picker.stage();
        const bool killer = isKillerStage(stage), late = isLateStage(stage);
        for (Move* it = batch; it != picker.end(); ++it) {
            Move m = *it;
            if (killer) ++st.killerTries;
            if (!m || (hashSearched && normalised(m) == hashMove)) continue;
            // Idle threads take the remaining moves with us.
            auto offerSplit = [&] {
                if (depth < t.shared.splitDepth || moves == 0 || !t.shared.smp || !t.shared.smp->wantsSplits())
                    return false;
                node = SplitNode{nodeType, ply,          a,        beta,       depth,    best,
                                 bestMove, newDepth,     futility, threatSquare, reductions, lastMove,
                                 hashSearched ? hashMove : Move(0), known};
                return t.shared.smp->split(t, node, picker, it);
            };
            const MoveOutcome o = loop.take(m, a, nodeType, false, late, moves == 0, offerSplit);
            const int v = o.score;
            switch (o.kind) {
                case MoveOutcome::Skipped: continue;
                case MoveOutcome::Stopped: return 0;
                case MoveOutcome::Pruned:
                    if (v > best) best = v;
                    ++moves;
                    continue;
                case MoveOutcome::TakenOver:
                    if (t.stopped()) return 0;
                    best = node.rules.holdToBitbase ? node.best : trusted.child(node.best);
                    bestMove = node.bestMove;
                    if (node.rules.returnsNodeType) nodeType = node.nodeType;
                    if (best >= beta) {
                        recordCut(t, ply, bestMove, best, depth, !inCheck);
                        return best;
                    }
                    if (best > a) a = best;
                    splitDone = true;
                    break;
                case MoveOutcome::Reduced:
                    if (v > best) {
                        best = v;
                        bestMove = o.made;
                    }
                    ++moves;
                    continue;
                case MoveOutcome::Searched:
                    if (v >= beta) {
                        recordCut(t, ply, o.made, v, depth, !inCheck);
                        ++st.cutNodes;
                        if (moves == 0) ++st.firstMoveCuts;
                        if (killer) ++st.killerCuts;
                        return v;
                    }
                    if (v > best) {
                        best = v;
                        bestMove = o.made;
                        if (v > a) {
                            pvCopy(t, ply, o.made);
                            ++st.alphaRaises;
                            a = v;
                        }
                    }
                    ++moves;
                    continue;
            }
            break;  // taken over by the split point
        }
    }

    // 20. No legal move
    if (moves == 0) {
        ++st.endNodes;
        return inCheck ? ply - MateScore : 0;
    }

    // 21. Fail-low extension: the opponent's last move attacked our best piece.
    if (lastMove && bestMove && best <= alpha) {
        int from = moveFrom(bestMove);
        int lastTo = moveTo(lastMove);
        bool pawnAttack = isPawnIndex(b.at(lastTo)) && (lastTo == from + pawnStep[us] - 1 || lastTo == from + pawnStep[us] + 1);
        bool winsBack = moveTo(bestMove) == lastTo &&
                        piecePointsOf(moveCaptured(bestMove)) > piecePointsOf(moveCaptured(lastMove));
        if (pawnAttack || winsBack) {
            Move m = bestMove & ~MoveCheckMask;
            const RestoreCheck restore(b);
            Move r = doMove(b, m);
            if (r) {
                int v = -alphaBeta(t, ply + 1, -beta, -a, newDepth + 1, r, -nodeType);
                takeBack(b, m, saved);
                restore.verify(b);
                if (t.stopped()) return 0;
                if (v >= beta) {
                    store(t, ply, r, v, depth, BoundLower);
                    pvSingle(t, ply, r);
                    return v;
                }
                if (v > best) {
                    best = v;
                    if (v > a) {
                        pvCopy(t, ply, r);
                        a = v;
                    }
                }
            }
        }
    }

    // 22. Store the result
    best = trusted(best);
    if (best <= alpha) {
        ++st.allNodes;
        store(t, ply, bestMove, best, depth, BoundUpper);
        return best;
    }
    ++st.pvNodes;
    if (!inCheck) killerUpdate(t, ply, bestMove);
    store(t, ply, bestMove, best, depth, BoundExact);
    return best;
}
}  // namespace

int quiesce(SearchThread& t, int ply, int alpha, int beta, int checkDepth, Move lastMove) {
    Board& b = t.board;
    SearchStats& st = t.stats;
    // 1.
    if (t.stopped()) return 0;
    if (ply > t.selDepth) t.selDepth = ply;
    // The clock is also read here, so that a long capture sequence cannot overrun.
    if ((++st.quiesceNodes & 1023) == 0 && timeToStop(t)) {
        t.stop.store(1, std::memory_order_relaxed);
        return 0;
    }
    t.pvTable[ply][0] = 0;
    const bool inCheck = (lastMove & MoveCheckMask) != 0;
    const int us = b.sideToMove, them = us ^ 1;

    // 2. Draws
    if (beta <= 0 && !moveCaptured(lastMove) && moveBackDraw(t, ply, lastMove)) return 0;
    if (b.fiftyCount() > 99) {
        if (inCheck && !hasLegalEvasion(b, lastMove)) return ply - MateScore;
        return 0;
    }
    if (insufficientMaterial(b)) return 0;
    if (int r; repetitionEnds(t, ply, r)) return r;

    // 3. Stalemate with pawns only: no pawn and no king move
    if (!inCheck && !hasPieces(b.material[us]) && !b.epSquare) {
        bool canMove = false;
        int enemy = colourBit(them);
        for (int i = colourBit(us) | 8; !canMove && b.pieceSquares[i] != EndOfList; ++i) {
            int sq = b.pieceSquares[i];
            if (sq & 0x88) continue;
            int ahead = sq + pawnStep[us];
            canMove = b.at(ahead) == 0 || (b.at(ahead - 1) & ColourMask) == enemy || (b.at(ahead + 1) & ColourMask) == enemy;
        }
        int king = b.kingSquare(us);
        for (int step : kingSteps) {
            if (canMove) break;
            int cell = b.at(king + step);
            canMove = !(cell & colourBit(us)) && !isAttacked(b, them, king + step);
        }
        if (!canMove) return 0;
    }

    // 4. Mate-distance pruning
    if (beta == alpha + 1) {
        if (alpha > MateThreshold && alpha >= MateNextPly - ply) return MateNextPly - ply;
        if (beta < -MateThreshold) {
            int lower = (inCheck && alpha < ply - MatedInTwoPlies) ? ply - MateScore : ply - MatedInTwoPlies;
            if (lower >= beta) return lower;
            if (lower > alpha) alpha = lower;
        }
    }
    const int alphaAtStart = alpha;

    // 5.
    if (ply >= SearchPlyLimit) return evaluate(t.evaluator);

    // 6. Transposition table
    int qd = checkDepth - 4;
    Move hashMove = 0;
    ++st.ttProbes;
    TtEntry entry;
    if (t.shared.tt.probe(b, entry)) {
        ++st.ttHits;
        int s = scoreFromTable(entry.score, ply), d = entry.depth, bound = entry.bound;
        if (beta == alpha + 1) {
            if (tableCuts(s, d, bound, qd, alpha, beta)) {
                ++st.ttCuts;
                pvSingle(t, ply, isPlayable(b, entry.move) ? entry.move : 0);
                return s;
            }
        }
        // Out of check the hash move only orders the captures and promotions,
        // so a quiet one need not be looked at.
        if ((inCheck || (entry.move & MoveTacticalMask)) && isPlayable(b, entry.move))
            hashMove = normalised(entry.move);
    }

    // Where the bitbases hold the position their answer ends the line in
    // check and after an x-ray too. Searched on, such a node's score would be
    // a bound of the evaluation (the quiet evasions are dropped when it lies
    // far below alpha), and through the table those bounds reached won lines
    // as scores of no win.
    if ((inCheck || (lastMove & MoveXray)) && bitbaseHeld(t)) {
        if (int v; processEgbb().probeSearch(b, v)) {
            if (inCheck && v < -WinThreshold && !hasLegalEvasion(b, lastMove)) return ply - MateScore;
            return bitbaseScoreAt(v, ply);
        }
    }

    // 7. Standing pat, except in check or after an x-ray, where every move is
    // searched (ahead of the move source, which a cut here never needs)
    int best = -MateScore;
    if (!inCheck && !(lastMove & MoveXray)) {
        if (beta <= -MateThreshold) return -MateThreshold;
        best = MateThreshold;
        if (alpha < MateThreshold) {
            int v;
            if (bitbaseHeld(t) && processEgbb().probeSearch(b, v))
                return bitbaseScoreAt(v, ply);
            int e = evaluate(t.evaluator);
            best = -MateScore;
            if (e > -MateScore) {
                if (e >= beta) return e;
                best = e;
                if (e > alpha) alpha = e;
            }
        }
    }

    // 8. Move source
    MovePicker picker(b, t.killers, ply, &t.shared.tt);
    Move allMoves[MaxMoves];
    Move* listBegin = nullptr;
    Move* listEnd = nullptr;
    int childCheckDepth;
    int storeDepth = qd;
    if (inCheck) {
        picker.startEvasions(lastMove, hashMove);
        listBegin = picker.next();
        listEnd = listBegin ? picker.end() : nullptr;
        int remaining = 0;
        if (listBegin) {
            if (beta == alpha + 1) {
                int e = evaluate(t.evaluator);
                if (e + 50 < alpha) {
                    bool dropped = false;
                    for (Move* it = listBegin; it != listEnd; ++it)
                        if (*it && !(*it & MoveTacticalMask)) {
                            *it = 0;
                            dropped = true;
                        }
                    if (dropped) best = e;
                }
            }
            for (Move* it = listBegin; it != listEnd; ++it) remaining += *it != 0;
        }
        childCheckDepth = checkDepth;
        if (checkDepth < 4) childCheckDepth = remaining == 1 ? 1 : remaining == 2 ? checkDepth : 0;
    } else if (lastMove & MoveXray) {
        listBegin = allMoves;
        listEnd = generateMoves(b, allMoves);
        childCheckDepth = 0;
        storeDepth = 1;
    } else {
        bool slidersBothSides = (b.material[0] & 0x0FFF0000) && (b.material[1] & 0x0FFF0000);
        int margin = (beta == alpha + 1 && slidersBothSides) ? alpha - best - 250 : 0;
        picker.startQuiesce(margin, checkDepth, hashMove);
        if (picker.droppedGain() > 0) best += 250 + picker.droppedGain();
        childCheckDepth = checkDepth / 4;
    }

    // 9. The move loop
    const UndoInfo saved = b.undoInfo();
    Move bestMove = 0;
    bool first = true;
    const int ownKing = b.kingSquare(us);
    for (;;) {
        Move* batch;
        Move* batchEnd;
        // The picker has already fetched the table entries of its capture
        // batch's children; the other batches are fetched move by move.
        bool fetched = false;
        if (listBegin || inCheck || (lastMove & MoveXray)) {
            if (!first) break;
            batch = listBegin;
            batchEnd = listEnd;
        } else {
            batch = picker.next();
            if (!batch) break;
            batchEnd = picker.end();
            fetched = picker.childrenFetched();
        }
        first = false;
        if (!batch) break;
        for (Move* it = batch; it != batchEnd; ++it) {
            Move m = *it;
            if (!m) continue;
            if (!fetched) t.shared.tt.prefetch(keyAfter(b, m), b.sideToMove ^ 1);
            int from = moveFrom(m), to = moveTo(m);
            if (pieceTypeOf(b.at(from)) != King && leavesKingExposed(b, ownKing, from, to)) continue;
            const RestoreCheck restore(b);
            Move r = doMove(b, m);
            if (!r) continue;
            t.shared.tt.prefetch(b.key, b.sideToMove);
            t.evaluator.prefetch(b);
            int v;
            if (alpha + 1 < beta && best > -MateScore) {
                v = -quiesce(t, ply + 1, -alpha - 1, -alpha, childCheckDepth, r);
                if (v > alpha && !t.stopped()) v = -quiesce(t, ply + 1, -beta, -alpha, childCheckDepth, r);
            } else {
                v = -quiesce(t, ply + 1, -beta, -alpha, childCheckDepth, r);
            }
            takeBack(b, m, saved);
            restore.verify(b);
            if (t.stopped()) return 0;
            if (v >= beta) {
                recordCut(t, ply, r, v, storeDepth, !inCheck);
                t.killers.quiesceKillers[ply] = normalised(r);
                return v;
            }
            if (v > best) {
                best = v;
                bestMove = r;
                if (v > alpha) {
                    pvCopy(t, ply, r);
                    alpha = v;
                }
            }
        }
    }

    // 10.
    if (best == -MateScore) {
        ++st.endNodes;
        return inCheck ? ply - MateScore : 0;
    }
    store(t, ply, bestMove, best, storeDepth, best <= alphaAtStart ? BoundUpper : BoundExact);
    return best;
}

unsigned nodePassedFiles(SearchThread& t, int side) {
    // Only the entry is wanted, not the pawn score.
    makePawnEntryCurrent(t.evaluator);
    // One bit for each file, bit 2 for the c-file, which exemptFromReduction tests against the
    // file the pawn arrives on.
    return t.evaluator.pawnEntry->side[side].passedFiles;
}

// The split-point search plays the same moves as alphaBeta's loop.
bool exemptFromReduction(SearchThread& t, Move m, Move r, int piece, int threatSquare, unsigned passedFiles) {
    Board& b = t.board;
    // The move is already on the board, so the mover is the side not to move; piece is what stood
    // on the from-square before it.
    const int us = b.sideToMove ^ 1, from = moveFrom(m), to = moveTo(m);
    // A passed pawn's advance is never reduced.
    if (pieceTypeOf(piece) == Pawn && (passedFiles & (1u << fileOf(to)))) return true;
    // Nor a move that makes or answers a threat, unless it loses the exchange.
    if (!threatensAfterMove(b, r, us) && from != threatSquare) return false;
    return piecePointsOf(moveCaptured(m)) > piecePointsOf(piece) || !exchangeLoses(b, b.sideToMove, r);
}
// These two give code outside this unit the null move of the unnamed namespace; each call needs
// undo information read before the pass.
void makeNullMove(Board& b) { makeNull(b); }
void takeBackNullMove(Board& b, const UndoInfo& saved) { takeBackNull(b, saved); }
