#include "search/request.h"

#include "search/limits.h"

void SearchRequest::applyTo(SearchLimits& limits) const {
    limits.infinite.store(infinite);
    limits.startClock();
    limits.nodeLimit.store(nodes);
    limits.ponderEnabled = ponderEnabled;
    limits.movesOutOfBook = movesOutOfBook;
    if (time == Time::Fixed) {
        limits.setFixedTime(fixedMs);
    } else {
        limits.timeGap = timeGap;
        limits.allocateTime(movesToGo, remainingMs, incrementMs);
    }
}
