/*
 * Searches the listed positions one by one on a table, driver and board of its own and adds up the
 * node counts. For each position the order is fixed: set up the board, empty the table, run the
 * search to its end, then read nodes, best move and score back from the driver. The logger's sink
 * is shared with the rest of the process, so it is switched off around the parts that would log
 * and put back afterwards.
 */
#include "app/bench.h"

#include <cstdio>
#include <memory>

#include "board/display.h"
#include "board/notation.h"
#include "foundation/logger.h"
#include "platform/clock.h"
#include "search/driver.h"
#include "search/request.h"
#include "search/tt.h"

namespace {

// Openings, middlegames, endgames and positions in check.
const char* const BenchPositions[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
    "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
    "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
    "rnbqkb1r/pp1p1ppp/4pn2/2p5/2PP4/2N5/PP2PPPP/R1BQKBNR w KQkq - 0 4",
    "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3",
    "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4",
    "rnbqkb1r/ppp2ppp/4pn2/3p4/2PP4/2N5/PP2PPPP/R1BQKBNR w KQkq - 0 4",
    "r1bq1rk1/ppp2ppp/2np1n2/2b1p3/2B1P3/2PP1N2/PP3PPP/RNBQ1RK1 w - - 0 7",
    "r2q1rk1/pp2bppp/2n1bn2/3p4/3P4/2NBBN2/PP3PPP/R2Q1RK1 w - - 0 11",
    "2rq1rk1/pb2bppp/1pn1pn2/2pp4/3P4/1PNBPN2/PB3PPP/2RQ1RK1 w - - 0 12",
    "r1b2rk1/2q1bppp/p2p1n2/np2p3/3PP3/5N1P/PPBN1PP1/R1BQR1K1 w - - 0 13",
    "r2qr1k1/1b1nbppp/p2p1n2/1pp1p3/4P3/2PP1N1P/PPB2PP1/R1BQRNK1 w - - 0 14",
    "3r2k1/pp3pp1/2p1b2p/4P3/2P1p3/1P2B2P/P4PP1/3R2K1 w - - 0 25",
    "2r2rk1/1bqnbppp/pp1ppn2/8/2PNP3/1PN1BP2/P2QB1PP/2RR2K1 w - - 0 15",
    "r1bqr1k1/pp3pbp/2pp1np1/4n3/2PNP3/2N1BP2/PP1QB1PP/R4RK1 w - - 0 12",
    "4rrk1/pp1n3p/3q2pQ/2p1pb2/2PP4/2P3N1/P2B2PP/4RRK1 b - - 7 19",
    "r3r1k1/2p2ppp/p1p1bn2/8/1q2P3/2NPQN2/PPP3PP/R4RK1 b - - 2 15",
    "r1bbk1nr/pp3p1p/2n5/1N4p1/2Np1B2/8/PPP2PPP/2KR1B1R w kq - 0 13",
    "r1bq1rk1/ppp1nppp/4n3/3p3Q/3P4/1BP1B3/PP1N2PP/R4RK1 w - - 1 16",
    "4r1k1/r1q2ppp/ppp2n2/4P3/5Rb1/1N1BQ3/PPP3PP/R5K1 w - - 1 17",
    "2rqkb1r/ppp2p2/2npb1p1/1N1Nn2p/2P1PP2/8/PP2B1PP/R1BQK2R b KQ - 0 11",
    "r1b1kb1r/pp1n1pp1/2p1pn1p/q7/2BP4/2N1PN2/PPQ2PPP/R3K2R w KQkq - 0 10",
    "6k1/6p1/6Pp/ppp5/3pn2P/1P3K2/1PP2P2/3N4 b - - 0 1",
    "3b4/5kp1/1p1p1p1p/pP1PpP1P/P1P1P3/3KN3/8/8 w - - 0 1",
    "2K5/p7/7P/5pR1/8/5k2/r7/8 w - - 0 1",
    "8/6pk/1p6/8/PP3p1p/5P2/4KP1q/3Q4 w - - 0 1",
    "7k/3p2pp/4q3/8/4Q3/5Kp1/P6b/8 w - - 0 1",
    "8/2p5/8/2kPKp1p/2p4P/2P5/3P4/8 w - - 0 1",
    "8/1p3pp1/7p/5P1P/2k3P1/8/2K2P2/8 w - - 0 1",
    "8/pp2r1k1/2p1p3/3pP2p/1P1P1P1P/P5KR/8/8 w - - 0 1",
    "8/3p4/p1bk3p/Pp6/1Kp1PpPp/2P2P1P/2P5/5B2 b - - 0 1",
    "5k2/7R/4P2p/5K2/p1r2P1p/8/8/8 b - - 0 1",
    "6k1/6p1/P6p/r1N5/5p2/7P/1b3PP1/4R1K1 w - - 0 1",
    "1r3k2/4q3/2Pp3b/3Bp3/2Q2p2/1p1P2P1/1P2KP2/3N4 w - - 0 1",
    "6k1/4pp1p/3p2p1/P1pPb3/R7/1r2P1PP/3B1P2/6K1 w - - 0 1",
    "8/3p3B/5p2/5P2/p7/PP5b/k7/6K1 w - - 0 1",
    "5rk1/q6p/2p3bR/1pPp1rP1/1P1Pp3/P3B1Q1/1K3P2/R7 w - - 93 90",
    "4rrk1/1p1nq3/p7/2p1P1pp/3P2bp/3Q1Bn1/PPPB4/1K2R1NR w - - 40 21",
    "r3k2r/3nnpbp/q2pp1p1/p7/Pp1PPPP1/4BNN1/1P5P/R2Q1RK1 w kq - 0 16",
    "3Qb1k1/1r2ppb1/pN1n2q1/Pp1Pp1Pr/4P2p/4BP2/4B1R1/1R5K b - - 11 40",
    "4k3/3q1r2/1N2r1b1/3ppN2/2nPP3/1B1R2n1/2R1Q3/3K4 w - - 5 1",
    // in check
    "rnbqkbnr/ppp2ppp/8/1B1pp3/4P3/8/PPPP1PPP/RNBQK1NR b KQkq - 1 3",
    "r1bqkb1r/pppp1Bpp/2n2n2/4p3/4P3/5N2/PPPP1PPP/RNBQK2R b KQkq - 0 4",
    "4k3/8/8/1B6/8/8/8/4R2K b - - 0 1",
};

}  // namespace

uint64_t runBench(int depth) {
    // Zero and negative depths both select the default, so a call with -3 searches to depth 7.
    if (depth <= 0) depth = BenchDefaultDepth;
    // Kept so that every restore below gives back the caller's own sink, even if that was already
    // null.
    FILE* previousSink = Logger::sink();
    // The table size is part of the signature: a fixed one keeps it
    // independent of the configuration. The log stays quiet while the
    // bench's own objects are built and while it searches.
    Logger::setSink(nullptr);
    // The size is in kilobytes: 16 * 1024 = 16384 KB, which is 16 MB. The table comes first
    // because the driver is built on a reference to it.
    auto tt = std::make_unique<TransTable>(16 * 1024);
    auto driver = std::make_unique<SearchDriver>(*tt);
    driver->boot();
    auto board = std::make_unique<Board>();
    Logger::setSink(previousSink);

    SearchRequest request;
    request.maxDepth = depth;
    // One day, 86,400,000 ms, which still fits an int. The depth is what should end each search; a
    // time limit that took effect would make the node count depend on the speed of the machine.
    request.setFixedTime(24 * 3600 * 1000);
    uint64_t total = 0;
    uint32_t start = tickCount();
    int n = 0;
    char text[16];
    for (const char* fen : BenchPositions) {
        ++n;
        Logger::setSink(nullptr);
        bool ok = setFen(*board, fen);
        if (ok) {
            // Each position starts on an empty table; invalidate empties it
            // as clear would, without filling 16 MB each time.
            tt->invalidate();
            // With false as the last argument the search does not go on in the background, so the
            // nodes, move and score read below are final.
            driver->start(*board, request, false);
        }
        // Restored before the test of ok, so that a refused FEN cannot leave the log switched off.
        Logger::setSink(previousSink);
        // A refused position adds no nodes but has already used up its number, so the printed
        // numbers may show a gap.
        if (!ok) continue;
        uint64_t nodes = driver->searchedNodes();
        total += nodes;
        moveToCoordinates(driver->bestMove(), text);
        printf("position %2i: %10llu nodes  best %-6s score %6i  %s\n", n, (unsigned long long)nodes, text,
               driver->bestScore(), fen);
    }
    // Unsigned subtraction stays right when the 32-bit tick counter wraps during the run: from
    // 4294967290 to 10 gives 16.
    uint32_t ms = uint32_t(tickCount() - start);
    printf("\n");
    printf("Nodes searched  : %llu\n", (unsigned long long)total);
    // The multiplication comes first to keep precision: 50000 nodes in 250 ms give 50000 * 1000 /
    // 250 = 200000. A run of 0 ms counts as 1 ms, which avoids dividing by zero.
    printf("Nodes/second    : %llu\n", (unsigned long long)(ms ? total * 1000 / ms : total * 1000));
    Logger::setSink(nullptr);
    // Destroyed by hand, inside the quiet stretch; at the end of the function they would go only
    // after the sink is back. The driver goes before the table it refers to.
    driver.reset();
    tt.reset();
    Logger::setSink(previousSink);
    return total;
}
