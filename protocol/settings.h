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

// A path as an interface sends it: without the blanks around it.
inline std::string trimmedPath(const std::string& text) {
    size_t first = text.find_first_not_of(" \t"), last = text.find_last_not_of(" \t");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// Calls fn with each non-empty line of text (without its line end).
template <typename Fn>
void forEachLine(const std::string& text, Fn fn) {
    size_t from = 0;
    while (from < text.size()) {
        size_t nl = text.find('\n', from);
        if (nl == std::string::npos) nl = text.size();
        if (nl > from) fn(text.substr(from, nl - from));
        from = nl + 1;
    }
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
