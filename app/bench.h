#pragma once
// The bench: a fixed set of positions searched one after another to a fixed
// depth on one thread with a cleared table. The node total is the search's
// signature; the last two lines are "Nodes searched  : N" and
// "Nodes/second    : M".
#include <cstdint>

class SearchDriver;

constexpr int BenchDefaultDepth = 7;

// Runs the bench (depth 0: the default) and restores the root position, the
// table size and the log afterwards. Returns the node total.
uint64_t runBench(SearchDriver& driver, int depth);
