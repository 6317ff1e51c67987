#pragma once
// One move of a node of alphaBeta, taken through futility pruning, the
// legality test, the child's depth, the late-move reduction and the search
// with its re-search. alphaBeta's own move loop (search/search.cpp) and the
// loop of a split point (search/smp.cpp) hand every move here; what they do
// with the outcome (cutoffs, the best move, the principal variation) stays
// theirs. Where the two loops treat a move differently, the difference is a
// field of MoveRules, set once for each loop.
#include <algorithm>
#include <cstdlib>

#include "board/movegen.h"
#include "board/restorecheck.h"
#include "eval/evaluator.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/tt.h"

// Where the loop of a split point differs from the node's own loop.
struct MoveRules {
    // Futility may drop the captures and promotions of the captures stage
    // (the split point's loop never drops them).
    bool pruneCaptures;
    // Plies added to a capture that leaves a pawn ending: 1 in the node's own
    // loop, 3 at a split point (as for the hash move).
    int pawnEndingExtension;
    // Child scores are held to the node's decisive bitbase result (see
    // BitbaseHold); at a split point only the merged result is.
    bool holdToBitbase;
    // The node goes on (to its fail-low extension) with the node type its
    // loop ended with; after a split it keeps the type it split with.
    bool returnsNodeType;
};
inline constexpr MoveRules NodeLoopRules{true, 1, true, true};
inline constexpr MoveRules SplitPointRules{false, 3, false, false};
// The pawn-ending extension of the hash move, searched ahead of both loops.
constexpr int HashMovePawnEndingExtension = 3;

// Only kings and pawns are left on the board.
inline bool pawnEnding(const Board& b) { return !pieceCount(b.material[0]) && !pieceCount(b.material[1]); }

// Points of the pieces plus the number of pawns of one side.
inline int pointsPlusPawns(uint32_t materialWord) { return materialPoints(materialWord) + pawnCount(materialWord); }

// Below a decisive bitbase result a score that is not decisive (or a
// decisive one of the wrong sign short of mate) comes from the path: a
// repetition in the tree, the fifty-move count. Kept, it would pass through
// the table into won lines until the search found a won ending drawn. The
// node keeps the bitbase's score instead: in a lost position every move
// loses, and a won one is won whatever its moves showed.
struct BitbaseHold {
    int known;  // the decisive bitbase score the node searches on, or 0

    int operator()(int v) const {
        if (known > WinThreshold && v <= WinThreshold && v > -MateThreshold) return known;
        if (known < -WinThreshold && v >= -WinThreshold && v < MateThreshold) return known;
        return v;
    }
    // A child's score inside the move loop: held only in a lost position.
    int child(int v) const { return known < 0 ? (*this)(v) : v; }
};

// The child's depth: the node's new depth, raised for a capture that leaves
// a pawn ending, or by 1 for a recapture (in a principal-variation node, or
// where the material is about level).
struct ChildDepth {
    int depth, newDepth;
    Move lastMove;
    int pointsDiff;  // pointsPlusPawns of White minus that of Black

    ChildDepth(const Board& b, int depth, int newDepth, Move lastMove)
        : depth(depth), newDepth(newDepth), lastMove(lastMove),
          pointsDiff(pointsPlusPawns(b.material[0]) - pointsPlusPawns(b.material[1])) {}

    // r: the move as made on b.
    int operator()(const Board& b, Move r, int nodeType, int pawnEndingExtension) const {
        if (newDepth >= depth) return newDepth;
        if (pawnEnding(b) && moveCaptured(r) && piecePointsOf(moveCaptured(r)) > 1) return newDepth + pawnEndingExtension;
        if (newDepth > 2 && (lastMove & MoveTacticalMask) && moveTo(r) == moveTo(lastMove) &&
            (nodeType == PvNode || std::abs(pointsDiff) <= std::min(5, newDepth)))
            return newDepth + 1;
        return newDepth;
    }
};

// What became of a move.
struct MoveOutcome {
    enum Kind {
        Skipped,   // not legal here
        Pruned,    // dropped by futility; score is the futility bound
        TakenOver, // the hook before the move took over the rest of the node
        Stopped,   // the search was stopped; nothing is known
        Reduced,   // failed low at the reduced depth; score as found
        Searched,  // searched at full depth; score as found
    };
    Kind kind;
    int score;
    Move made;  // the move as doMove returned it (0 unless it was made)
};

// What every move of a node shares: the node's arguments and the values its
// set-up computed before the moves.
struct NodeMoves {
    SearchThread& t;
    const UndoInfo saved;  // the node's position before any move
    int ply, beta, depth;
    ChildDepth childDepth;
    Move lastMove;
    int futility;  // futility bound; MateScore when nothing may be pruned
    int threatSquare;
    bool reductions;
    unsigned passedFiles;  // of the side to move, for the reduction exemption
    int ownKing, enemyKing;
    BitbaseHold hold;
    MoveRules rules;

    // Takes move m (pseudo-legal, not 0) against alpha a. fromCaptures: m
    // comes from the captures stage; late: from a stage a reduction may take;
    // first: no move of the node has been searched or pruned (searched with
    // the full window). nodeType becomes AllNode after a reduced move fails
    // low, and a CutNode an AllNode after a full search. beforeMake() is
    // asked once the move is known legal and not pruned; when it returns
    // true it has taken over the node's remaining moves and m is not made.
    template <class BeforeMake>
    MoveOutcome take(Move m, int a, int& nodeType, bool fromCaptures, bool late, bool first, BeforeMake beforeMake) const;
};

template <class BeforeMake>
inline MoveOutcome NodeMoves::take(Move m, int a, int& nodeType, bool fromCaptures, bool late, bool first,
                                   BeforeMake beforeMake) const {
    Board& b = t.board;
    SearchStats& st = t.stats;
    const int from = moveFrom(m), to = moveTo(m);
    const int piece = b.at(from);
    const int us = b.sideToMove;
    // Futility pruning in expected all-nodes, decided ahead of the legality
    // test so that a pruned move's child is never fetched (pruned once found
    // legal). No gain is negative: without futility < a no move is pruned.
    bool futile = false;
    if (futility < a && nodeType == AllNode && (rules.pruneCaptures || !fromCaptures) &&
        (!lastMove || to != moveTo(lastMove)) && !(m & (MoveCastle | MoveEnPassant))) {
        int gain = 100 * piecePointsOf(moveCaptured(m)) + (movePromotion(m) ? 800 : 0);
        if (gain + futility < a) {
            bool pawnToSeventh = isPawnIndex(piece) && (us == White ? rankOf(to) >= 6 : rankOf(to) <= 1);
            Move probe = m;
            futile = !pawnToSeventh && !givesCheck(b, probe, enemyKing);
        }
    }
    if (!futile) t.shared.tt.prefetch(keyAfter(b, m), us ^ 1);
    if (pieceTypeOf(piece) != King && leavesKingExposed(b, ownKing, from, to)) return {MoveOutcome::Skipped, 0, 0};
    if (t.stopped()) return {MoveOutcome::Stopped, 0, 0};
    if (futile) {
        ++st.prunedMoves;
        return {MoveOutcome::Pruned, futility, 0};
    }
    if (beforeMake()) return {MoveOutcome::TakenOver, 0, 0};

    const RestoreCheck restore(b);
    Move r = doMove(b, m);
    if (!r) return {MoveOutcome::Skipped, 0, 0};
    const int cd = childDepth(b, r, nodeType, rules.pawnEndingExtension);
    t.shared.tt.prefetch(b.key, b.sideToMove);
    t.evaluator.prefetch(b);
    int v;
    // The late-move reduction: one ply less at a null window; a fail high
    // is searched again at full depth.
    if (reductions && cd < depth && !(r & MoveCheckMask) && late &&
        !exemptFromReduction(t, m, r, piece, threatSquare, passedFiles)) {
        ++st.reduceTries;
        v = -alphaBeta(t, ply + 1, -a - 1, -a, cd - 1, r | MoveReduced, CutNode);
        if (t.stopped()) {
            takeBack(b, m, saved);
            restore.verify(b);
            return {MoveOutcome::Stopped, 0, r};
        }
        if (rules.holdToBitbase) v = hold.child(v);
        if (v <= a) {
            takeBack(b, m, saved);
            restore.verify(b);
            nodeType = AllNode;
            return {MoveOutcome::Reduced, v, r};
        }
        ++st.reduceFails;
    }
    // A null window after the first move, searched again with the full
    // window when it fails high.
    if (a + 1 < beta && !first) {
        v = -alphaBeta(t, ply + 1, -a - 1, -a, cd, r, CutNode);
        if (v > a && !t.stopped()) v = -alphaBeta(t, ply + 1, -beta, -a, cd, r, PvNode);
    } else {
        v = -alphaBeta(t, ply + 1, -beta, -a, cd, r, -nodeType);
    }
    takeBack(b, m, saved);
    restore.verify(b);
    if (t.stopped()) return {MoveOutcome::Stopped, 0, r};
    if (rules.holdToBitbase) v = hold.child(v);
    if (nodeType == CutNode) nodeType = AllNode;
    return {MoveOutcome::Searched, v, r};
}
