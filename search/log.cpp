/*
 * Turns search counters into text for the diagnostic log: the start of an iteration's line, and a
 * report on a whole search. Both writers return at once when Info logging is off, and build each
 * line from several consecutive logger calls, so the order of those calls is the layout. Large
 * counts pass through one scaling helper, and ratios through another that tolerates a zero
 * denominator.
 */
#include "search/log.h"

#include "foundation/logger.h"
#include "search/search.h"

void scaledCount(uint64_t value, uint64_t& scaled, char& unit) {
    int divisions = 0;
    // 99999 stays as it is, while 100000 becomes 97 with unit k; the shift drops the remainder.
    // The cap of three keeps the index into the unit string in range, so a huge value may still
    // exceed 99999.
    while (value > 99999 && divisions < 3) {
        value >>= 10;
        ++divisions;
    }
    scaled = value;
    unit = " kmg"[divisions];
}

namespace {
// A rate of nothing counted is 0%.
double percent(double a, double b) { return b != 0 ? 100.0 * a / b : 0.0; }
// The format must take an int and then a char, in that order.
void logScaled(const char* format, uint64_t value) {
    uint64_t s;
    char c;
    scaledCount(value, s, c);
    Logger::info(format, int(s), c);
}
// A search shorter than one tick has zero seconds and reports a rate of 0 instead of dividing by
// it.
uint64_t perSecond(uint64_t count, double seconds) { return seconds > 0 ? uint64_t(double(count) / seconds) : 0; }
}  // namespace

void logIterationLine(const IterationInfo& info, int score, const char* text) {
    if (!Logger::enabled(Logger::Info)) return;
    if (info.depth < 10) Logger::info(" ");
    if (info.depth < 100) Logger::info(" ");
    Logger::info("[%i", info.depth);
    Logger::info("/%i] ", info.selDepth);
    if (info.selDepth < 10) Logger::info(" ");
    double t = info.elapsedMs * 0.001;
    if (t < 60) {
        Logger::info("%8.3f", t);
    } else {
        // For 3725.5 seconds minutes is 62, printed as " 1:02:05"; both time forms fill eight
        // columns.
        int minutes = int(t / 60);
        Logger::info("%2i:%02i:%02i", minutes / 60, minutes % 60, int(t - 60.0 * minutes));
    }
    logScaled("%8i%c", info.nodes);
    // From 29000 up in size the score prints as a signed mate distance; both forms are nine
    // columns wide.
    if (score > -29000 && score < 29000)
        Logger::info("%8i ", score);
    else
        Logger::info("     %+3i#", mateMoves(score));
    if (text) Logger::info(" %s", text);
}

void logStatistics(const SearchStats& s, const SearchStats* perThread, int threadCount, uint32_t elapsedMs,
                   uint64_t ttEntryCount) {
    if (!Logger::enabled(Logger::Info)) return;
    double t = elapsedMs * 0.001;
    // The common denominator of the first line. Frontier nodes are taken out of the quiescence
    // share there, so i, f, q and p add up to 100%.
    double total = double(s.nodes + s.quiesceNodes + s.prunedMoves);
    double nodes = double(s.nodes);
    Logger::info("nodes  : i=%5.2f%%, f=%5.2f%%, q=%5.2f%%, p=%5.2f%%", percent(nodes, total),
                 percent(double(s.frontierNodes), total), percent(double(s.quiesceNodes) - double(s.frontierNodes), total),
                 percent(double(s.prunedMoves), total));
    Logger::info(", nps=");
    logScaled("%i%c", perSecond(uint64_t(total), t));
    Logger::info("\ninodes : pv=%5.2f%%, cut=%5.2f%%, all=%5.2f%%, end=%5.2f%%\n", percent(double(s.pvNodes), nodes),
                 percent(double(s.cutNodes + s.nullCuts), nodes), percent(double(s.allNodes), nodes),
                 percent(double(s.endNodes), nodes));
    Logger::info("tt     : probes=");
    logScaled("%i%c", s.ttProbes);
    Logger::info(", hits=%5.2f%%, cuts=%5.2f%%", percent(double(s.ttHits), double(s.ttProbes)),
                 percent(double(s.ttCuts), double(s.ttProbes)));
    // Stores that replaced nothing, over the table's size, give the fill rate; subtracting as
    // doubles avoids unsigned wrap-around.
    Logger::info(", upd=%5.2f%%, full=%5.2f%%\n", percent(double(s.ttUpdates), double(s.ttUpdates + s.ttStores)),
                 percent(double(s.ttStores) - double(s.ttReplacements), double(ttEntryCount)));
    Logger::info("order  : 1stpv=%5.2f%%, 1stcut=%5.2f%%\n", percent(double(s.alphaRaises), double(s.pvNodes)),
                 percent(double(s.firstMoveCuts), double(s.cutNodes)));
    Logger::info("killers: %5.2f%%, #=%i/%i, killed=%5.2f%%\n", percent(double(s.killerTries), nodes), int(s.killerCuts),
                 int(s.killerTries), percent(double(s.killerCuts), nodes));
    Logger::info("null   : %5.2f%%, cuts=%5.2f%%\n", percent(double(s.nullNodes), total),
                 percent(double(s.nullCuts), double(s.nullTries)));
    Logger::info("iid    : %5.2f%%\n", percent(double(s.iidNodes), total));
    Logger::info("reduce :  tries=");
    logScaled("%i%c", s.reduceTries);
    Logger::info(", fail=%5.2f%%\n", percent(double(s.reduceFails), double(s.reduceTries)));
    Logger::info("smp    : splits=");
    logScaled("%i%c", s.splits);
    Logger::info(", fail=%5.2f%%\n", percent(double(s.splitFailHighs), double(s.splits)));
    for (int i = 0; i < threadCount; ++i) {
        const SearchStats& ts = perThread[i];
        // Thread 0's work is what waiting and administration leave of the elapsed time: 1000 ms
        // less 50 and 150 gives 800. It is held at 0 when those two reach or exceed the total.
        uint64_t workTime = i == 0 ? (elapsedMs > ts.adminTime + ts.waitTime ? elapsedMs - ts.adminTime - ts.waitTime : 0)
                                   : ts.workTime;
        if (i == 0)
            Logger::info("master :");
        else
            Logger::info("slave%i :", i);
        logScaled("%8i%c", ts.searched());
        Logger::info(" wait=%3.2f%%, admin=%3.2f%%, work=%5.2f%%, nps=", percent(double(ts.waitTime), elapsedMs),
                     percent(double(ts.adminTime), elapsedMs), percent(double(workTime), elapsedMs));
        // Divides by the whole elapsed time, so a thread's waiting lowers its rate.
        logScaled("%i%c", perSecond(ts.searched(), t));
        Logger::info(", time=%i", int(ts.waitTime + ts.adminTime + workTime));
        Logger::info(", kills=%i\n", int(ts.kills));
    }
}
