#pragma once
// The search's human-readable trace in the diagnostic log: iteration lines
// and the statistics report at the end of a search.
#include <cstdint>

#include "search/stats.h"

struct IterationInfo {
    int depth;
    int selDepth;
    uint32_t elapsedMs;
    uint64_t nodes;
};

// Writes the fixed part of an iteration line: depth, selective depth, time,
// nodes, score and the optional text (no line end unless the text has one).
void logIterationLine(const IterationInfo& info, int score, const char* text);
// A count divided by 1024 while above 99999 (at most three times) and its
// unit character from " kmg".
void scaledCount(uint64_t value, uint64_t& scaled, char& unit);
void logStatistics(const SearchStats& totals, const SearchStats* perThread, int threadCount, uint32_t elapsedMs,
                   uint64_t ttEntryCount);
