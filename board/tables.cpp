#include "board/tables.h"

#include <initializer_list>

namespace {

constexpr uint64_t splitmix64(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Decomposes a 0x88 difference into file and rank differences.
constexpr bool splitDiff(int d, int& df, int& dr) {
    // The file part spans 15 values and a rank step is 16, so at most one pair fits: 31 splits
    // into df = -1, dr = 2, while 8 fits none and gives false.
    for (int r = -7; r <= 7; ++r)
        for (int f = -7; f <= 7; ++f)
            if (r * 16 + f == d) {
                df = f;
                dr = r;
                return true;
            }
    return false;
}

constexpr int absInt(int v) { return v < 0 ? -v : v; }

// Squares (relative to a piece) where the piece's lines cross the king's lines
// of the same kind, excluding points on a line shared by piece and king.
// Written in ascending order of displacement; at most two exist.
constexpr void lineCrossings(int d, bool diagonal, int8_t out0[256], int8_t out1[256]) {
    int df = 0, dr = 0;
    if (!splitDiff(d, df, dr)) return;
    auto onLine = [&](int x, int y) { return diagonal ? (absInt(x) == absInt(y) && x != 0) : ((x == 0) != (y == 0)); };
    if (onLine(df, dr)) return;  // the piece already bears on the king's square
    int found[4] = {0, 0, 0, 0};
    // With d = 2 (same rank, two files apart) the diagonals cross at -15 and 17, which go to out0
    // and out1. When files plus ranks apart is odd there is no diagonal crossing, and both entries
    // keep 0.
    int n = 0;
    for (int y = -10; y <= 10; ++y)
        for (int x = -7; x <= 7; ++x) {
            if ((x == 0 && y == 0) || (x == df && y == dr)) continue;
            if (!onLine(x, y) || !onLine(df - x, dr - y)) continue;
            if (n < 4) found[n] = y * 16 + x;
            ++n;
        }
    if (n < 1 || n > 2) return;
    int a = found[0], b = n == 2 ? found[1] : 0;
    if (n == 2 && b < a) {
        int t = a;
        a = b;
        b = t;
    }
    out0[d + 128] = int8_t(a);
    out1[d + 128] = int8_t(b);
}

constexpr BoardTables buildTables() {
    BoardTables t{};
    uint64_t seed = 0x746F7276616E3035ull;  // fixed forever: book files store keys made from this table
    for (auto& z : t.zobrist) z = splitmix64(seed);

    for (int s = 0; s < 16; ++s) {
        uint64_t k = 0;
        for (int i = 0; i < 4; ++i)
            if (s & (1 << i)) k ^= t.zobrist[8 + i];
        t.castleKeys[s] = k;
    }

    for (int step : bishopSteps)
        for (int k = 1; k <= 7; ++k) {
            t.deltaStep[k * step + 128] = int8_t(step);
            t.attackFlags[k * step + 128] |= KindDiagonal;
        }
    for (int step : rookSteps)
        for (int k = 1; k <= 7; ++k) {
            t.deltaStep[k * step + 128] = int8_t(step);
            t.attackFlags[k * step + 128] |= KindOrthogonal;
        }
    for (int step : kingSteps) t.attackFlags[step + 128] |= KindKing;
    for (int jump : knightJumps) {
        t.attackFlags[jump + 128] |= KindKnight;
        t.deltaStep[jump + 128] = int8_t(jump);
    }
    t.attackFlags[15 + 128] |= KindWhitePawn;
    t.attackFlags[17 + 128] |= KindWhitePawn;
    t.attackFlags[-15 + 128] |= KindBlackPawn;
    t.attackFlags[-17 + 128] |= KindBlackPawn;

    // Differences beyond a real square's (list bytes past 0x77) stay 0.
    for (int d = -119; d <= 119; ++d) t.attackFlagsFrom[d + 127] = t.attackFlags[-d + 128];

    constexpr uint32_t words[8] = {0, 0x100, 0x10001003, 0, 0, 0x10010003, 0x10100005, 0x1100000A};
    constexpr uint8_t points[8] = {0, 1, 3, 0, 0, 3, 5, 10};
    constexpr uint8_t kinds[8] = {0, 0, KindKnight, KindKing, 0, KindDiagonal, KindOrthogonal, KindLines};
    for (int type : {Pawn, Knight, King, Bishop, Rook, Queen}) {
        for (int slot = slotBase[type]; slot < slotBase[type] + slotCapacity[type]; ++slot) {
            t.materialWord[slot] = words[type];
            t.piecePoints[slot] = points[type];
            t.slotType[slot] = uint8_t(type);
            for (int c = 0; c < 2; ++c) {
                int index = colourBit(c) | slot;
                uint8_t kind = type == Pawn ? uint8_t(KindWhitePawn << c) : kinds[type];
                t.kindFlags[index] = uint8_t(kind | colourBit(c));
                t.keyCode[index] = uint16_t(type * 128 + c * 8);
            }
        }
    }
    t.kindFlags[OffBoard] = OffBoard;

    for (int d = -119; d <= 119; ++d) {
        // Knights: jumps j after which the knight attacks the king (d - j is a jump).
        int first = 0, second = 0, n = 0;
        for (int j : knightJumps) {
            bool hit = false;
            for (int k : knightJumps) hit = hit || (d - j == k);
            if (!hit) continue;
            if (n == 0) second = j;
            first = j;  // the later one in the jump list
            ++n;
        }
        if (n == 1) {
            t.knightCheckSquares[0][d + 128] = int8_t(first);
        } else if (n == 2) {
            t.knightCheckSquares[0][d + 128] = int8_t(first);
            t.knightCheckSquares[1][d + 128] = int8_t(second);
        }
        lineCrossings(d, true, t.bishopCheckSquares[0], t.bishopCheckSquares[1]);
        lineCrossings(d, false, t.rookCheckSquares[0], t.rookCheckSquares[1]);

        constexpr uint8_t zoneKinds[5] = {KindKnight, KindDiagonal, KindOrthogonal, KindLines, KindKing};
        for (int z = 0; z < 5; ++z)
            for (int k = 0; k < KingZoneSize; ++k) {
                int toTarget = d + kingZoneSteps[k];  // from the piece to the zone square
                if (toTarget >= -119 && toTarget <= 119 && (t.attackFlags[toTarget + 128] & zoneKinds[z]))
                    t.kingZoneReach[z][d + 128] = uint16_t(t.kingZoneReach[z][d + 128] | 1u << k);
            }
    }
    return t;
}

}  // namespace

constinit const BoardTables boardTables = buildTables();

void initBoardTables() {}
