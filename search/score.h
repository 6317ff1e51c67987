#pragma once
// Score constants. Being mated at ply p scores p - MateScore. Scores beyond
// +-WinThreshold are decisive (a mate, or an ending the bitbases call won):
// the transposition table keeps them relative to the position stored, not to
// the root, and such an entry may end a node at any depth.
constexpr int MateScore = 30000;
constexpr int MateThreshold = 29000;
constexpr int WinThreshold = 3000;
// Mating with the next move of the side to move (ply 0 of its subtree).
constexpr int MateNextPly = MateScore - 1;
// Being mated after the own move and the reply.
constexpr int MatedInTwoPlies = MateScore - 2;

// A mate score as moves to the mate: positive when the side to move mates,
// negative when it is mated.
constexpr int mateMoves(int score) { return score > 0 ? (MateScore + 1 - score) / 2 : (-MateScore - score) / 2; }
