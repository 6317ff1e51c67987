#pragma once
// Per-thread search counters. Node counts are 64-bit; the searched nodes of a
// thread (used for node limits and speed) are nodes + quiesceNodes + prunedMoves.
#include <cstdint>

struct SearchStats {
    uint64_t nodes, frontierNodes, quiesceNodes, prunedMoves;
    uint64_t pvNodes, cutNodes, allNodes, endNodes;
    uint64_t nullNodes, nullDepth, nullCuts, nullTries;
    uint64_t iidNodes, iidDepth;
    uint64_t firstMoveCuts, alphaRaises, reduceTries, reduceFails;
    uint64_t killerTries, killerCuts;
    uint64_t ttProbes, ttHits, ttCuts, ttUpdates, ttStores, ttReplacements;
    uint64_t splitNodes, splits, splitMoves, kills, splitFailHighs, waitTime, adminTime, workTime;
    uint32_t stamp;

    uint64_t searched() const { return nodes + quiesceNodes + prunedMoves; }
};
