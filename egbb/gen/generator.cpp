#include "egbb/gen/generator.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "egbb/lib/bitbase.h"

namespace bitbase {

namespace {

// Working states of a table being generated. Win and Loss keep the Value
// numbers; Unknown positions may carry CannotLose (a move reaches a draw).
enum Work : uint8_t { Unknown = 0, WorkWin = 1, WorkLoss = 2, WorkDraw = 3, Invalid = 4, StateMask = 7, CannotLose = 8 };

// The value for the side to move from its opponent's point of view.
constexpr uint8_t flipped(uint8_t w) { return w == WorkWin ? uint8_t(WorkLoss) : w == WorkLoss ? uint8_t(WorkWin) : w; }

// Opponent's prospects after a move: Unknown, or Unknown with CannotLose
// when an en-passant reply holds the draw for it whatever the rest gives.
struct Reader {
    const std::vector<std::vector<uint8_t>>& finals;
    int current;
    const uint8_t* work;

    uint8_t stored(const Position& q) const {
        Slot s = locate(q);
        if (s.table < 0) return WorkDraw;
        if (s.table == current) return work[s.index] & StateMask;
        uint8_t v = finals[s.table][s.index];
        return v == Win ? WorkWin : v == Loss ? WorkLoss : WorkDraw;
    }

    // The value of the position after move m for the opponent, who is to
    // move there, with any en-passant reply among its options.
    uint8_t afterMove(const Successor& m) const {
        uint8_t v = stored(m.after);
        if (v == Invalid) v = WorkDraw;
        if (!m.doubleStep) return v;
        Position replies[2];
        int n = enPassantReplies(m.after, m.passedSquare, replies);
        bool drawReply = false;
        for (int i = 0; i < n; ++i) {
            uint8_t r = flipped(stored(replies[i]));
            if (r == WorkWin) return WorkWin;
            if (r == WorkDraw || r == Invalid) drawReply = true;
        }
        if (!drawReply) return v;
        if (v == Unknown) return Unknown | CannotLose;
        return v == WorkWin ? WorkWin : WorkDraw;
    }

    // The state of p now: Win, Loss, Draw, or Unknown (with CannotLose when a
    // move already holds a draw). With lossOnly it stops at the first move
    // that does not lose, for a caller that only asks whether p is lost.
    // With first (the first pass, when nothing of this table is known yet)
    // only captures, promotions and double steps are looked up.
    uint8_t evaluate(const Position& p, bool lossOnly, bool first = false) const {
        struct State {
            const Reader* reader;
            bool lossOnly, first;
            bool any = false, pending = false, draw = false, win = false;
        } st{this, lossOnly, first};
        visitSuccessors(
            p,
            [](const Successor& m, void* c) {
                State& s = *static_cast<State*>(c);
                s.any = true;
                if (s.first && !m.materialChanged && !m.doubleStep) {
                    s.pending = true;
                    return true;
                }
                uint8_t o = s.reader->afterMove(m);
                if (o == WorkLoss) {
                    s.win = true;
                    return false;
                }
                if (o == WorkWin) return true;
                if (o == WorkDraw) s.draw = true;
                else s.pending = true;
                return !s.lossOnly;
            },
            &st);
        if (st.win) return WorkWin;
        if (!st.any) return inCheck(p) ? WorkLoss : WorkDraw;
        if (lossOnly && (st.pending || st.draw)) return Unknown;
        if (!st.pending) return st.draw ? WorkDraw : WorkLoss;
        return Unknown | (st.draw ? CannotLose : 0);
    }
};

// The positions from which a move of the side not to move in q leads to q
// without capture or promotion (q's table), with whether the move was a
// pawn's double step.
template <class Visit>
void predecessors(const Position& q, Visit&& visit) {
    const int them = q.side ^ 1;  // the side that moved into q
    uint64_t occ = 0;
    for (int i = 0; i < q.count; ++i) occ |= uint64_t(1) << q.square[i];
    static constexpr int Steps[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
    static constexpr int Jumps[8][2] = {{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};
    for (int i = 0; i < q.count; ++i) {
        int code = q.code[i];
        if (colourOfCode(code) != them) continue;
        int sq = q.square[i], f = sq & 7, r = sq >> 3, kind = kindOfCode(code);
        auto from = [&](int origin, bool doubleStep) {
            Position p = q;
            p.side = them;
            p.square[i] = uint8_t(origin);
            if (isLegal(p)) visit(p, doubleStep);
        };
        auto step = [&](int tf, int tr) {
            if (tf < 0 || tf > 7 || tr < 0 || tr > 7) return;
            int o = tr * 8 + tf;
            if (!(occ >> o & 1)) from(o, false);
        };
        switch (kind) {
        case KingKind:
            for (auto& s : Steps) step(f + s[0], r + s[1]);
            break;
        case KnightKind:
            for (auto& s : Jumps) step(f + s[0], r + s[1]);
            break;
        case PawnKind: {
            int dir = them == 0 ? -1 : 1;  // backwards
            int o = sq + 8 * dir;
            int orow = r + dir;
            if (orow < 1 || orow > 6 || (occ >> o & 1)) break;
            from(o, false);
            int startRow = them == 0 ? 1 : 6;
            int o2 = o + 8 * dir;
            if (orow + dir == startRow && !(occ >> o2 & 1)) from(o2, true);
            break;
        }
        default:
            for (int d = 0; d < 8; ++d) {
                bool diagonal = d & 1;
                if ((kind == BishopKind && !diagonal) || (kind == RookKind && diagonal)) continue;
                int tf = f + Steps[d][0], tr = r + Steps[d][1];
                while (tf >= 0 && tf <= 7 && tr >= 0 && tr <= 7) {
                    int o = tr * 8 + tf;
                    if (occ >> o & 1) break;
                    from(o, false);
                    tf += Steps[d][0], tr += Steps[d][1];
                }
            }
        }
    }
}

Position transposed(const Position& q) {
    Position p = q;
    for (int i = 0; i < p.count; ++i) p.square[i] = uint8_t((p.square[i] & 7) * 8 + (p.square[i] >> 3));
    return p;
}

int pawnsOf(const TableInfo& t) {
    int n = 0;
    for (int i = 0; i < t.others; ++i) n += kindOfCode(t.codes[i]) == PawnKind;
    return n;
}

// Runs job(id) for every id on up to threads threads.
template <class Job>
void runParallel(const std::vector<int>& ids, int threads, Job&& job) {
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t k; (k = next.fetch_add(1)) < ids.size();) job(ids[k]);
    };
    std::vector<std::thread> pool;
    int n = std::max(1, std::min<int>(threads, int(ids.size())));
    for (int i = 1; i < n; ++i) pool.emplace_back(worker);
    worker();
    for (auto& t : pool) t.join();
}

// Table ids grouped so that each group depends only on earlier ones.
std::vector<std::vector<int>> dependencyGroups() {
    std::vector<std::vector<int>> groups;
    for (int men = 1; men <= 2; ++men)
        for (int pawns = 0; pawns <= men; ++pawns) {
            std::vector<int> g;
            for (int id = 0; id < tableCount(); ++id)
                if (table(id).others == men && pawnsOf(table(id)) == pawns) g.push_back(id);
            if (!g.empty()) groups.push_back(g);
        }
    return groups;
}

}  // namespace

TableSet::TableSet()
    : values(size_t(tableCount())), packed(size_t(tableCount())), distances(size_t(tableCount())) {}

uint64_t TableSet::totalPositions() const {
    uint64_t n = 0;
    for (int id = 0; id < tableCount(); ++id) n += table(id).positions();
    return n;
}

void TableSet::generateTable(int id) {
    const TableInfo& t = table(id);
    std::vector<uint8_t> work(t.positions(), Unknown);
    Reader reader{values, id, work.data()};
    std::vector<uint32_t> queue;
    // Every position from its moves: illegal ones, mates, stalemates and
    // those decided by a capture or promotion.
    for (uint64_t i = 0; i < t.positions(); ++i) {
        Position p = decode(id, i);
        if (!isLegal(p)) {
            work[i] = Invalid;
            continue;
        }
        uint8_t v = reader.evaluate(p, false, true);
        work[i] = v;
        if (v == WorkWin || v == WorkLoss) queue.push_back(uint32_t(i));
    }
    // Backwards from each decided position: a loss makes its predecessors
    // won; a win may leave a predecessor without a move that holds.
    for (size_t k = 0; k < queue.size(); ++k) {
        uint32_t qi = queue[k];
        const bool lost = (work[qi] & StateMask) == WorkLoss;
        Position q = decode(id, qi);
        auto consider = [&](const Position& p, uint64_t index, bool doubleStep) {
            uint8_t& w = work[index];
            if ((w & StateMask) != Unknown) return;
            uint8_t v;
            if (lost && !doubleStep) {
                v = WorkWin;
            } else {
                if (!lost && (w & CannotLose)) return;
                v = reader.evaluate(p, !lost) & StateMask;
                if (v != WorkWin && v != WorkLoss) return;
            }
            w = v;
            queue.push_back(uint32_t(index));
        };
        predecessors(q, [&](const Position& p, bool doubleStep) {
            Slot s = locate(p);
            consider(p, s.index, doubleStep);
            // Without pawns a position whose White king stands on the
            // diagonal a1-h8 is stored in both of its mirror images along
            // that diagonal: the other one is decided with it.
            if (t.pawns) return;
            Position stored = decode(id, s.index);
            if ((stored.square[0] & 7) != (stored.square[0] >> 3)) return;
            Position twin = transposed(stored);
            Slot other = locate(twin);
            if (other.index != s.index) consider(twin, other.index, false);
        });
    }
    std::vector<uint8_t>& out = values[id];
    out.resize(t.positions());
    for (uint64_t i = 0; i < t.positions(); ++i) {
        uint8_t v = work[i] & StateMask;
        out[i] = v == WorkWin ? Win : v == WorkLoss ? Loss : Draw;
    }
}

// Layer by layer from the mates and conversions: a won position is one ply
// longer than its quickest move into a lost position, a lost one one ply
// longer than its slowest move (a capture or promotion counts as one ply,
// whatever follows in the next material).
void TableSet::distanceTable(int id) {
    const TableInfo& t = table(id);
    if (t.others == 2 && kindOfCode(t.codes[0]) == PawnKind && kindOfCode(t.codes[1]) == PawnKind) {
        fprintf(stderr, "%s: no distances with pawns on both sides\n", t.name);
        abort();
    }
    const std::vector<uint8_t>& v = values[id];
    std::vector<uint8_t>& dist = distances[id];
    dist.assign(t.positions(), NoDistance);
    std::vector<uint32_t> layer, next;
    Successor list[MaxSuccessors];
    for (uint64_t i = 0; i < t.positions(); ++i) {
        if (v[i] == Draw) continue;
        Position p = decode(id, i);
        int n = successors(p, list);
        bool converts = v[i] == Loss;
        if (v[i] == Win) {
            for (int k = 0; k < n && !converts; ++k)
                converts = list[k].materialChanged && value(list[k].after) == Loss;
        } else {
            for (int k = 0; k < n && converts; ++k) converts = list[k].materialChanged;
        }
        if (n == 0) {
            dist[i] = 0;
            layer.push_back(uint32_t(i));
        } else if (converts) {
            dist[i] = 1;
            next.push_back(uint32_t(i));
        }
    }
    // Whether every move of p that stays in this table reaches a position
    // whose distance is known and at most d.
    auto settledBy = [&](const Position& p, uint8_t d) {
        Successor moves[MaxSuccessors];
        int n = successors(p, moves);
        for (int k = 0; k < n; ++k) {
            if (moves[k].materialChanged) continue;
            uint8_t x = dist[locate(moves[k].after).index];
            if (x == NoDistance || x > d) return false;
        }
        return true;
    };
    for (uint8_t d = 0; !layer.empty() || !next.empty(); ++d) {
        if (d + 1 >= NoDistance) {
            fprintf(stderr, "%s: distances beyond %d plies\n", t.name, NoDistance - 1);
            abort();
        }
        for (uint32_t qi : layer) {
            const bool lost = v[qi] == Loss;
            auto consider = [&](const Position& p, uint64_t index) {
                if (dist[index] != NoDistance) return;
                if (lost ? v[index] != Win : v[index] != Loss || !settledBy(p, d)) return;
                dist[index] = uint8_t(d + 1);
                next.push_back(uint32_t(index));
            };
            predecessors(decode(id, qi), [&](const Position& p, bool) {
                Slot s = locate(p);
                consider(p, s.index);
                if (t.pawns) return;
                Position stored = decode(id, s.index);
                if ((stored.square[0] & 7) != (stored.square[0] >> 3)) return;
                Position twin = transposed(stored);
                Slot other = locate(twin);
                if (other.index != s.index) consider(twin, other.index);
            });
        }
        layer.swap(next);
        next.clear();
    }
}

void TableSet::generate(int threads, bool verbose) {
    for (const auto& group : dependencyGroups()) {
        runParallel(group, threads, [&](int id) {
            auto start = std::chrono::steady_clock::now();
            generateTable(id);
            if (table(id).distances) distanceTable(id);
            if (verbose) {
                double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                uint64_t wins = 0, losses = 0;
                for (uint8_t v : values[id]) wins += v == Win, losses += v == Loss;
                int longest = -1;
                for (uint8_t d : distances[id]) longest = d != NoDistance && d > longest ? d : longest;
                printf("%-5s %10llu positions  %10llu won %10llu lost  %6.2f s", table(id).name,
                       (unsigned long long)table(id).positions(), (unsigned long long)wins,
                       (unsigned long long)losses, s);
                if (longest >= 0) printf("  longest win %d plies", longest);
                printf("\n");
            }
        });
    }
}

bool TableSet::write(const std::string& dir) const {
    for (int id = 0; id < tableCount(); ++id) {
        const TableInfo& t = table(id);
        const std::vector<uint8_t>& v = values[id];
        std::vector<uint8_t> data(packedBytes(t.positions()), 0);
        static const uint8_t Power[5] = {1, 3, 9, 27, 81};
        for (uint64_t i = 0; i < v.size(); ++i) data[i / 5] = uint8_t(data[i / 5] + v[i] * Power[i % 5]);
        FileHeader h{};
        h.magic = FileMagic;
        h.version = FileVersion;
        memcpy(h.name, t.name, sizeof h.name);
        h.positions = t.positions();
        h.checksum = checksum(data.data(), data.size());
        char path[4096];
        tableFileName(path, sizeof path, dir.c_str(), t.name);
        FILE* f = fopen(path, "wb");
        bool ok = f && fwrite(&h, sizeof h, 1, f) == 1 && fwrite(data.data(), 1, data.size(), f) == data.size();
        if (f && fclose(f) != 0) ok = false;
        if (!ok) {
            fprintf(stderr, "cannot write %s\n", path);
            return false;
        }
        if (distances[id].empty()) continue;
        const std::vector<uint8_t>& d = distances[id];
        h.magic = DistanceMagic;
        h.checksum = checksum(d.data(), d.size());
        distanceFileName(path, sizeof path, dir.c_str(), t.name);
        f = fopen(path, "wb");
        ok = f && fwrite(&h, sizeof h, 1, f) == 1 && fwrite(d.data(), 1, d.size(), f) == d.size();
        if (f && fclose(f) != 0) ok = false;
        if (!ok) {
            fprintf(stderr, "cannot write %s\n", path);
            return false;
        }
    }
    return true;
}

bool TableSet::load(const std::string& dir) {
    for (int id = 0; id < tableCount(); ++id) {
        uint8_t* data = loadTable(dir.c_str(), id);
        if (!data) {
            fprintf(stderr, "missing or damaged table %s in %s\n", table(id).name, dir.c_str());
            return false;
        }
        packed[id].assign(data, data + packedBytes(table(id).positions()));
        free(data);
        values[id].clear();
        distances[id].clear();
        if (!table(id).distances) continue;
        data = loadDistances(dir.c_str(), id);
        if (!data) {
            fprintf(stderr, "missing or damaged distance table %s in %s\n", table(id).name, dir.c_str());
            return false;
        }
        distances[id].assign(data, data + table(id).positions());
        free(data);
    }
    return true;
}

Value TableSet::value(const Position& p) const {
    Slot s = locate(p);
    if (s.table < 0) return Draw;
    if (!values[s.table].empty()) return Value(values[s.table][s.index]);
    return packedValue(packed[s.table].data(), s.index);
}

uint8_t TableSet::distance(const Position& p) const {
    Slot s = locate(p);
    if (s.table < 0 || distances[s.table].empty()) return NoDistance;
    return distances[s.table][s.index];
}

uint64_t TableSet::verifyDistances(int id) const {
    const TableInfo& t = table(id);
    uint64_t bad = 0;
    for (uint64_t i = 0; i < t.positions(); ++i) {
        Position p = decode(id, i);
        Value stored = isLegal(p) ? value(p) : Draw;
        int expected = NoDistance;
        if (stored != Draw) {
            Successor list[MaxSuccessors];
            int n = successors(p, list);
            // Plies after each move: none after a capture, else its distance.
            int best = stored == Win ? NoDistance : 0;
            for (int k = 0; k < n; ++k) {
                int after = list[k].materialChanged ? 0 : distance(list[k].after);
                if (stored == Win && value(list[k].after) == Loss) best = std::min(best, after);
                if (stored == Loss) best = std::max(best, after);
            }
            expected = n == 0 ? 0 : best >= NoDistance - 1 ? NoDistance : best + 1;
        }
        bool sound = distances[id][i] == expected && (stored == Draw || expected != NoDistance);
        if (!sound && bad++ < 5)
            fprintf(stderr, "%s: position %llu has distance %d, its moves give %d\n", t.name,
                    (unsigned long long)i, int(distances[id][i]), expected);
    }
    return bad;
}

uint64_t TableSet::verifyTable(int id) const {
    const TableInfo& t = table(id);
    uint64_t bad = 0;
    auto opponent = [&](const Successor& m) {
        // The opponent's value after m, with its en-passant replies.
        Value v = value(m.after);
        if (!m.doubleStep) return v;
        Position replies[2];
        int n = enPassantReplies(m.after, m.passedSquare, replies);
        for (int i = 0; i < n; ++i) {
            Value r = value(replies[i]);
            if (r == Loss) return Win;
            if (r == Draw && v == Loss) v = Draw;
        }
        return v;
    };
    for (uint64_t i = 0; i < t.positions(); ++i) {
        Position p = decode(id, i);
        if (!isLegal(p)) continue;
        Value stored = value(p);
        Successor list[MaxSuccessors];
        int n = successors(p, list);
        bool toLoss = false, toDraw = false, allWins = true;
        for (int k = 0; k < n; ++k) {
            Value o = opponent(list[k]);
            toLoss |= o == Loss;
            toDraw |= o == Draw;
            allWins &= o == Win;
        }
        bool sound;
        if (n == 0) sound = stored == (inCheck(p) ? Loss : Draw);
        else if (stored == Win) sound = toLoss;
        else if (stored == Loss) sound = allWins;
        else sound = !toLoss && toDraw;
        if (!sound && bad++ < 5)
            fprintf(stderr, "%s: position %llu stored %d is inconsistent with its moves\n", t.name,
                    (unsigned long long)i, int(stored));
    }
    return bad;
}

uint64_t TableSet::verify(int threads, bool verbose) const {
    std::vector<int> ids;
    for (int id = 0; id < tableCount(); ++id) ids.push_back(id);
    std::atomic<uint64_t> bad{0};
    runParallel(ids, threads, [&](int id) {
        uint64_t b = verifyTable(id);
        if (!distances[id].empty()) b += verifyDistances(id);
        bad += b;
        if (verbose) printf("%-5s %s\n", table(id).name, b ? "INCONSISTENT" : "ok");
    });
    return bad.load();
}

}  // namespace bitbase
