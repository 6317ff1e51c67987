#include "egbb/gen/generator.h"

#include <algorithm>
#include <bit>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "egbb/lib/bitbase.h"
#include "egbb/lib/blockfile.h"

namespace bitbase {

namespace {

// Working states of a table being generated. Win and Loss keep the Value
// numbers; Unknown positions may carry CannotLose (a move reaches a draw).
// Busy marks a position that a thread is deciding right now (read as
// Unknown by the others).
enum Work : uint8_t { Unknown = 0, WorkWin = 1, WorkLoss = 2, WorkDraw = 3, Invalid = 4, Busy = 5, StateMask = 7, CannotLose = 8 };

// The work states and distances of a table are shared by the threads that
// generate it: each byte is read and written as an atomic.
uint8_t loadByte(const uint8_t* at, std::memory_order order = std::memory_order_relaxed) {
    return std::atomic_ref<uint8_t>(*const_cast<uint8_t*>(at)).load(order);
}
void storeByte(uint8_t* at, uint8_t v, std::memory_order order = std::memory_order_relaxed) {
    std::atomic_ref<uint8_t>(*at).store(v, order);
}

// The value for the side to move from its opponent's point of view.
constexpr uint8_t flipped(uint8_t w) { return w == WorkWin ? uint8_t(WorkLoss) : w == WorkLoss ? uint8_t(WorkWin) : w; }

// A position's state with its distance (plies to mate or to the next capture
// or promotion, for Win and Loss). Distances are kept in 16 bits while a
// table is made (queen and pawn against queen reaches 227 plies); the files
// of three and four men hold them in a byte.
using Plies = uint16_t;
constexpr int NoPlies = 0xffff;
struct Outcome {
    uint8_t state;
    Plies plies;
};

Plies loadPlies(const Plies* at) { return std::atomic_ref<Plies>(*const_cast<Plies*>(at)).load(std::memory_order_relaxed); }
void storePlies(Plies* at, Plies v) { std::atomic_ref<Plies>(*at).store(v, std::memory_order_relaxed); }

// The outcome for the side to move after a pawn's double step, which may
// also capture that pawn en passant: its choice between the position as
// stored (absent when it has no move there other than the capture) and each
// capture (a conversion, one ply, epState its outcome there as Work states).
Outcome withEnPassant(Outcome stored, bool storedPresent, const uint8_t* epStates, int n) {
    bool win = false, draw = false, unknown = false;
    int winPlies = NoPlies, lossPlies = 0;
    uint8_t s = stored.state & StateMask;
    if (storedPresent) {
        if (s == WorkWin) win = true, winPlies = stored.plies;
        else if (s == WorkLoss) lossPlies = stored.plies;
        else if (s == Unknown) unknown = true, draw = (stored.state & CannotLose) != 0;
        else draw = true;
    }
    for (int i = 0; i < n; ++i) {
        if (epStates[i] == WorkWin) win = true, winPlies = std::min(winPlies, 1);
        else if (epStates[i] == WorkLoss) lossPlies = std::max(lossPlies, 1);
        else draw = true;
    }
    if (win) return {WorkWin, Plies(winPlies)};
    if (unknown) return {uint8_t(Unknown | (draw ? CannotLose : 0)), 0};
    if (draw) return {WorkDraw, 0};
    return {WorkLoss, Plies(lossPlies)};
}

bool hasMove(const Position& p) {
    return !visitSuccessors(p, [](const Successor&, void*) { return false; }, nullptr);
}

// The outcome for the opponent after move m, read through lookup (a
// position's Outcome as stored), with its en-passant replies among its
// options. A capture or promotion ends the count: 0 plies after it.
template <class Lookup>
Outcome afterMove(const Successor& m, Lookup&& lookup) {
    Outcome o = lookup(m.after);
    if ((o.state & StateMask) == Invalid) o = {WorkDraw, 0};
    if (m.materialChanged) o.plies = 0;
    if (!m.doubleStep) return o;
    Position replies[2];
    int n = enPassantReplies(m.after, m.passedSquare, replies);
    if (n == 0) return o;
    uint8_t states[2];
    for (int i = 0; i < n; ++i) {
        uint8_t r = lookup(replies[i]).state & StateMask;
        states[i] = r == Invalid ? uint8_t(WorkDraw) : flipped(r);
    }
    // Without a move there but the capture, the stored position (mate or
    // stalemate) is no option of the opponent's.
    return withEnPassant(o, hasMove(m.after), states, n);
}

// Gathers the outcome of a position from its moves' outcomes for the opponent:
// won one ply before its quickest move into a lost position, lost one ply
// after its slowest move.
struct Gather {
    bool any = false, pending = false, draw = false, win = false;
    int winPlies = NoPlies, lossPlies = 0;
    // False once the position is won at the least possible distance.
    bool add(Outcome o) {
        any = true;
        uint8_t s = o.state & StateMask;
        if (s == WorkLoss) {
            win = true;
            winPlies = std::min(winPlies, o.plies + 1);
            return winPlies > 1;
        }
        if (s == WorkWin) lossPlies = std::max(lossPlies, o.plies + 1);
        else if (s == WorkDraw) draw = true;
        // Unknown, perhaps with CannotLose: the opponent holds at least a
        // draw there, which tells nothing of a draw for this side.
        else pending = true;
        return true;
    }
    Outcome result(const Position& p) const {
        if (win) return {WorkWin, Plies(std::min(winPlies, NoPlies))};
        if (!any) return inCheck(p) ? Outcome{WorkLoss, 0} : Outcome{WorkDraw, 0};
        if (!pending) return draw ? Outcome{WorkDraw, 0} : Outcome{WorkLoss, Plies(std::min(lossPlies, NoPlies))};
        return {uint8_t(Unknown | (draw ? CannotLose : 0)), 0};
    }
};

// Reads the table being generated (its work states and distances) and the
// final values of the tables before it (unpacked, or packed when loaded).
struct Reader {
    const std::vector<std::vector<uint8_t>>& finals;
    const std::vector<std::vector<uint8_t>>& packed;
    int current;
    const uint8_t* work;
    const Plies* plies;

    // With ownUnknown, positions of the table being generated count as
    // unknown (the first pass, before they are looked at).
    Outcome stored(const Position& q, bool ownUnknown = false) const {
        Slot s = locate(q);
        if (s.table < 0) return {WorkDraw, 0};
        if (s.table == current) {
            if (ownUnknown) return {Unknown, 0};
            uint8_t w = loadByte(work + s.index, std::memory_order_acquire) & StateMask;
            if (w == Busy) return {Unknown, 0};
            return {w, loadPlies(plies + s.index)};
        }
        uint8_t v;
        if (!finals[s.table].empty()) v = finals[s.table][s.index];
        else if (!packed[s.table].empty()) v = packedValue(packed[s.table].data(), s.index);
        else {
            fprintf(stderr, "%s needs table %s, which is neither generated nor loaded\n", table(current).name,
                    table(s.table).name);
            abort();
        }
        return {uint8_t(v == Win ? WorkWin : v == Loss ? WorkLoss : WorkDraw), 0};
    }

    // The state of p now: Win, Loss, Draw, or Unknown (with CannotLose when a
    // move already holds a draw), with its distance when decided. With
    // lossOnly it stops at the first move that does not lose, for a caller
    // that only asks whether p is lost. With first (the first pass, when
    // nothing of this table is known yet) only captures and promotions are
    // looked up.
    Outcome evaluate(const Position& p, bool lossOnly, bool first = false) const {
        struct State {
            const Reader* reader;
            bool lossOnly, first;
            Gather g;
        } st{this, lossOnly, first, {}};
        visitSuccessors(
            p,
            [](const Successor& m, void* c) {
                State& s = *static_cast<State*>(c);
                Outcome o;
                if (s.first && !m.materialChanged) {
                    // A double step that the opponent may answer en passant
                    // is known already when a capture wins for the opponent
                    // or is its only move: the captures lead into other
                    // tables. Positions of this table count as unknown.
                    if (!m.doubleStep) {
                        s.g.any = s.g.pending = true;
                        return true;
                    }
                    o = afterMove(m, [&](const Position& q) { return s.reader->stored(q, true); });
                } else {
                    o = afterMove(m, [&](const Position& q) { return s.reader->stored(q); });
                }
                bool more = s.g.add(o);
                if (s.lossOnly && (o.state & StateMask) != WorkWin) return false;
                return more;
            },
            &st);
        // A win found while asking for a loss: its quickest move is looked for.
        if (lossOnly && st.g.win) return evaluate(p, false);
        if (lossOnly && (st.g.pending || st.g.draw)) return {Unknown, 0};
        return st.g.result(p);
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

// Runs job(i) for every i below n on up to threads threads, in ranges.
template <class Job>
void forRanges(uint64_t n, int threads, Job&& job) {
    constexpr uint64_t Range = 1 << 14;
    if (threads <= 1 || n <= Range) {
        for (uint64_t i = 0; i < n; ++i) job(i);
        return;
    }
    std::atomic<uint64_t> next{0};
    auto worker = [&] {
        for (uint64_t from; (from = next.fetch_add(Range)) < n;)
            for (uint64_t i = from, end = std::min(n, from + Range); i < end; ++i) job(i);
    };
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i) pool.emplace_back(worker);
    worker();
    for (auto& t : pool) t.join();
}

// Table ids grouped so that each group depends only on earlier ones.
std::vector<std::vector<int>> dependencyGroups() {
    std::vector<std::vector<int>> groups;
    for (int men = 1; men <= 2; ++men)
        for (int pawns = 0; pawns <= men; ++pawns) {
            std::vector<int> g;
            for (int id = 0; id < smallTableCount(); ++id)
                if (table(id).others == men && pawnsOf(table(id)) == pawns) g.push_back(id);
            if (!g.empty()) groups.push_back(g);
        }
    return groups;
}

}  // namespace

TableSet::TableSet()
    : values(size_t(tableCount())), packed(size_t(tableCount())), distances(size_t(tableCount())) {}

uint64_t TableSet::totalPositions(const std::vector<int>& ids) const {
    uint64_t n = 0;
    for (int id = 0; id < tableCount(); ++id)
        if ((ids.empty() && id < smallTableCount()) || std::find(ids.begin(), ids.end(), id) != ids.end()) n += table(id).positions();
    return n;
}

// Layer by layer from the mates and conversions, so that each position is
// decided at its distance: a won position one ply before its quickest move
// into a lost position, a lost one one ply after its slowest move (a capture
// or promotion counts one ply, whatever follows in the next material).
//
// With several threads each pass is shared out in ranges of positions. A
// position is claimed (Busy) before it is decided, so two threads never
// decide one position; a thread that reads a position decided in the same
// pass gets its distance right, since a win comes only from a loss of the
// layer before and a loss only once all its moves are decided.
void TableSet::generateTable(int id, int threads) {
    const TableInfo& t = table(id);
    std::vector<uint8_t> work(t.positions(), Unknown);
    std::vector<Plies> plies(t.positions(), Plies(NoPlies));
    Reader reader{values, packed, id, work.data(), plies.data()};
    std::atomic<int> deepest{0};
    // One bit a position: decided, its predecessors not yet looked at. Each
    // pass reads the words of this map instead of every position's distance.
    std::vector<uint64_t> pending((t.positions() + 63) / 64, 0);
    // Without pawns, whether the White king's place (triangle number) lies on
    // the diagonal a1-h8.
    const uint64_t perKing = t.pawns ? 1 : t.perSide / 10;
    bool diagonalKing[10] = {};
    for (int k = 0; !t.pawns && k < 10; ++k) {
        const int wk = decode(id, uint64_t(k) * perKing).square[0];
        diagonalKing[k] = (wk & 7) == (wk >> 3);
    }
    // Decides an undecided position whose state was seen as seen.
    auto decide = [&](uint64_t index, uint8_t seen, Outcome o) {
        if (o.plies >= NoPlies || (t.distances && o.plies >= NoDistance)) {
            fprintf(stderr, "%s: distances beyond %d plies\n", t.name, t.distances ? NoDistance - 1 : NoPlies - 1);
            abort();
        }
        if (!std::atomic_ref<uint8_t>(work[index]).compare_exchange_strong(seen, Busy, std::memory_order_acq_rel))
            return;
        storePlies(&plies[index], o.plies);
        storeByte(&work[index], o.state, std::memory_order_release);
        std::atomic_ref<uint64_t>(pending[index / 64]).fetch_or(uint64_t(1) << (index % 64), std::memory_order_relaxed);
        for (int d = deepest.load(); d < o.plies && !deepest.compare_exchange_weak(d, o.plies);) {}
    };
    // Every position from its moves: illegal ones, mates, stalemates and
    // those decided by a capture or promotion (only other tables are read).
    forRanges(t.positions(), threads, [&](uint64_t i) {
        Position p = decode(id, i);
        if (!isLegal(p)) {
            storeByte(&work[i], Invalid);
            return;
        }
        Outcome o = reader.evaluate(p, false, true);
        if (o.state == WorkWin || o.state == WorkLoss) decide(i, Unknown, o);
        else storeByte(&work[i], o.state);
    });
    // Looks at the predecessors of position qi, decided at distance d.
    auto predecessorsOf = [&](uint64_t qi, int d) {
        const uint8_t state = loadByte(&work[qi], std::memory_order_acquire);
        if (state != WorkWin && state != WorkLoss) return;
        const bool lost = state == WorkLoss;
        Position q = decode(id, qi);
        auto consider = [&](const Position& p, uint64_t index, bool doubleStep) {
            uint8_t w = loadByte(&work[index], std::memory_order_acquire);
            if ((w & StateMask) != Unknown) return;
            Outcome o;
            if (lost && !doubleStep) {
                o = {WorkWin, Plies(d + 1)};
            } else {
                if (!lost && (w & CannotLose)) return;
                o = reader.evaluate(p, !lost);
                if (o.state != WorkWin && o.state != WorkLoss) return;
            }
            if (o.plies <= d) {
                fprintf(stderr, "%s: position %llu decided out of order\n", t.name, (unsigned long long)index);
                abort();
            }
            decide(index, w, o);
        };
        predecessors(q, [&](const Position& p, bool doubleStep) {
            Slot s = locate(p);
            consider(p, s.index, doubleStep);
            // Without pawns a position whose White king stands on the
            // diagonal a1-h8 is stored in both of its mirror images along
            // that diagonal: the other one is decided with it.
            if (t.pawns || !diagonalKing[(s.index % t.perSide) / perKing]) return;
            Position twin = transposed(decode(id, s.index));
            Slot other = locate(twin);
            if (other.index != s.index) consider(twin, other.index, false);
        });
    };
    // Backwards from each decided position, nearest first: a loss makes its
    // predecessors won; a win may leave a predecessor without a move that
    // holds.
    for (int d = 0; d <= deepest.load(); ++d) {
        forRanges(pending.size(), threads, [&](uint64_t w) {
            std::atomic_ref<uint64_t> word(pending[w]);
            for (uint64_t bits = word.load(std::memory_order_relaxed); bits; bits &= bits - 1) {
                const uint64_t qi = w * 64 + uint64_t(std::countr_zero(bits));
                // Positions decided in this pass lie deeper (their distance
                // is stored before their bit is set, and written once).
                if (loadPlies(&plies[qi]) != d) continue;
                word.fetch_and(~(uint64_t(1) << (qi % 64)), std::memory_order_relaxed);
                predecessorsOf(qi, d);
            }
        });
    }
    std::vector<uint8_t>& out = values[id];
    out.resize(t.positions());
    // Five-men files are compressed: an illegal position there repeats the
    // value before it, which packs better than a draw (nothing reads it).
    const bool fill = t.others == 3;
    uint8_t last = Draw;
    for (uint64_t i = 0; i < t.positions(); ++i) {
        uint8_t v = work[i] & StateMask;
        out[i] = v == WorkWin ? Win : v == WorkLoss ? Loss : Draw;
        if (v == Invalid && fill) out[i] = last;
        last = out[i];
    }
    if (t.others == 3) deepestPlies = deepest.load();
    if (!t.distances) return;
    std::vector<uint8_t>& d = distances[id];
    d.resize(t.positions());
    for (uint64_t i = 0; i < t.positions(); ++i) d[i] = out[i] == Draw ? NoDistance : uint8_t(plies[i]);
}

void TableSet::report(int id, double seconds) const {
    uint64_t wins = 0, losses = 0;
    for (uint8_t v : values[id]) wins += v == Win, losses += v == Loss;
    int longest = -1;
    for (uint8_t d : distances[id]) longest = d != NoDistance && d > longest ? d : longest;
    // Five-men tables keep no distances: the deepest layer of the run.
    if (table(id).others == 3) longest = deepestPlies;
    // Five-men values give illegal positions any value: no counts.
    if (table(id).others == 3)
        printf("%-5s %10llu positions  %6.2f s", table(id).name, (unsigned long long)table(id).positions(), seconds);
    else
        printf("%-5s %10llu positions  %10llu won %10llu lost  %6.2f s", table(id).name,
               (unsigned long long)table(id).positions(), (unsigned long long)wins, (unsigned long long)losses,
               seconds);
    if (longest >= 0) printf("  longest win %d plies", longest);
    printf("\n");
    fflush(stdout);
}

void TableSet::generate(int threads, bool verbose) {
    for (const auto& group : dependencyGroups()) {
        runParallel(group, threads, [&](int id) {
            auto start = std::chrono::steady_clock::now();
            generateTable(id, 1);
            if (verbose) report(id, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        });
    }
}

namespace {

// The five-men tables among ids and every five-men table they need, each
// after the tables it needs.
std::vector<int> withFiveMenDependencies(const std::vector<int>& ids) {
    std::vector<int> order;
    std::vector<char> seen(size_t(tableCount()), 0);
    auto visit = [&](auto&& self, int id) -> void {
        if (id < smallTableCount() || seen[id]) return;
        seen[id] = 1;
        int next[MaxTables];
        int n = successorTables(id, next);
        for (int i = 0; i < n; ++i) self(self, next[i]);
        order.push_back(id);
    };
    for (int id : ids) visit(visit, id);
    return order;
}

std::string blockPath(const std::string& dir, int id) {
    char path[4096];
    blockFileName(path, sizeof path, dir.c_str(), table(id).name);
    return path;
}

}  // namespace

std::vector<int> TableSet::generateFiveMen(const std::string& dir, const std::vector<int>& ids, int threads,
                                           bool verbose, bool keep) {
    std::vector<int> order = withFiveMenDependencies(ids);
    // A table stays in memory until the last table that reads it is done, so
    // that a run over every material holds only what is still needed.
    const std::vector<size_t> lastUse = lastUses(order);
    for (size_t k = 0; k < order.size(); ++k) {
        const int id = order[k];
        BlockFile file;
        if (!packed[id].empty() || (file.open(dir.c_str(), id) && file.readAll(packed[id]))) {
            if (verbose) printf("%-5s %10llu positions  present\n", table(id).name, (unsigned long long)table(id).positions());
        } else {
            auto start = std::chrono::steady_clock::now();
            generateTable(id, threads);
            packed[id] = packValues(values[id]);
            std::vector<uint8_t>().swap(values[id]);
            if (!writeBlockFile(blockPath(dir, id), id, packed[id].data(), threads)) return {};
            if (verbose) report(id, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        if (!keep) releaseUsed(lastUse, k);
    }
    return order;
}

std::vector<size_t> lastUses(const std::vector<int>& order) {
    std::vector<size_t> lastUse(size_t(tableCount()), 0);
    for (size_t k = 0; k < order.size(); ++k) {
        lastUse[order[k]] = std::max(lastUse[order[k]], k);
        int next[MaxTables];
        int n = successorTables(order[k], next);
        for (int i = 0; i < n; ++i) lastUse[next[i]] = std::max(lastUse[next[i]], k);
    }
    return lastUse;
}

void TableSet::releaseUsed(const std::vector<size_t>& lastUse, size_t k) {
    for (int id = smallTableCount(); id < tableCount(); ++id)
        if (lastUse[id] <= k) {
            std::vector<uint8_t>().swap(packed[id]);
            std::vector<uint8_t>().swap(values[id]);
        }
}

bool TableSet::loadFiveMen(const std::string& dir, int id) {
    if (!packed[id].empty() || !values[id].empty()) return true;
    BlockFile file;
    if (!file.open(dir.c_str(), id) || !file.readAll(packed[id])) {
        packed[id].clear();
        fprintf(stderr, "missing or damaged table %s in %s\n", table(id).name, dir.c_str());
        return false;
    }
    return true;
}

std::vector<uint8_t> TableSet::packValues(const std::vector<uint8_t>& v) {
    std::vector<uint8_t> data(packedBytes(v.size()), 0);
    static const uint8_t Power[5] = {1, 3, 9, 27, 81};
    for (uint64_t i = 0; i < v.size(); ++i) data[i / 5] = uint8_t(data[i / 5] + v[i] * Power[i % 5]);
    return data;
}

bool TableSet::write(const std::string& dir) const {
    for (int id = 0; id < smallTableCount(); ++id) {
        const TableInfo& t = table(id);
        std::vector<uint8_t> data = packValues(values[id]);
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
    for (int id = 0; id < smallTableCount(); ++id) {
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

// Each legal position against its moves: its value and, for a table with
// distances, its distance must be what the values and distances after its
// moves give (an illegal position or a draw has no distance).
uint64_t TableSet::verifyTable(int id, int threads) const {
    const TableInfo& t = table(id);
    struct Check {
        const TableSet* set;
        bool withDistances;
        Gather g;
        Outcome stored(const Position& q) const {
            Value v = set->value(q);
            return {uint8_t(v == Win ? WorkWin : v == Loss ? WorkLoss : WorkDraw),
                    withDistances ? set->distance(q) : uint8_t(0)};
        }
    };
    const bool withDistances = !distances[id].empty();
    std::atomic<uint64_t> bad{0};
    forRanges(t.positions(), threads, [&](uint64_t i) {
        Position p = decode(id, i);
        const uint8_t plies = withDistances ? distances[id][i] : uint8_t(NoDistance);
        if (!isLegal(p)) {
            if (plies != NoDistance && bad++ < 5)
                fprintf(stderr, "%s: illegal position %llu has distance %d\n", t.name, (unsigned long long)i,
                        int(plies));
            return;
        }
        Check check{this, withDistances, {}};
        visitSuccessors(
            p,
            [](const Successor& m, void* c) {
                Check& k = *static_cast<Check*>(c);
                k.g.add(afterMove(m, [&](const Position& q) { return k.stored(q); }));
                return true;
            },
            &check);
        Outcome expected = check.g.result(p);
        Value v = value(p);
        bool sound = v == (expected.state == WorkWin ? Win : expected.state == WorkLoss ? Loss : Draw);
        if (withDistances) sound &= plies == (v == Draw ? uint8_t(NoDistance) : expected.plies);
        if (!sound && bad++ < 5)
            fprintf(stderr, "%s: position %llu (value %d, distance %d) is inconsistent with its moves (%d, %d)\n",
                    t.name, (unsigned long long)i, int(v), int(plies), int(expected.state), int(expected.plies));
    });
    return bad.load();
}

uint64_t TableSet::verify(int threads, bool verbose, std::vector<int> ids) const {
    if (ids.empty())
        for (int id = 0; id < smallTableCount(); ++id) ids.push_back(id);
    std::atomic<uint64_t> bad{0};
    std::vector<int> small, five;
    for (int id : ids) (id < smallTableCount() ? small : five).push_back(id);
    auto check = [&](int id, int inside) {
        uint64_t b = verifyTable(id, inside);
        bad += b;
        if (verbose) printf("%-5s %s\n", table(id).name, b ? "INCONSISTENT" : "ok");
    };
    // Small tables on threads of their own, each five-men table on all.
    runParallel(small, threads, [&](int id) { check(id, 1); });
    for (int id : five) check(id, threads);
    return bad.load();
}

}  // namespace bitbase
