#pragma once
// The bench: a fixed set of positions searched one after another to a fixed
// depth on one thread with a cleared table. The node total is the search's
// signature; the last two lines are "Nodes searched  : N" and
// "Nodes/second    : M".
#include <cstdint>

constexpr int BenchDefaultDepth = 7;

// Runs the bench (depth 0: the default) on a search driver, a 16 MB table and
// boards of its own, so the game, the engine's table and its settings are
// untouched. Returns the node total.
uint64_t runBench(int depth);
