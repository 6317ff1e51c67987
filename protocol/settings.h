#pragma once
// Configuration the protocol front-ends read, filled from the configuration
// file at start-up.
#include <string>

#include "foundation/linesink.h"

// What a front-end may ask the application to open again between searches,
// when the interface changes a path. The opening hands its messages (the
// same as at start-up) to the front-end's sink, one line each, to pass on in
// its protocol's form.
class EngineResources {
public:
    virtual ~EngineResources() = default;
    // The book at path; an empty path closes the book.
    virtual void openBook(const std::string& path, LineSink& messages) = 0;
    // The endgame bitbases in dir; an empty dir closes them.
    virtual void openBitbases(const std::string& dir, LineSink& messages) = 0;
    virtual std::string bookPath() const = 0;
    virtual std::string bitbaseDir() const = 0;
};

// A path as an interface sends it: without the blanks around it.
inline std::string trimmedPath(const std::string& text) {
    size_t first = text.find_first_not_of(" \t"), last = text.find_last_not_of(" \t");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// The largest time gap the configuration can give (uci.timegap and
// winboard.timegap are whole seconds), and so the top of Move Overhead.
constexpr int MaxTimeGapMs = 2000000000;

struct ProtocolSettings {
    bool uciTrace = false;          // uci.trace > 0
    std::string uciLogDir;          // uci.logdir; empty: no UCI log
    int uciTimeGap = 3000;          // uci.timegap, ms
    std::string winboardLogDir;     // winboard.logdir
    int winboardTimeGap = 3000;     // winboard.timegap, ms
    EngineResources* resources = nullptr;  // none: the path options do nothing
};
