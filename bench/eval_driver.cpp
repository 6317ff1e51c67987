// Static evaluation speed: evaluations per second over the positions of an
// EPD file, the evaluation cache off. Built and run by bench/eval.sh.
//
//   eval_driver FILE [SECONDS]
//
// Two rows: with the search's pawn hash (65536 entries, warm after the first
// pass, as in a search) and with a one-entry pawn hash (every evaluation also
// computes the pawn structure). The time of copying each position onto the
// evaluator's board is measured on its own and taken out. The checksum is the
// sum of all scores of one pass; it changes only when the evaluation does.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "eval/evaluator.h"
#include "foundation/logger.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::vector<std::unique_ptr<Board>> readPositions(const char* path) {
    std::vector<std::unique_ptr<Board>> boards;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string f, fen;
        for (int i = 0; i < 4 && fields >> f; ++i) fen += (i ? " " : "") + f;
        if (fen.empty() || fen[0] == '#') continue;
        auto b = std::make_unique<Board>();
        if (setFen(*b, fen.c_str())) boards.push_back(std::move(b));
    }
    return boards;
}

struct Result {
    double evalsPerSecond;
    uint64_t evaluations;
    long checksum;
};

Result measure(const std::vector<std::unique_ptr<Board>>& boards, size_t pawnEntries, double minSeconds) {
    Board work;
    Evaluator e(work);
    e.useCache = false;
    e.pawnHash.resize(pawnEntries);

    long checksum = 0;
    for (const auto& b : boards) {  // one pass to warm up and to sum the scores
        work.copyFrom(*b);
        checksum += evaluate(e);
    }

    uint64_t passes = 0;
    long sink = 0;
    const Clock::time_point start = Clock::now();
    Clock::time_point end;
    do {
        for (const auto& b : boards) {
            work.copyFrom(*b);
            sink += evaluate(e);
        }
        ++passes;
        end = Clock::now();
    } while (seconds(start, end) < minSeconds);
    const double total = seconds(start, end);

    // The copies alone, the same number of times.
    const Clock::time_point copyStart = Clock::now();
    for (uint64_t p = 0; p < passes; ++p)
        for (const auto& b : boards) {
            work.copyFrom(*b);
            sink += work.key & 1;
        }
    const double copies = seconds(copyStart, Clock::now());
    if (sink == 42) puts("");  // keeps the loops from being optimised away

    const uint64_t n = passes * boards.size();
    const double evalSeconds = total - copies > 0 ? total - copies : total;
    return {double(n) / evalSeconds, n, checksum};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: eval_driver FILE [SECONDS]\n");
        return 2;
    }
    Logger::setSink(nullptr);
    const double minSeconds = argc > 2 ? atof(argv[2]) : 2.0;
    const auto boards = readPositions(argv[1]);
    if (boards.empty()) {
        fprintf(stderr, "eval_driver: no positions in %s\n", argv[1]);
        return 1;
    }
    printf("%-28s %9s %12s %14s %10s\n", "torvan evaluate (no cache)", "positions", "evaluations", "evals/s", "checksum");
    for (size_t entries : {size_t(65536), size_t(1)}) {
        const Result r = measure(boards, entries, minSeconds);
        char label[40];
        snprintf(label, sizeof label, "pawn hash %zu %s", entries, entries == 1 ? "entry" : "entries");
        printf("%-28s %9zu %12llu %14.0f %10ld\n", label, boards.size(), (unsigned long long)r.evaluations,
               r.evalsPerSecond, r.checksum);
    }
    return 0;
}
