#include "eval/pawns.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "board/see.h"
#include "eval/evalutil.h"
#include "eval/evaluator.h"

using namespace evalutil;

namespace {

// Square tables by relative rank (row 0 = rank 1) and file a..h.
using RankFileTable = int8_t[8][8];

constexpr RankFileTable PawnSquareMg = {
    {0, 0, 0, 0, 0, 0, 0, 0},
    {-12, -6, 0, 8, 8, 0, -6, -12},
    {-12, -6, 0, 20, 20, 0, -6, -12},
    {-12, 0, 8, 24, 24, 8, 0, -12},
    {-12, 0, 8, 20, 20, 8, 0, -12},
    {-12, 0, 8, 16, 16, 8, 0, -12},
    {-12, 0, 8, 16, 16, 8, 0, -12},
    {0, 0, 0, 0, 0, 0, 0, 0},
};
constexpr RankFileTable PawnSquareEg = {
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, -4, 0, 0, -4, 0, 0},
    {0, 0, -4, 1, 1, -4, 0, 0},
    {8, 6, 4, 2, 2, 4, 6, 8},
    {20, 12, 8, 3, 3, 8, 12, 20},
    {24, 16, 12, 4, 4, 12, 16, 24},
    {24, 16, 12, 5, 5, 12, 16, 24},
    {0, 0, 0, 0, 0, 0, 0, 0},
};
constexpr RankFileTable DefendedFree = {
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 2, 2, 0, 0, 0},
    {0, 2, 4, 5, 5, 4, 2, 0},
    {1, 4, 6, 8, 8, 6, 4, 1},
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0},
};
constexpr RankFileTable DoubledMg = {
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0},
    {-35, -5, 0, -10, -10, 0, -5, -35},
    {-25, 0, -5, -5, -5, -5, 0, -25},
    {-20, -5, -5, -5, -5, -5, -5, -20},
    {-15, -5, -5, -5, -5, -5, -5, -15},
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0},
};
constexpr RankFileTable DoubledEg = {
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0},
    {-35, -25, -25, -25, -25, -25, -25, -35},
    {-30, -20, -20, -20, -20, -20, -20, -30},
    {-25, -15, -15, -15, -15, -15, -15, -25},
    {-20, -10, -10, -10, -10, -10, -10, -20},
    {-10, -10, -10, -10, -10, -10, -10, -10},
    {0, 0, 0, 0, 0, 0, 0, 0},
};
constexpr RankFileTable PassedMg = {
    {0, 0, 0, 0, 0, 0, 0, 0},
    {4, 4, 4, 4, 4, 4, 4, 4},
    {4, 4, 4, 4, 4, 4, 4, 4},
    {20, 18, 14, 4, 4, 14, 18, 20},
    {36, 32, 28, 20, 20, 28, 32, 36},
    {64, 48, 44, 44, 44, 44, 48, 64},
    {90, 90, 90, 90, 90, 90, 90, 90},
    {0, 0, 0, 0, 0, 0, 0, 0},
};
constexpr int16_t PassedEg[8][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0},
    {12, 10, 8, 6, 6, 8, 10, 12},
    {8, 6, 4, 2, 2, 4, 6, 8},
    {20, 18, 16, 14, 14, 16, 18, 20},
    {48, 44, 40, 40, 40, 40, 44, 48},
    {100, 100, 88, 76, 76, 88, 100, 100},
    {144, 134, 112, 110, 110, 112, 134, 144},
    {0, 0, 0, 0, 0, 0, 0, 0},
};
constexpr RankFileTable BackwardMg = {
    {0, 0, 0, 0, 0, 0, 0, 0},
    {-10, -10, -10, -12, -12, -10, -10, -10},
    {-10, -10, -10, -12, -12, -10, -10, -10},
    {-12, -12, -12, -12, -12, -12, -12, -12},
    {-16, -16, -16, -16, -16, -16, -16, -16},
    {-20, -20, -20, -20, -20, -20, -20, -20},
    {-10, -10, -10, -10, -10, -10, -10, -10},
    {0, 0, 0, 0, 0, 0, 0, 0},
};

// Tables by relative rank 1..8 (index 0 unused).
constexpr int8_t IsolatedMg[9] = {0, 0, -10, -10, -10, -10, -10, -10, 0};
constexpr int8_t IsolatedEg[9] = {0, 0, -16, -16, -12, -10, -10, -10, 0};
constexpr int8_t BackwardEg[9] = {0, 0, -20, -20, -20, -15, -10, -10, 0};
constexpr int8_t PassedDuoMg[9] = {0, 0, 0, 0, 16, 20, 24, 40, 0};
constexpr int8_t PassedDuoEg[9] = {0, 0, 0, 0, 20, 32, 48, 100, 0};
constexpr int8_t PassedDefendedMg[9] = {0, 0, 0, 0, 0, 0, 16, 24, 0};
constexpr int8_t PassedDefendedEg[9] = {0, 0, 0, 0, 0, 0, 16, 24, 0};
constexpr int8_t CandidateMg[9] = {0, 0, 0, 0, 8, 32, 48, 0, 0};
constexpr int8_t CandidateEg[9] = {0, 0, 0, 0, 8, 54, 80, 0, 0};
constexpr int8_t PassedFree[9] = {0, 0, 4, 4, 4, 6, 12, 0, 0};  // rank 7 uses the promotion rule
constexpr int8_t PassedBlocked[9] = {0, 0, -4, -4, -4, -6, -12, -16, 0};
constexpr int8_t PassedOwnKing[9] = {0, 0, 0, 0, 2, 8, 8, 12, 0};
constexpr int8_t PassedEnemyKing[9] = {0, 0, 0, 0, 4, 16, 16, 24, 0};
constexpr int8_t RookBehindPassed[9] = {0, 0, 0, 0, 10, 15, 20, 25, 0};

// King shelter of own pawns, by zone, relative rank and file.
constexpr int8_t Shelter[3][8][8] = {
    {
        {0, 0, 0, 0, 0, 0, 0, 0},
        {5, 7, 4, 0, 0, 0, 0, 0},
        {4, 5, 2, 0, 0, 0, 0, 0},
        {2, 3, 1, 0, 0, 0, 0, 0},
        {1, 1, 1, 0, 0, 0, 0, 0},
        {1, 1, 1, 0, 0, 0, 0, 0},
        {1, 1, 1, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0},
    },
    {
        {0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 2, 4, 4, 2, 0, 0},
        {0, 0, 1, 2, 2, 1, 0, 0},
        {0, 0, 1, 1, 1, 1, 0, 0},
        {0, 0, 1, 0, 0, 1, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0},
    },
    {
        {0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 4, 7, 5},
        {0, 0, 0, 0, 0, 2, 5, 4},
        {0, 0, 0, 0, 0, 1, 3, 2},
        {0, 0, 0, 0, 0, 1, 1, 1},
        {0, 0, 0, 0, 0, 1, 1, 1},
        {0, 0, 0, 0, 0, 1, 1, 1},
        {0, 0, 0, 0, 0, 0, 0, 0},
    },
};

// Pawn storm of the storming pawn, by zone, its own relative rank and file.
constexpr int8_t Storm[3][8][8] = {
    {
        {0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0},
        {1, 1, 1, 1, 0, 0, 0, 0},
        {2, 2, 2, 2, 0, 0, 0, 0},
        {3, 3, 3, 3, 0, 0, 0, 0},
        {1, 1, 1, 1, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0},
    },
    {
        {0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 1, 2, 2, 1, 0, 0},
        {0, 0, 3, 3, 3, 3, 0, 0},
        {0, 0, 2, 2, 2, 2, 0, 0},
        {0, 0, 1, 1, 1, 1, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0},
    },
    {
        {0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 1, 1, 1, 1},
        {0, 0, 0, 0, 2, 2, 2, 2},
        {0, 0, 0, 0, 3, 3, 3, 3},
        {0, 0, 0, 0, 1, 1, 1, 1},
        {0, 0, 0, 0, 0, 0, 0, 0},
    },
};

// Per side and file, the ranks holding a pawn (bit r = rank r). Files are
// stored at index file + 1 so that the neighbours of the a- and h-files read 0.
struct PawnFiles {
    uint8_t ranks[2][10];

    explicit PawnFiles(const Board& b) {
        memset(ranks, 0, sizeof ranks);
        for (int side = 0; side < 2; ++side)
            for (int i = colourBit(side) | slotBase[Pawn]; b.pieceSquares[i] != EndOfList; ++i) {
                int sq = b.pieceSquares[i];
                if (sq & 0x88) continue;
                ranks[side][fileOf(sq) + 1] |= uint8_t(1u << rankOf(sq));
            }
    }
    uint8_t on(int side, int file) const { return ranks[side][file + 1]; }
    uint8_t both(int file) const { return uint8_t(on(White, file) | on(Black, file)); }
    uint8_t beside(int side, int file) const { return uint8_t(ranks[side][file] | ranks[side][file + 2]); }
};

// Ranks strictly ahead of / behind `rank` for the side.
constexpr uint8_t ranksAhead(int side, int rank) {
    return side == White ? uint8_t(0xFF << (rank + 1)) : uint8_t((1u << rank) - 1);
}
constexpr uint8_t ranksBehind(int side, int rank) {
    return side == White ? uint8_t((1u << rank) - 1) : uint8_t(0xFF << (rank + 1));
}

// The structure terms read the cells around a pawn through a pointer to its
// cell (constant offsets, no index arithmetic), with the side a template
// argument so that the pawn steps are constants.
//
// The backward test of a pawn (at its cell) that is not isolated: true when
// one of the reasons for not being backward holds.
template <int side>
bool canBeSupported(const uint8_t* at, int rr, bool defended) {
    constexpr int fwd = forward(side), enemy = side ^ 1;
    if (defended) return true;
    const uint8_t* ahead = at + fwd;
    if (!anyPawnAt(ahead) && pawnsBeside(at, side) > pawnsBeside(ahead + fwd, enemy)) return true;
    if (rr == 2 && !anyPawnAt(ahead) && !anyPawnAt(ahead + fwd) &&
        pawnsBeside(ahead, side) > pawnsBeside(ahead + 2 * fwd, enemy))
        return true;
    for (int dir : {-1, 1})
        if (!anyPawnAt(at - fwd + dir) && !isPawnAt(at + 2 * dir, enemy) && isPawnAt(at - 2 * fwd + dir, side))
            return true;
    return false;
}

// The storm value of one pawn against a zone, with its adjustment.
template <int side>
int stormOf(const Board& b, int p, int zone) {
    int v = Storm[zone][relativeRow(side, p)][fileOf(p)];
    if (v == 0) return 0;
    constexpr int fwd = forward(side), defender = side ^ 1;
    const uint8_t* at = b.cells() + p;
    if (pawnsBeside(at + fwd, defender))
        v += 1;
    else if (anyPawnAt(at + fwd))
        v += pawnsBeside(at, side) ? 1 : -1;
    return v;
}

// A miss: the structure is scored into its slot. Kept out of line so that
// the hit path, taken by about 19 evaluations in 20, saves and restores none
// of the registers that scoring the structure needs.
[[gnu::noinline]] void refillEntry(Evaluator& e, PawnEntry& entry, uint32_t check) {
    entry.check = check;
    ++e.pawnHash.misses;
    computePawnEntry(e, entry);
}

// The entry of the Board's pawn structure; counts the hit or miss.
inline PawnEntry& currentEntry(Evaluator& e) {
    const uint64_t key = e.board.pawnKey;
    PawnEntry* entry = e.pawnHash.slot(key);
    const uint32_t check = uint32_t(key >> 32);
    if (entry->check != check) [[unlikely]]
        refillEntry(e, *entry, check);
    else
        ++e.pawnHash.hits;
    e.pawnEntry = entry;
    return *entry;
}

inline int ownOrEnemyRookOrQueen(int cell, int side) {
    int type = typeOfCell(cell);
    if (type != Rook && type != Queen) return 0;
    return isPieceOf(cell, side) ? 1 : -1;
}

// The promotion bonus against the enemy's material.
int promotionBonus(uint32_t enemy) {
    if (knightCount(enemy) || bishopCount(enemy)) return 70;
    if (rookCount(enemy)) return 230;
    if (queenCount(enemy)) return 750;
    return 0;
}

}  // namespace

void PawnHash::resize(size_t wanted) {
    // The slot index is the low word of the pawn key under a 32-bit mask.
    constexpr size_t MaxEntries = size_t(1) << 31;
    size_t n = 1;
    while (n * 2 <= wanted && n < MaxEntries) n *= 2;
    const size_t bytes = n * sizeof(PawnEntry) + 256;
    // A fresh zeroed block rather than clearing the old one: calloc's pages
    // of a large block are untouched until a search writes them, so the
    // tables of threads that have not searched yet take no memory.
    free(raw);
    raw = nullptr;
    void* block = calloc(1, bytes);
    if (!block) {
        fprintf(stderr, "failed to allocate %zu bytes for pawnhash\n", bytes);
        fflush(stderr);
        abort();
    }
    raw = block;
    table = reinterpret_cast<PawnEntry*>((reinterpret_cast<uintptr_t>(block) + 255) & ~uintptr_t(255));
    entries = uint32_t(n);
    mask = uint32_t(n - 1);
    hits = misses = 0;
    // The empty structure has key 0; a zeroed first slot must not pass for it.
    table[0].check = 1;
}

void PawnHash::release() {
    free(raw);
    raw = nullptr;
    table = nullptr;
    entries = mask = 0;
}

namespace {

// The structure of one side from the ranks of both sides' pawns by file,
// gathered once for both sides.
template <int side>
void sideStructure(const Board& b, const PawnFiles& files, PawnSideInfo& info, int& mg, int& eg) {
    constexpr int fwd = forward(side), enemy = side ^ 1;
    mg = eg = 0;
    info.passedCount = 0;
    info.passedFiles = 0;
    memset(info.passedSquares, 0, sizeof info.passedSquares);  // entries stay reproducible
    uint8_t noPawn = 0xFF;
    for (int i = colourBit(side) | slotBase[Pawn]; b.pieceSquares[i] != EndOfList; ++i) {
        const int p = b.pieceSquares[i];
        if (p & 0x88) continue;
        const int file = fileOf(p), rank = rankOf(p), row = relativeRow(side, p), rr = row + 1;
        noPawn = uint8_t(noPawn & ~(1u << file));
        const uint8_t ahead = ranksAhead(side, rank);
        const uint8_t* at = b.cells() + p;
        const bool defended = pawnsBeside(at - fwd, side) > 0;
        const bool duo = pawnsBeside(at, side) > 0;
        const bool open = (files.both(file) & ahead) == 0;
        const bool free = (files.beside(enemy, file) & ahead) == 0;
        bool passed = false;

        // 1-2. Square value; a defended pawn without enemy pawns beside its path
        mg += PawnSquareMg[row][file];
        eg += PawnSquareEg[row][file];
        if (defended && free) mg += DefendedFree[row][file];

        // 3. Doubled: a pawn behind it on the file, and no pawn defends it
        bool mayPass = open;
        if ((files.both(file) & ranksBehind(side, rank)) && !defended) {
            mg += DoubledMg[row][file];
            eg += DoubledEg[row][file];
            if (open) mg -= 10;
        }

        // 4. Passed
        if (mayPass && free) {
            passed = true;
            info.passedFiles = uint8_t(info.passedFiles | (1u << file));
            info.passedSquares[info.passedCount++] = uint8_t(p);
            mg += PassedMg[row][file];
            eg += PassedEg[row][file];
            if (duo) {
                mg += PassedDuoMg[rr];
                eg += PassedDuoEg[rr];
            }
            if (defended) {
                mg += PassedDefendedMg[rr];
                eg += PassedDefendedEg[rr];
            }
        }

        // 5. Isolated: no own pawn on either neighbouring file
        if (files.beside(side, file) == 0) {
            mg += IsolatedMg[rr];
            eg += IsolatedEg[rr];
            if (open) {
                mg -= 16;
                eg -= 12;
            }
            continue;
        }

        // 6. Backward
        if (!canBeSupported<side>(at, rr, defended)) {
            mg += BackwardMg[row][file] / 2;
            eg += BackwardEg[rr] / 2;
            if (!open) continue;
            mg -= 12;
            eg -= 2;
        }

        // 7. Candidate: open, not passed, and helpers beside it match the sentries
        if (open && !passed) {
            const int sentries = bitCount8(uint8_t(files.on(enemy, file - 1) & ahead)) +
                                 bitCount8(uint8_t(files.on(enemy, file + 1) & ahead));
            const int helpers = pawnsBeside(at, side);
            // Only the pawns directly beside count as helpers; a pawn diagonally
            // behind that could step up beside it does not.
            if (helpers >= sentries) {
                mg += CandidateMg[rr];
                eg += CandidateEg[rr];
            }
        }
    }
    info.noPawnFiles = noPawn;
}

// Shelter of the side's pawns and their storm against the other side, per king zone.
template <int side>
void shelterAndStorm(const Board& b, int (&shelter)[2][3], int (&storm)[2][3]) {
    for (int i = colourBit(side) | slotBase[Pawn]; b.pieceSquares[i] != EndOfList; ++i) {
        const int p = b.pieceSquares[i];
        if (p & 0x88) continue;
        const int row = relativeRow(side, p), file = fileOf(p);
        for (int z = 0; z < 3; ++z) {
            shelter[side][z] += Shelter[z][row][file];
            storm[side ^ 1][z] += stormOf<side>(b, p, z);  // stored with the defending side
        }
    }
}

}  // namespace

void pawnStructure(const Board& b, int side, PawnSideInfo& info, int& mg, int& eg) {
    const PawnFiles files(b);
    if (side == White)
        sideStructure<White>(b, files, info, mg, eg);
    else
        sideStructure<Black>(b, files, info, mg, eg);
}

void computePawnEntry(Evaluator& e, PawnEntry& entry) {
    const Board& b = e.board;
    int mgW, egW, mgB, egB;
    const PawnFiles files(b);
    sideStructure<White>(b, files, entry.side[White], mgW, egW);
    sideStructure<Black>(b, files, entry.side[Black], mgB, egB);
    entry.mg = int16_t(mgW - mgB);
    entry.eg = int16_t(egW - egB);

    int shelter[2][3] = {}, storm[2][3] = {};
    shelterAndStorm<White>(b, shelter, storm);
    shelterAndStorm<Black>(b, shelter, storm);
    for (int side = 0; side < 2; ++side)
        for (int z = 0; z < 3; ++z) {
            entry.side[side].shelter[z] = int8_t(shelter[side][z]);
            entry.side[side].storm[z] = int8_t(storm[side][z]);
        }
}

void makePawnEntryCurrent(Evaluator& e) { currentEntry(e); }

int passedPawnTerm(Evaluator& e, int side) {
    const Board& b = e.board;
    const PawnSideInfo& info = e.pawnEntry->side[side];
    const int fwd = forward(side), enemy = side ^ 1;
    const int own = b.kingSquare(side), their = b.kingSquare(enemy);
    int v = 0;
    for (int i = 0; i < info.passedCount; ++i) {
        const int p = info.passedSquares[i], q = p + fwd;
        const int rr = relativeRank(side, p);
        const int blocker = b.at(q);

        // 1-2. Free advance, or blocked
        if (blocker == 0) {
            if (rr < 7) {
                if (!exchangeLoses(b, side, makeMove(p, q))) v += PassedFree[rr];
            } else {
                const uint32_t theirMaterial = b.material[enemy];
                const int bonus = promotionBonus(theirMaterial);
                if (!exchangeLoses(b, side, makeMove(p, q, 0, promotionFlag(Queen)))) {
                    v += bonus;
                } else if (pieceCount(theirMaterial) == 1 && rankOf(own) != rankOf(q) && distance(p, their) > 2) {
                    // The king two files beside the pawn counts only with Black to
                    // move, for either side's pawn (not mirrored for White).
                    const bool beside = rankOf(own) == rankOf(p) && (own == p - 2 || own == p + 2);
                    if (distance(p, own) == 1 || (e.blackToMoveKingRule && b.sideToMove == Black && beside))
                        v += bonus;
                }
            }
        } else {
            v += PassedBlocked[rr];
            const int type = typeOfCell(blocker);
            if (isPieceOf(blocker, enemy) && (type == Knight || type == Bishop)) v += PassedBlocked[rr];
        }

        // 3. King distances to the square ahead
        v += (distance(their, q) - 2) * PassedEnemyKing[rr] + (2 - distance(own, q)) * PassedOwnKing[rr];

        // 4. A rook or queen behind the pawn
        int sq = p - fwd;
        while (b.at(sq) == 0) sq -= fwd;
        v += ownOrEnemyRookOrQueen(b.at(sq), side) * RookBehindPassed[rr];
    }
    return v;
}

int probePawns(Evaluator& e) {
    const PawnEntry& entry = currentEntry(e);
    const Board& b = e.board;
    int phase = materialPoints(b.material[White]) + materialPoints(b.material[Black]);
    if (phase > 64) phase = 64;
    // Without passed pawns the passed-pawn terms are 0 and the blend is of the
    // stored pair alone.
    if ((entry.side[White].passedCount | entry.side[Black].passedCount) == 0)
        return (entry.mg * phase + entry.eg * (64 - phase)) / 64;
    const int pw = passedPawnTerm(e, White), pb = passedPawnTerm(e, Black);
    return ((pw / 2 + entry.mg - pb / 2) * phase + (pw + entry.eg - pb) * (64 - phase)) / 64;
}
