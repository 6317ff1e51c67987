#pragma once
// Move and position text for test messages and comparisons.
#include <string>

#include "board/display.h"
#include "board/notation.h"

namespace boardtext {

inline std::string coordinates(Move m) {
    char buf[16];
    moveToCoordinates(m, buf);
    return buf;
}

inline std::string fen(const Board& b) {
    char buf[128];
    fenText(b, buf);
    return buf;
}

}  // namespace boardtext
