#pragma once
// Locating shared test data and peer programs. A test that needs either calls
// requireSharedData()/requirePeer() first: when the resource is missing the
// test is skipped with a clear message, or fails when REQUIRE_SHARED_DATA=1 /
// REQUIRE_PEERS=1 is set (as CI does).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace testdata {

inline bool envFlag(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && std::string(v) != "0";
}

inline std::string sourceDir() {
    if (const char* v = std::getenv("TORVAN_SOURCE_DIR")) return v;
#ifdef TORVAN_SOURCE_DIR
    return TORVAN_SOURCE_DIR;
#else
    return ".";
#endif
}

// ../shared/data beside the checkout, or $TORVAN_SHARED_DATA.
inline std::string sharedDataDir() {
    if (const char* v = std::getenv("TORVAN_SHARED_DATA")) return v;
    return sourceDir() + "/../shared/data";
}

inline std::string sharedPath(const std::string& rel) { return sharedDataDir() + "/" + rel; }

inline bool fileExists(const std::string& p) { return access(p.c_str(), R_OK) == 0; }

// Path to a peer program (stockfish, fairymax, xboard, polyglot), or "".
inline std::string peerPath(const std::string& name) {
    for (const char* dir : {"/usr/games/", "/usr/bin/", "/usr/local/bin/", "/usr/local/games/"}) {
        std::string p = std::string(dir) + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

// The perft suites whose records start with a FEN ended by ';'.
inline constexpr const char* PerftSuiteFiles[] = {"perft/perftsuite_ethereal.epd", "perft/perft_special_sedlak.epd",
                                                  "perft/ferdy_double_checks.epd", "perft/standard6.txt"};

// The FEN of every record of the perft suites (the text before the first ';').
inline std::vector<std::string> perftSuiteFens() {
    std::vector<std::string> fens;
    for (const char* file : PerftSuiteFiles) {
        std::ifstream in(sharedPath(file), std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            size_t semi = line.find(';');
            size_t start = line.find_first_not_of(" \t");
            if (semi == std::string::npos || start == std::string::npos || line[start] == '#') continue;
            fens.push_back(line.substr(start, semi - start));
        }
    }
    return fens;
}

}  // namespace testdata

// Use at the start of a test body: skips (or fails under REQUIRE_SHARED_DATA=1).
#define REQUIRE_SHARED_FILE(rel)                                                          \
    do {                                                                                  \
        if (!testdata::fileExists(testdata::sharedPath(rel))) {                           \
            if (testdata::envFlag("REQUIRE_SHARED_DATA"))                                 \
                FAIL() << "shared data missing: " << testdata::sharedPath(rel);           \
            GTEST_SKIP() << "shared data missing (set up ../shared/data): " << (rel);     \
        }                                                                                 \
    } while (0)

#define REQUIRE_PEER(name, pathVar)                                                       \
    std::string pathVar = testdata::peerPath(name);                                       \
    do {                                                                                  \
        if (pathVar.empty()) {                                                            \
            if (testdata::envFlag("REQUIRE_PEERS")) FAIL() << "peer program missing: " << (name); \
            GTEST_SKIP() << "peer program missing (apt-get install " << (name) << ")";    \
        }                                                                                 \
    } while (0)
