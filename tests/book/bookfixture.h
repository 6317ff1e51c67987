#pragma once
// Helpers for the book tests: positions reached by move lists, and book
// files laid out byte by byte here (independently of the engine's codec).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "book/bookfile.h"
#include "foundation/scratch.h"

namespace bookfx {

// The start position with the moves (coordinate or SAN text, separated by
// spaces) played as game moves.
inline std::unique_ptr<Board> position(const std::string& moves = "", const char* fen = nullptr) {
    auto b = std::make_unique<Board>();
    EXPECT_EQ(setFen(*b, fen ? fen : startFen()), 1);
    std::istringstream words(moves);
    std::string w;
    while (words >> w) {
        Move m = parseMove(*b, w.c_str());
        EXPECT_NE(m, 0u) << "move " << w;
        if (!m) break;
        EXPECT_NE(playGameMove(*b, m), 0u) << "move " << w;
    }
    return b;
}

inline uint64_t keyAfter(const std::string& moves) { return bookKey(*position(moves)); }

// 0x88 square of "e2".
inline int square(const char* s) { return (s[1] - '1') * 16 + (s[0] - 'a'); }

struct Rec {
    uint64_t key;
    std::string move;  // "e2e4"; the origin gets bit 7 when black is set
    bool black = false;
    uint32_t wins = 0, draws = 0, losses = 0;  // each at most 65535 (written as 16 bits)
    uint16_t elo = 0;
};

inline void put32(std::string& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(char(uint8_t(v >> shift)));
}
inline void put16(std::string& s, unsigned v) {
    s.push_back(char(uint8_t(v >> 8)));
    s.push_back(char(uint8_t(v)));
}

inline std::string headerBytes(int headerSize, int version, int recordSize, int flags, const char* magic = "TVK") {
    std::string h(8, '\0');
    h.append(magic, 3);
    h.push_back('\0');
    h.push_back(char(headerSize));
    h.push_back(char(version));
    h.push_back(char(recordSize));
    h.push_back(char(flags));
    return h;
}

// One record under flags, followed by pad unknown bytes.
inline std::string recordBytes(const Rec& r, int flags, int pad = 0) {
    std::string s;
    put32(s, uint32_t(r.key >> 32));
    put32(s, uint32_t(r.key));
    s.push_back(char(square(r.move.c_str()) | (r.black ? 0x80 : 0)));
    s.push_back(char(square(r.move.c_str() + 2)));
    if (flags & BookCounters) {
        put16(s, r.wins);
        put16(s, r.draws);
        put16(s, r.losses);
    }
    if (flags & BookEloValue) put16(s, r.elo);
    s.append(size_t(pad), '\xA5');
    return s;
}

// A whole book: a header for flags (record size = fields + pad) and the
// records in the order given; headerless (16-byte records) when header is false.
inline std::string bookBytes(const std::vector<Rec>& recs, int flags, bool header = true, int pad = 0) {
    std::string s;
    if (header) s = headerBytes(16, 2, bookRecordSize(flags) + pad, flags);
    for (const Rec& r : recs) s += recordBytes(r, header ? flags : BookCounters, header ? pad : 0);
    return s;
}

// Captures what a call prints on standard output.
template <class F>
std::string stdoutOf(F&& f) {
    fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace bookfx
