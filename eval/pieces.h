#pragma once
// Per-side piece terms (square tables, mobility, attacks, pawn patterns around
// knights, files and the seventh rank for rooks, trapped pieces, a rook shut in
// by its own king) and king safety (attacks on the king's surroundings, the
// pawn shelter and storm of the current pawn entry, castling options and, in
// the endgame, the king's activity). Both return the value for the named side,
// positive = good for it; they read the pawn entry that evaluate made current.

class Evaluator;

int pieceTerms(Evaluator& e, int side);
int kingSafety(Evaluator& e, int side);
// pieceTerms + kingSafety of the side, in one call.
int sideTerms(Evaluator& e, int side);
