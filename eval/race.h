#pragma once
// The pawn race of endings where at least one side has no pieces: passed pawns
// the enemy king cannot catch, found from the geometry of kings and pawns
// alone, and a bonus for the side that wins the race that shrinks with the
// moves the promotion needs. Reads the passed-pawn lists of the current pawn
// entry; White's point of view.

class Evaluator;

int pawnevaluator(Evaluator& e);
