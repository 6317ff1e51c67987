#include "egbb/egbb.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "foundation/filesystem.h"

namespace {

// Indexed by 0x88 square through (row, file).
constexpr int KingCentre[8][8] = {
    // a   b   c   d   e   f   g   h      (row 1 first)
    {-9, -8, -7, -6, -6, -7, -8, -9}, {-8, -5, -4, -3, -3, -4, -5, -8}, {-7, -4, -1, 0, 0, -1, -4, -7},
    {-6, -3, 0, 3, 3, 0, -3, -6},     {-6, -3, 0, 3, 3, 0, -3, -6},     {-7, -4, -1, 0, 0, -1, -4, -7},
    {-8, -5, -4, -3, -3, -4, -5, -8}, {-9, -8, -7, -6, -6, -7, -8, -9},
};

// From the losing king's square, a 0x88 step towards the centre.
constexpr int ApproachStep[8][8] = {
    {17, 32, 32, 32, 32, 32, 32, 15},  // row 1
    {2, 17, 32, 32, 32, 32, 15, -2},   {2, 2, 17, 32, 32, 15, -2, -2},  {2, 2, 2, 17, 15, 2, -2, -2},
    {2, 2, 2, -15, -17, -2, -2, -2},   {2, 2, -15, -32, -32, -17, -2, -2},
    {2, -15, -32, -32, -32, -32, -17, -2},
    {-15, -32, -32, -32, -32, -32, -32, -17},  // row 8
};

int kingCentre(int sq) { return KingCentre[rankOf(sq)][fileOf(sq)]; }
int approachStep(int sq) { return ApproachStep[rankOf(sq)][fileOf(sq)]; }
// 7 - |file + row - 7|: 0 on a1 and h8, 7 on the a8-h1 diagonal.
int darkCorner(int sq) { return 7 - std::abs(fileOf(sq) + rankOf(sq) - 7); }

int interfaceSquare(int sq) { return (sq & 7) + (sq >> 4) * 8; }

// Interface kind of each PieceType (0 for kings and empty).
constexpr int InterfaceKind[8] = {0, 6, 5, 0, 0, 4, 3, 2};
// Piece list order on the interface: queens, rooks, bishops, knights, pawns.
constexpr int ListOrder[5] = {Queen, Rook, Bishop, Knight, Pawn};

}  // namespace

Egbb& processEgbb() {
    static Egbb egbb;
    return egbb;
}

void Egbb::close() {
    probeFn.store(nullptr, std::memory_order_release);
    loadFn = nullptr;
    loaded = false;
    maxMenValue = ramMenValue = distanceBaseValue = 0;
}

bool Egbb::open(const char* dir, LineSink& out) {
    close();
    path = slashPath((dir && *dir) ? dir : "egbb");
    if (path.back() != '/') path += '/';
    std::string first;
    bool found = false;
    for (const char* name : LibraryNames) {
        std::string file = path + name;
        if (first.empty()) first = file;
        // The library already bound stays loaded, and its tables with it.
        if (library && file == libraryFile) {
            found = true;
            break;
        }
        auto candidate = std::make_unique<DynamicLibrary>();
        if (candidate->open(file.c_str())) {
            library = std::move(candidate);
            libraryFile = file;
            found = true;
            break;
        }
    }
    if (!found) {
        out.say("EGBB: WARNING egbb dll not found: %s", first.c_str());
        return false;
    }
    auto load = reinterpret_cast<LoadFn>(library->symbol("load_egbb_5men"));
    if (!load) {
        out.say("EGBB: 5men load not supported");
        return false;
    }
    auto probe = reinterpret_cast<ProbeFn>(library->symbol("probe_egbb_5men"));
    if (!probe) {
        out.say("EGBB: 5men probe not supported");
        return false;
    }
    // Optional: the scale of the project's own library, whose magnitudes
    // below this base are distances.
    using BaseFn = int (*)();
    auto base = reinterpret_cast<BaseFn>(library->symbol("torvan_egbb_distance_base"));
    distanceBaseValue = base ? std::max(0, base()) : 0;
    loadFn = load;
    maxMenValue = 5;
    probeFn.store(probe, std::memory_order_release);
    return true;
}

bool Egbb::init(LineSink& out) {
    ProbeFn probe = probeFn.load(std::memory_order_acquire);
    if (!probe) {
        out.say("EGBB: not available");
        return false;
    }
    if (loaded) return true;
    // The cache size is handed over in bytes as an int.
    cacheMb = std::clamp(cacheMb, 16, INT_MAX / 1048576);
    if (loadFn) loadFn(path.c_str(), cacheMb * 1048576, 1);
    loaded = true;
    ramMenValue = 4;
    bool three = probe(0, 0, 63, 6, 16, 0, 0, 0, 0) != NotAvailable;
    bool four = probe(0, 0, 63, 6, 16, 6, 17, 0, 0) != NotAvailable;
    bool five = probe(0, 0, 63, 6, 16, 6, 17, 12, 55) != NotAvailable;
    out.say("egbb.3men=%i", three ? 1 : 0);
    out.say("egbb.4men=%i", four ? 1 : 0);
    out.say("egbb.5men=%i", five ? 1 : 0);
    maxMenValue = five ? 5 : four ? 4 : three ? 3 : 0;
    out.say("EGBB: loaded, maxmen=%i, ram=%i", maxMenValue, ramMenValue);
    return true;
}

void Egbb::bindForTesting(ProbeFn probe, int men, int ram, int distanceBase) {
    loadFn = nullptr;
    distanceBaseValue = distanceBase;
    loaded = true;
    maxMenValue = men;
    ramMenValue = ram;
    probeFn.store(probe, std::memory_order_release);
}

bool Egbb::probe(const Board& b, int& score) const {
    ProbeFn probe = probeFn.load(std::memory_order_acquire);
    if (!probe) return false;
    // 2. Men besides the kings, from the material words
    if (menOf(b) > maxMenValue - 2) return false;
    // 3. The piece list, White first, each colour queens to pawns
    int args[6] = {0, 0, 0, 0, 0, 0};
    int n = 0;
    for (int colour = White; colour <= Black; ++colour) {
        for (int type : ListOrder) {
            const int base = colourBit(colour) | slotBase[type];
            for (int i = 0; i < slotCapacity[type]; ++i) {
                int sq = b.pieceSquares[base + i];
                if (sq == EndOfList) break;
                if (sq & 0x88) continue;
                if (n == 3) return false;
                args[2 * n] = 6 * colour + InterfaceKind[type];
                args[2 * n + 1] = interfaceSquare(sq);
                ++n;
            }
        }
    }
    // 4.
    const int us = int(b.sideToMove);
    int v = probe(us, interfaceSquare(b.kingSquare(White)), interfaceSquare(b.kingSquare(Black)), args[0],
                    args[1], args[2], args[3], args[4], args[5]);
    // 5.
    if (v == NotAvailable) return false;
    if (v == 0) {
        score = 0;
        return true;
    }
    // 6. A decisive result becomes a score of the engine's own, by its sign.
    const int winner = v > 0 ? us : us ^ 1;
    const int magnitude = v > 0 ? v : -v;
    int s;
    if (distanceBaseValue > 1 && magnitude > 1 && magnitude <= distanceBaseValue) {
        const int plies = distanceBaseValue - magnitude;
        // The fifty-move rule: the win must come before the count reaches 100
        // (a capture or promotion starts it again).
        const int lacking = plies - (100 - b.fiftyCount());
        if (lacking > 0) {
            s = std::max(UnsureFloor, UnsureWin - UnsureStep * lacking);
            score = v > 0 ? s : -s;
            return true;
        }
        s = distanceScore(b, winner, plies);
    } else {
        s = pawnlessScore(b, winner);
        if (s == 0) s = pawnScore(b, winner);
    }
    s = std::clamp(s, DecisiveMin, DecisiveMax);
    score = v > 0 ? s : -s;
    return true;
}

int Egbb::pawnlessScore(const Board& b, int winner) {
    const uint32_t w = b.material[winner], l = b.material[winner ^ 1];
    if (pawnCount(w) || pawnCount(l)) return 0;
    const int kW = b.kingSquare(winner), kL = b.kingSquare(winner ^ 1);
    // 1. Material, the winner's king central and near the loser's approach square
    int s = 5000 + 100 * materialPoints(w) - 100 * materialPoints(l) - 100 * pieceCount(l) + kingCentre(kW) -
            kingDistance(kW, kL + approachStep(kL));
    // 2. The winner's knights near the losing king
    for (int i = 0; i < slotCapacity[Knight]; ++i) {
        int sq = b.pieceSquares[colourBit(winner) | (slotBase[Knight] + i)];
        if (sq == EndOfList) break;
        if (!(sq & 0x88)) s -= kingDistance(kL, sq) / 2;
    }
    // 3. The loser's rooks away from its king
    for (int i = 0; i < slotCapacity[Rook]; ++i) {
        int sq = b.pieceSquares[colourBit(winner ^ 1) | (slotBase[Rook] + i)];
        if (sq == EndOfList) break;
        if (!(sq & 0x88)) s += kingDistance(kL, sq) / 2;
    }
    // 4-5. Bishop and knight mate in the bishop's corner; otherwise to the edge
    if (bishopCount(w) == 1 && knightCount(w) == 1 && pieceCount(w) == 2) {
        int bishop = -1;
        for (int i = 0; i < slotCapacity[Bishop] && bishop < 0; ++i) {
            int sq = b.pieceSquares[colourBit(winner) | (slotBase[Bishop] + i)];
            if (sq == EndOfList) break;
            if (!(sq & 0x88)) bishop = sq;
        }
        int k = kL;
        if (bishop >= 0 && ((fileOf(bishop) + rankOf(bishop)) & 1)) k = makeSquare(7 - fileOf(kL), rankOf(kL));
        s -= 8 * darkCorner(k);
    } else {
        s -= 2 * kingCentre(kL);
    }
    return s;
}

int Egbb::distanceScore(const Board& b, int winner, int plies) {
    const uint32_t w = b.material[winner], l = b.material[winner ^ 1];
    const int pawns = pawnCount(w) + pawnCount(l), men = menOf(b);
    // Bands from five men (three besides the kings) with three pawns up.
    const int band = 4 * (3 - std::clamp(men, 1, 3)) + std::clamp(men - pawns, 0, 3);
    return DistanceFloor + band * DistanceBand + DistanceBand - 1 - DistanceStep * std::clamp(plies, 0, MaxOrderedPlies);
}

int Egbb::pawnScore(const Board& b, int winner) {
    const uint32_t w = b.material[winner], l = b.material[winner ^ 1];
    int s = 5000 + 100 * (materialPoints(w) + pawnCount(w)) - 100 * (materialPoints(l) + pawnCount(l));
    // The winner's most advanced pawn: 40 a row, so each step forward (and
    // the promotion, worth more still) raises the score.
    int advance = 0;
    for (int i = 0; i < slotCapacity[Pawn]; ++i) {
        int sq = b.pieceSquares[colourBit(winner) | (slotBase[Pawn] + i)];
        if (sq == EndOfList) break;
        if (sq & 0x88) continue;
        advance = std::max(advance, winner == White ? rankOf(sq) : 7 - rankOf(sq));
    }
    s += 40 * advance;
    // Against pawns only: the winner's king near the loser's pawns.
    if (!pawnCount(w)) {
        for (int i = 0; i < slotCapacity[Pawn]; ++i) {
            int sq = b.pieceSquares[colourBit(winner ^ 1) | (slotBase[Pawn] + i)];
            if (sq == EndOfList) break;
            if (!(sq & 0x88)) s -= 10 * kingDistance(b.kingSquare(winner), sq);
        }
    }
    return s;
}
