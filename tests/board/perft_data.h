#pragma once
// Readers for the published perft suites in the shared test data, and a small
// thread pool that runs perft over many positions at once. Used by the normal
// board suite (shallow levels) and the extended deep-perft suite.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/display.h"

namespace perftdata {

struct Count {
    int depth;
    uint64_t nodes;
};

struct Position {
    std::string source;  // file:line
    std::string name;    // id when the file gives one
    std::string fen;
    std::vector<Count> counts;
};

inline std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// "FEN ;D1 n ;D2 n ... [;id "x"]" lines (the EPD perft style of standard6.txt,
// the Ethereal suite, Sedlak's and Mosca's lists), '#' comments, CRLF, spacing
// variants ("; D4 n", "-  0 1").
inline std::vector<Position> readEpdPerft(const std::string& path, const std::string& label) {
    std::vector<Position> out;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        size_t semi = t.find(';');
        if (semi == std::string::npos) continue;
        Position p;
        p.source = label + ":" + std::to_string(number);
        p.fen = trim(t.substr(0, semi));
        size_t at = semi;
        while (at != std::string::npos) {
            size_t next = t.find(';', at + 1);
            std::string field = trim(t.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
            if (field.size() > 1 && field[0] == 'D') {
                char* end = nullptr;
                long depth = std::strtol(field.c_str() + 1, &end, 10);
                unsigned long long nodes = std::strtoull(end, nullptr, 10);
                if (depth > 0) p.counts.push_back({int(depth), nodes});
            } else if (field.rfind("id ", 0) == 0) {
                p.name = trim(field.substr(3));
                if (p.name.size() >= 2 && p.name.front() == '"') p.name = p.name.substr(1, p.name.size() - 2);
            }
            at = next;
        }
        if (!p.counts.empty()) out.push_back(p);
    }
    return out;
}

// Blocks of "id NAME" / "epd FEN" / "perft D N" lines.
inline std::vector<Position> readBlockPerft(const std::string& path, const std::string& label) {
    std::vector<Position> out;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    int number = 0;
    Position current;
    auto flush = [&] {
        if (!current.fen.empty() && !current.counts.empty()) out.push_back(current);
        current = Position{};
    };
    while (std::getline(in, line)) {
        ++number;
        std::string t = trim(line);
        if (t.rfind("id ", 0) == 0) {
            flush();
            current.name = trim(t.substr(3));
            current.source = label + ":" + std::to_string(number);
        } else if (t.rfind("epd ", 0) == 0) {
            current.fen = trim(t.substr(4));
        } else if (t.rfind("perft ", 0) == 0) {
            char* end = nullptr;
            long depth = std::strtol(t.c_str() + 6, &end, 10);
            unsigned long long nodes = std::strtoull(end, nullptr, 10);
            current.counts.push_back({int(depth), nodes});
        }
    }
    flush();
    return out;
}

// Lines whose castling field grants a right with the king or the rook off its
// standard square (Chess960 / X-FEN castling, as the tricky file's xfen-* and
// "king on h" lines): their published counts include castling moves this
// board, which plays standard chess, does not have.
inline bool isChess960Line(const Position& p) {
    char cell[8][8] = {};
    size_t i = 0;
    for (int r = 7, f = 0; i < p.fen.size() && p.fen[i] != ' '; ++i) {
        char ch = p.fen[i];
        if (ch == '/') {
            --r;
            f = 0;
        } else if (ch >= '1' && ch <= '8') {
            f += ch - '0';
        } else if (r >= 0 && f < 8) {
            cell[r][f++] = ch;
        }
    }
    size_t side = p.fen.find_first_not_of(' ', i);
    if (side == std::string::npos) return false;
    size_t rights = p.fen.find(' ', side);
    if (rights == std::string::npos) return false;
    rights = p.fen.find_first_not_of(' ', rights);
    for (; rights < p.fen.size() && p.fen[rights] != ' ' && p.fen[rights] != '-'; ++rights) {
        switch (p.fen[rights]) {
            case 'K': if (cell[0][4] != 'K' || cell[0][7] != 'R') return true; break;
            case 'Q': if (cell[0][4] != 'K' || cell[0][0] != 'R') return true; break;
            case 'k': if (cell[7][4] != 'k' || cell[7][7] != 'r') return true; break;
            case 'q': if (cell[7][4] != 'k' || cell[7][0] != 'r') return true; break;
            default: return true;  // file letters (Shredder-FEN)
        }
    }
    return false;
}

// One level to check: a position and a depth.
struct Job {
    const Position* position;
    int depth;
    uint64_t expected;
};

struct Result {
    Job job;
    bool setUp;
    uint64_t nodes;
};

// Runs every job on a pool of threads (one Board per thread; perft leaves the
// board as it found it, so one set-up serves all depths of a position).
inline std::vector<Result> runJobs(const std::vector<Job>& jobs, int threads = 0) {
    if (threads <= 0) threads = int(std::thread::hardware_concurrency());
    if (threads <= 0) threads = 1;
    std::vector<Result> results(jobs.size());
    std::atomic<size_t> next{0};
    auto worker = [&] {
        Board* b = new Board;  // 13 KB: not on the thread's stack
        for (;;) {
            size_t i = next.fetch_add(1);
            if (i >= jobs.size()) break;
            const Job& j = jobs[i];
            Result& r = results[i];
            r.job = j;
            r.setUp = setFen(*b, j.position->fen.c_str()) == 1;
            r.nodes = r.setUp ? perft(*b, j.depth, b->gameLastMove()) : 0;
        }
        delete b;
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(worker);
    for (auto& t : pool) t.join();
    return results;
}

}  // namespace perftdata
