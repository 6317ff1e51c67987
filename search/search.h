#pragma once
// The node procedures: fail-soft principal-variation alpha-beta with null
// move, internal iterative deepening, extensions, futility pruning and a
// one-ply late-move reduction, and the quiescence search below it.
#include "search/score.h"
#include "search/thread.h"

enum NodeType : int { PvNode = 0, CutNode = 1, AllNode = -1 };

int alphaBeta(SearchThread& t, int ply, int alpha, int beta, int depth, Move lastMove, int nodeType);
int quiesce(SearchThread& t, int ply, int alpha, int beta, int checkDepth, Move lastMove);
bool givesCheck(const Board& b, Move& m, int enemyKingSquare);
// The passed-pawn files of side in the position on t's board: read once per
// node, before its moves, since each child searched makes another pawn
// structure's entry the evaluator's current one.
unsigned nodePassedFiles(SearchThread& t, int side);
// With m (the piece `piece`) just made on t's board as r: is the move kept
// at full depth (the advance of a pawn on one of the node's passedFiles, or
// a move that makes or answers a threat without losing the exchange)?
bool exemptFromReduction(SearchThread& t, Move m, Move r, int piece, int threatSquare, unsigned passedFiles);
// The null move, made and taken back in place.
void makeNullMove(Board& b);
void takeBackNullMove(Board& b, const UndoInfo& saved);

// A move word that may be played here: accepted by isMove and, for a piece
// other than the king, not exposing the own king.
bool isPlayable(const Board& b, Move m);
