#pragma once
// Configuration the protocol front-ends read, filled from the configuration
// file at start-up.
#include <string>

struct ProtocolSettings {
    bool uciTrace = false;          // uci.trace > 0
    std::string uciLogDir;          // uci.logdir; empty: no UCI log
    int uciTimeGap = 3000;          // uci.timegap, ms
    std::string winboardLogDir;     // winboard.logdir
    int winboardTimeGap = 3000;     // winboard.timegap, ms
};
