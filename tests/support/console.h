#pragma once
// The engine's console driven through its pipes: a few lines of input in a
// working directory, the exit status and everything written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"

struct ConsoleRun {
    int status = -1;
    std::string out, err;
};

// Feeds input to the console (end of input after it) in dir; with extra
// "NAME=value" environment entries, and argv to start the engine another way
// (through a shell that sets limits first) instead of the binary alone.
inline ConsoleRun runConsole(const TempDir& dir, const std::string& input, const std::vector<std::string>& env = {},
                             std::vector<std::string> argv = {}) {
    ChildProcess p;
    ConsoleRun r;
    if (argv.empty()) argv = {torvanBinary()};
    if (!p.start(argv, dir.path(), env)) {
        ADD_FAILURE() << p.error();
        return r;
    }
    p.sendRaw(input);
    p.closeStdin();
    r.status = p.wait(120000);
    r.out = p.output();
    r.err = p.stderrText();
    return r;
}

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}
