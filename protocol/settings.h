#pragma once
// Configuration the protocol front-ends read, filled from the configuration
// file at start-up.
#include <string>

// What a front-end may ask the application to open again between searches,
// when the interface changes a path. Each returns the messages the opening
// printed (the same as at start-up), one per line, for the front-end to pass
// on in its protocol's form.
class EngineResources {
public:
    virtual ~EngineResources() = default;
    // The book at path; an empty path closes the book.
    virtual std::string openBook(const std::string& path) = 0;
    // The endgame bitbases in dir; an empty dir closes them.
    virtual std::string openBitbases(const std::string& dir) = 0;
    virtual std::string bookPath() const = 0;
    virtual std::string bitbaseDir() const = 0;
};

struct ProtocolSettings {
    bool uciTrace = false;          // uci.trace > 0
    std::string uciLogDir;          // uci.logdir; empty: no UCI log
    int uciTimeGap = 3000;          // uci.timegap, ms
    std::string winboardLogDir;     // winboard.logdir
    int winboardTimeGap = 3000;     // winboard.timegap, ms
    EngineResources* resources = nullptr;  // none: the path options do nothing
};
