#pragma once
// Static exchange evaluation: what a move wins or loses in piece points
// (pawn 1, knight 3, bishop 3, rook 5, queen 10, king 0) when both sides keep
// capturing on its target square with their least valuable attacker, x-ray
// attackers joining from behind as the pieces in front leave. Used to order
// and prune captures, checks and evasions, to sort the root moves and by the
// pawn terms of the evaluation.
#include "board/board.h"

// The exchange value of m for the side making it: the captured piece's points
// (+8 for a queen promotion) when the exchange does not lose, else the
// negative result. Callable before m is made (side = the mover) or after it
// (from(m) is then empty and the mover is the opponent of side). Allocates
// nothing and leaves the board unchanged.
int staticExchange(const Board& b, int side, Move m);

// What m takes in exchange points: the captured piece's points, +8 for a queen
// promotion. staticExchange returns exactly this when the exchange does not
// lose.
inline int exchangeGain(Move m) { return piecePointsOf(moveCaptured(m)) + (movePromotion(m) == Queen ? 8 : 0); }

// staticExchange(b, side, m) < 0, for the callers that need no more than
// that. Many answers come without gathering all the attackers: a move that
// leaves a piece worth no more than what it took never loses; a piece that a
// pawn of the defender can take loses whenever it is worth more than one point
// above what it takes (the pawn's recapture gives back a point at most); and
// once the defender's attackers are known, the same holds for its least
// valuable one, without the mover's.
bool exchangeLoses(const Board& b, int side, Move m);
