/*
 * Numbers the positions of the stored materials, two kings with one to three other men, and
 * generates the moves that join them. A catalogue built on first use holds the materials, their
 * sizes and the lookup arrays. locate() turns a position into a table and index by folding
 * symmetric placements together, and decode() reads an index back into such a position.
 * visitSuccessors() hands legal moves to a callback, and successors() collects them in an array.
 * The loaders return a file's data only once header, length and checksum agree. White's king must
 * be man 0 and Black's king man 1.
 */
#include "egbb/lib/bitbase.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/fsys.h"

namespace bitbase {

namespace {

constexpr int fileOf(int sq) { return sq & 7; }
constexpr int rowOf(int sq) { return sq >> 3; }
constexpr int absolute(int x) { return x < 0 ? -x : x; }
// Counts king steps, the larger of the file and row differences: a1 to c2 is 2. The same square
// gives 0.
constexpr int distance(int a, int b) {
    int df = absolute(fileOf(a) - fileOf(b)), dr = absolute(rowOf(a) - rowOf(b));
    return df > dr ? df : dr;
}

// Colex rank of sorted distinct places a < b < c: C(c, 3) + C(b, 2) + a,
// the same whatever the number of places.
struct Binomials {
    // Row n holds C(n, k) for k up to 3. Row 64 is needed for the size of a group, c[64][men];
    // ranks of places use rows up to 63.
    uint32_t c[65][4] = {};
    constexpr Binomials() {
        for (int n = 0; n <= 64; ++n) {
            c[n][0] = 1;
            for (int k = 1; k <= 3; ++k) c[n][k] = n == 0 ? 0 : c[n - 1][k - 1] + c[n - 1][k];
        }
    }
};
constexpr Binomials Choose;

// A table's id is its place in the order of the add() calls, so reordering the loops below
// renumbers the tables.
struct Catalogue {
    TableInfo tables[MaxTables];
    int count = 0, small = 0;
    // Indexed by three sorted codes, 0 standing for no man; -1 marks a material that has no table
    // under those codes.
    int byCodes[13][13][13];
    int triangle[64];     // White king square -> triangle number, or -1
    int triangleSquare[10];
    // The five base-3 digits of each byte value below 243, which is 3 to the fifth.
    uint8_t digits[243][5];
    uint8_t pairs[2016][2];     // places of each rank of two men
    uint8_t triples[41664][3];  // and of three

    Catalogue() {
        for (auto& plane : byCodes)
            for (auto& row : plane)
                for (int& v : row) v = -1;
        for (int x = QueenKind; x <= PawnKind; ++x) add(codeOf(0, x), 0, 0);
        for (int x = QueenKind; x <= PawnKind; ++x)
            for (int y = x; y <= PawnKind; ++y) add(codeOf(0, x), codeOf(0, y), 0);
        // Since y starts at x, KQKR is stored and KRKQ is not. locate() reaches the latter by
        // exchanging the colours.
        for (int x = QueenKind; x <= PawnKind; ++x)
            for (int y = x; y <= PawnKind; ++y) add(codeOf(0, x), codeOf(1, y), 0);
        // 5 + 15 + 15 = 35 tables so far, so ids 0 to 34 are the three- and four-men ones and
        // later ids have five men.
        small = count;
        for (int x = QueenKind; x <= PawnKind; ++x)
            for (int y = x; y <= PawnKind; ++y)
                for (int z = y; z <= PawnKind; ++z) add(codeOf(0, x), codeOf(0, y), codeOf(0, z));
        // Here z runs over all kinds, because two men against one never turn into another entry of
        // this loop when colours are exchanged. One man against two is found through that
        // exchange.
        for (int x = QueenKind; x <= PawnKind; ++x)
            for (int y = x; y <= PawnKind; ++y)
                for (int z = QueenKind; z <= PawnKind; ++z) add(codeOf(0, x), codeOf(0, y), codeOf(1, z));
        int n = 0;
        for (int sq = 0; sq < 64; ++sq) {
            triangle[sq] = -1;
            // Keeps a1, b1, c1, d1, b2, c2, d2, c3, d3 and d4, numbered 0 to 9 in that order.
            // Mirrorings bring a king on any square to one of them.
            if (fileOf(sq) <= 3 && rowOf(sq) <= fileOf(sq)) {
                triangleSquare[n] = sq;
                triangle[sq] = n++;
            }
        }
        // The lowest digit comes first: byte 5 unpacks to 2, 1, 0, 0, 0.
        for (int b = 0; b < 243; ++b)
            for (int i = 0, v = b; i < 5; ++i, v /= 3) digits[b][i] = uint8_t(v % 3);
        for (int y = 1; y < 64; ++y)
            for (int x = 0; x < y; ++x) {
                // Places 3 and 5 have rank C(5, 2) + 3 = 13; a third place 7 makes it C(7, 3) + 13
                // = 48. These arrays undo in decode() the ranks that locate() computes.
                uint32_t r = Choose.c[y][2] + uint32_t(x);
                pairs[r][0] = uint8_t(x), pairs[r][1] = uint8_t(y);
                for (int z = y + 1; z < 64; ++z) {
                    uint32_t t = Choose.c[z][3] + r;
                    triples[t][0] = uint8_t(x), triples[t][1] = uint8_t(y), triples[t][2] = uint8_t(z);
                }
            }
    }

    // The codes must be in ascending order with zeros last, as sortedOthers() delivers them, or
    // lookups in byCodes miss the table.
    void add(int c1, int c2, int c3) {
        TableInfo& t = tables[count];
        static const char letters[] = "?KQRBNP";
        const int codes[3] = {c1, c2, c3};
        int len = 0;
        // White's men follow the first K and Black's the second: codes 2, 3 and 12 give KQRKP.
        t.name[len++] = 'K';
        for (int c : codes)
            if (c && colourOfCode(c) == 0) t.name[len++] = letters[kindOfCode(c)];
        t.name[len++] = 'K';
        for (int c : codes)
            if (c && colourOfCode(c) == 1) t.name[len++] = letters[kindOfCode(c)];
        while (len < 8) t.name[len++] = 0;
        t.others = c3 ? 3 : c2 ? 2 : 1;
        t.pawns = false;
        for (int i = 0; i < t.others; ++i) {
            t.codes[i] = uint8_t(codes[i]);
            t.pawns |= kindOfCode(codes[i]) == PawnKind;
        }
        // The kings' share of the index: 32 or 10 squares for White's king times 64 for Black's.
        // Overlapping men and other illegal placements have indices too, so a decoded position
        // still needs isLegal().
        t.perSide = (t.pawns ? 32 : 10) * 64;
        // Three and four men index each man alone; five men share the index
        // of identical men.
        t.groups = 0;
        for (int i = 0; i < t.others;) {
            // Identical men are neighbours because the codes are sorted. KPPKP, with codes 6, 6,
            // 12, splits into a group of two and a group of one.
            int men = 1;
            while (t.others == 3 && i + men < t.others && t.codes[i + men] == t.codes[i]) ++men;
            const int places = kindOfCode(t.codes[i]) == PawnKind ? 48 : 64;
            t.groupMen[t.groups] = uint8_t(men);
            // The number of ways to place the group. For KPPKP that is C(48, 2) = 1128 and 48, so
            // perSide becomes 2048 * 1128 * 48 = 110886912.
            t.groupPlaces[t.groups] = Choose.c[places][men];
            t.perSide *= t.groupPlaces[t.groups];
            ++t.groups;
            i += men;
        }
        // Every material of three and four men with won positions has
        // distances: without them a win/draw/loss value alone does not show
        // which moves make progress. A lone minor piece wins nothing. Five
        // men keep values only.
        const int k1 = kindOfCode(c1);
        // Among the three- and four-men tables this leaves out just KBK and KNK.
        t.distances = t.others < 3 && (c2 || (k1 != KnightKind && k1 != BishopKind));
        byCodes[c1][c2][c3] = count++;
    }
};

// A function-local static: the first call builds the arrays, and C++ makes other threads wait
// until they are complete.
const Catalogue& catalogue() {
    static const Catalogue c;
    return c;
}

// The other men of p sorted by code (White first, each colour by kind).
int sortedOthers(const Position& p, int codes[3], int squares[3]) {
    int n = p.count - 2;
    codes[0] = codes[1] = codes[2] = 0;
    squares[0] = squares[1] = squares[2] = 0;
    for (int i = 0; i < n; ++i) {
        int c = p.code[2 + i], s = p.square[2 + i], j = i;
        // Insertion sort carrying the squares along. The strict comparison keeps identical men in
        // their given order, so in a four-men table such as KRRK exchanging the two rooks gives a
        // different index.
        for (; j > 0 && codes[j - 1] > c; --j) codes[j] = codes[j - 1], squares[j] = squares[j - 1];
        codes[j] = c, squares[j] = s;
    }
    return n;
}

// Mirrors in the a1-h8 diagonal: b3 (17) becomes c2 (10).
constexpr int transpose(int sq) { return fileOf(sq) * 8 + rowOf(sq); }

uint64_t occupancy(const Position& p) {
    uint64_t occ = 0;
    for (int i = 0; i < p.count; ++i) occ |= uint64_t(1) << p.square[i];
    return occ;
}

int manAt(const Position& p, int sq) {
    for (int i = 0; i < p.count; ++i)
        if (p.square[i] == sq) return i;
    return -1;
}

constexpr int KnightSteps[8][2] = {{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};
// The order matters: odd entries are the diagonals, which visitSuccessors() relies on to pick the
// lines of bishops and rooks.
constexpr int KingSteps[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};

// Whether a slider on from reaches to along a clear line.
bool clearLine(uint64_t occ, int from, int to, bool straight, bool diagonal) {
    int df = fileOf(to) - fileOf(from), dr = rowOf(to) - rowOf(from);
    bool isStraight = df == 0 || dr == 0;
    bool isDiagonal = absolute(df) == absolute(dr);
    // Equal squares must be refused here, since a zero difference would otherwise pass as both a
    // straight and a diagonal line.
    if (from == to || !((straight && isStraight) || (diagonal && isDiagonal))) return false;
    int sf = (df > 0) - (df < 0), sr = (dr > 0) - (dr < 0);
    int step = sf + 8 * sr;
    // Looks only at squares strictly between the ends, so a man standing on the target does not
    // block. From a1 to d4 the step is 9 and squares 9 and 18 are tested.
    for (int sq = from + step; sq != to; sq += step)
        if (occ >> sq & 1) return false;
    return true;
}

}  // namespace

int tableCount() { return catalogue().count; }
int smallTableCount() { return catalogue().small; }
const TableInfo& table(int id) { return catalogue().tables[id]; }

// Finds names in their stored order only: KRKQ gives -1 although its positions live in KQKR.
int tableNamed(const char* name) {
    for (int id = 0; id < tableCount(); ++id)
        if (strncmp(table(id).name, name, sizeof table(id).name) == 0 && strlen(name) < sizeof table(id).name)
            return id;
    return -1;
}

// Takes the codes as they come, without sorting or exchanging colours; out-of-range codes give -1
// instead of reading past the array.
int findTable(int code1, int code2, int code3) {
    if (code1 < 0 || code1 > 12 || code2 < 0 || code2 > 12 || code3 < 0 || code3 > 12) return -1;
    return catalogue().byCodes[code1][code2][code3];
}

namespace {

// The table of a material given as codes (any order, either colour), or -1.
int tableOfCodes(const int* codes, int n) {
    // Any placement will do, as only the table is wanted. Squares from 8 up are distinct and valid
    // for pawns, so locate() does not refuse the position for its squares.
    Position p;
    p.count = 2 + n;
    for (int i = 0; i < n; ++i) p.code[2 + i] = uint8_t(codes[i]), p.square[2 + i] = uint8_t(8 + i);
    p.square[1] = 63;
    return locate(p).table;
}

}  // namespace

// Lists the tables that one move leads to, without duplicates and without id itself. For KPK these
// are KQK, KRK, KBK and KNK.
int successorTables(int id, int out[MaxTables]) {
    const TableInfo& t = table(id);
    int n = 0;
    auto note = [&](const int* codes, int count) {
        // No men left means bare kings, which have no table.
        int to = count ? tableOfCodes(codes, count) : -1;
        if (to < 0 || to == id) return;
        for (int i = 0; i < n; ++i)
            if (out[i] == to) return;
        out[n++] = to;
    };
    for (int i = 0; i < t.others; ++i) {
        int rest[3], k = 0;
        for (int j = 0; j < t.others; ++j)
            if (j != i) rest[k++] = t.codes[j];
        note(rest, k);  // man i captured
        if (kindOfCode(t.codes[i]) != PawnKind) continue;
        const int colour = colourOfCode(t.codes[i]);
        for (int kind = QueenKind; kind <= KnightKind; ++kind) {
            int promoted[3];
            for (int j = 0; j < t.others; ++j) promoted[j] = j == i ? codeOf(colour, kind) : t.codes[j];
            note(promoted, t.others);  // pawn i promoted
            // Such a move changes two men at once. In KRKP, Black's pawn taking the rook as it
            // becomes a queen leads to KQK, found with the colours exchanged.
            for (int v = 0; v < t.others; ++v) {  // promoted while capturing man v
                if (v == i || colourOfCode(t.codes[v]) == colour) continue;
                int left[3], m = 0;
                for (int j = 0; j < t.others; ++j)
                    if (j != v) left[m++] = promoted[j];
                note(left, m);
            }
        }
    }
    return n;
}

// Gives table -1 for bare kings, an unknown material, a pawn on the first or last row, or
// identical men of one group on the same square. Other illegal placements are not detected here.
Slot locate(const Position& p) {
    const Catalogue& cat = catalogue();
    int codes[3], squares[3];
    const int others = sortedOthers(p, codes, squares);
    int side = p.side, wk = p.square[0], bk = p.square[1];
    if (p.count == 2) return {-1, 0};
    int id = findTable(codes[0], codes[1], codes[2]);
    // Not stored this way round, so exchange the colours. Pawns move the other way for the other
    // colour, hence the board is turned top to bottom (^ 56) and the side to move changes too.
    if (id < 0) {
        Position swapped;
        swapped.side = side ^ 1;
        swapped.count = p.count;
        swapped.square[0] = uint8_t(bk ^ 56);
        swapped.square[1] = uint8_t(wk ^ 56);
        for (int i = 2; i < p.count; ++i) {
            int c = p.code[i];
            swapped.code[i] = uint8_t(c > 6 ? c - 6 : c + 6);
            swapped.square[i] = uint8_t(p.square[i] ^ 56);
        }
        sortedOthers(swapped, codes, squares);
        id = findTable(codes[0], codes[1], codes[2]);
        if (id < 0) return {-1, 0};
        side = swapped.side, wk = swapped.square[0], bk = swapped.square[1];
    }
    const TableInfo& t = cat.tables[id];
    int flip = 0;
    // The mirrorings are collected in one mask that must be applied to all men alike. Pawns rule
    // out the top-to-bottom one and the diagonal one, because their direction counts.
    if (fileOf(wk) > 3) flip ^= 7;
    if (!t.pawns && rowOf(wk) > 3) flip ^= 56;
    wk ^= flip, bk ^= flip;
    for (int i = 0; i < others; ++i) squares[i] ^= flip;
    int king;
    if (t.pawns) {
        king = rowOf(wk) * 4 + fileOf(wk);
    } else {
        // Only a king above the diagonal is reflected. With the king on the diagonal the two
        // mirror images keep separate indices.
        if (rowOf(wk) > fileOf(wk)) {
            wk = transpose(wk), bk = transpose(bk);
            for (int i = 0; i < others; ++i) squares[i] = transpose(squares[i]);
        }
        king = cat.triangle[wk];
    }
    uint64_t index = uint64_t(king) * 64 + uint64_t(bk);
    // A mixed-radix number: each group multiplies the index by its number of placements and adds
    // its rank. decode() must take the groups off in reverse order.
    for (int g = 0, i = 0; g < t.groups; i += t.groupMen[g], ++g) {
        int place[3];
        for (int j = 0; j < t.groupMen[g]; ++j) {
            int sq = squares[i + j];
            if (kindOfCode(t.codes[i]) == PawnKind) {
                if (sq < 8 || sq > 55) return {-1, 0};
                sq -= 8;
            }
            int k = j;
            // The places are sorted after the mirroring, since a flip can reverse their order and
            // the rank needs them ascending.
            for (; k > 0 && place[k - 1] > sq; --k) place[k] = place[k - 1];
            place[k] = sq;
        }
        uint32_t rank = uint32_t(place[0]);
        if (t.groupMen[g] >= 2) {
            if (place[1] == place[0]) return {-1, 0};
            rank += Choose.c[place[1]][2];
        }
        if (t.groupMen[g] == 3) {
            if (place[2] == place[1]) return {-1, 0};
            rank += Choose.c[place[2]][3];
        }
        index = index * t.groupPlaces[g] + rank;
    }
    // White king h8, Black king f6, White queen g5: the flip by 63 gives squares 0, 18 and 25, so
    // the index is (0 * 64 + 18) * 64 + 25 = 1177. With Black to move, KQK's perSide of 40960 is
    // added.
    return {id, uint64_t(side) * t.perSide + index};
}

// Expects a valid id and an index below positions(). The result has White's king in its folded
// region and may be illegal.
Position decode(int id, uint64_t index) {
    const Catalogue& cat = catalogue();
    const TableInfo& t = cat.tables[id];
    Position p;
    p.side = int(index / t.perSide);
    index %= t.perSide;
    p.count = 2 + t.others;
    int i = t.others;
    // Takes the last group off first. Index 1177 of KQK gives 1177 % 64 = 25 for the queen, then
    // 18 for Black's king and 0 for White's.
    for (int g = t.groups - 1; g >= 0; --g) {
        const uint32_t rank = uint32_t(index % t.groupPlaces[g]);
        index /= t.groupPlaces[g];
        const int men = t.groupMen[g];
        i -= men;
        // A single man's rank is its place; larger groups look their places up.
        const uint8_t* place = men == 1 ? nullptr : men == 2 ? cat.pairs[rank] : cat.triples[rank];
        for (int j = 0; j < men; ++j) {
            int sq = place ? place[j] : int(rank);
            p.code[2 + i + j] = t.codes[i + j];
            p.square[2 + i + j] = uint8_t(kindOfCode(t.codes[i]) == PawnKind ? sq + 8 : sq);
        }
    }
    p.square[1] = uint8_t(index % 64);
    index /= 64;
    int king = int(index);
    p.square[0] = uint8_t(t.pawns ? (king / 4) * 8 + king % 4 : cat.triangleSquare[king]);
    p.code[0] = codeOf(0, KingKind);
    p.code[1] = codeOf(1, KingKind);
    return p;
}

// Whether a man of byColour could capture on square, whatever stands there. Pins do not matter: a
// man that may not move still gives check.
bool isAttacked(const Position& p, int square, int byColour) {
    uint64_t occ = occupancy(p);
    for (int i = 0; i < p.count; ++i) {
        int code = p.code[i];
        if (colourOfCode(code) != byColour) continue;
        int from = p.square[i];
        if (from == square) continue;
        int df = fileOf(square) - fileOf(from), dr = rowOf(square) - rowOf(from);
        switch (kindOfCode(code)) {
        case KingKind:
            if (distance(from, square) == 1) return true;
            break;
        case KnightKind:
            if ((absolute(df) == 1 && absolute(dr) == 2) || (absolute(df) == 2 && absolute(dr) == 1)) return true;
            break;
        case PawnKind:
            // Pawns attack one row forward for their colour, and only on the neighbouring files.
            if (absolute(df) == 1 && dr == (byColour == 0 ? 1 : -1)) return true;
            break;
        case BishopKind:
            if (clearLine(occ, from, square, false, true)) return true;
            break;
        case RookKind:
            if (clearLine(occ, from, square, true, false)) return true;
            break;
        case QueenKind:
            if (clearLine(occ, from, square, true, true)) return true;
            break;
        }
    }
    return false;
}

bool inCheck(const Position& p) { return isAttacked(p, p.square[p.side], p.side ^ 1); }

// Checks distinct squares, pawn rows, kings apart, and that the side which has just moved did not
// leave its king attacked. It does not ask whether the position can arise in a game.
bool isLegal(const Position& p) {
    uint64_t occ = 0;
    for (int i = 0; i < p.count; ++i) {
        uint64_t bit = uint64_t(1) << p.square[i];
        if (occ & bit) return false;
        occ |= bit;
        if (kindOfCode(p.code[i]) == PawnKind && (p.square[i] < 8 || p.square[i] > 55)) return false;
    }
    if (distance(p.square[0], p.square[1]) < 2) return false;
    return !isAttacked(p, p.square[p.side ^ 1], p.side);
}

namespace {

// Hands the move of man i to square to (capturing whatever stands there)
// with the given new code to visit, when it does not leave the own king in
// check. False once visit asked to stop.
struct Visitor {
    SuccessorVisit visit;
    void* context;
    bool stopped = false;
};

void addMove(const Position& p, int i, int to, int newCode, bool doubleStep, Visitor& v) {
    if (v.stopped) return;
    Successor s;
    s.after = p;
    Position& a = s.after;
    int victim = manAt(p, to);
    a.square[i] = uint8_t(to);
    a.code[i] = uint8_t(newCode);
    // The last man fills the victim's slot. The mover's new square and code are written first, so
    // they travel along when the mover is itself the last man. Kings are never victims, so slots 0
    // and 1 stay theirs.
    if (victim >= 0) {
        int last = a.count - 1;
        a.code[victim] = a.code[last];
        a.square[victim] = a.square[last];
        --a.count;
    }
    a.side = p.side ^ 1;
    // Tested with the move made, so a king stepping back along a slider's line is still found
    // attacked, and pinned men are handled without special code.
    if (isAttacked(a, a.square[p.side], a.side)) return;
    s.materialChanged = victim >= 0 || newCode != p.code[i];
    s.doubleStep = doubleStep;
    // The square jumped over, for enPassantReplies(): e2 (12) to e4 (28) gives 20.
    s.passedSquare = doubleStep ? (p.square[i] + to) / 2 : -1;
    if (!v.visit(s, v.context)) v.stopped = true;
}

}  // namespace

// Returns the number of moves written. The array has no bound check here, so it must have room for
// all of them; callers use MaxSuccessors.
int successors(const Position& p, Successor* out) {
    struct Into {
        Successor* out;
        int n;
    } into{out, 0};
    visitSuccessors(
        p,
        [](const Successor& s, void* c) {
            Into& i = *static_cast<Into*>(c);
            i.out[i.n++] = s;
            return true;
        },
        &into);
    return into.n;
}

// Returns false when visit asked to stop, true when all moves were handed out. Castling and en
// passant captures are not among them; the latter come from enPassantReplies().
bool visitSuccessors(const Position& p, SuccessorVisit visit, void* context) {
    Visitor v{visit, context};
    const int us = p.side;
    uint64_t occ = occupancy(p);
    uint64_t own = 0;
    for (int i = 0; i < p.count; ++i)
        if (colourOfCode(p.code[i]) == us) own |= uint64_t(1) << p.square[i];
    auto enemyKingOn = [&](int sq) { return p.square[us ^ 1] == sq; };
    for (int i = 0; i < p.count; ++i) {
        int code = p.code[i];
        if (colourOfCode(code) != us) continue;
        int from = p.square[i], f = fileOf(from), r = rowOf(from);
        int kind = kindOfCode(code);
        auto tryStep = [&](int tf, int tr) {
            if (tf < 0 || tf > 7 || tr < 0 || tr > 7) return;
            int to = tr * 8 + tf;
            if ((own >> to & 1) || enemyKingOn(to)) return;
            addMove(p, i, to, code, false, v);
        };
        switch (kind) {
        case KingKind:
            for (auto& st : KingSteps) tryStep(f + st[0], r + st[1]);
            break;
        case KnightKind:
            for (auto& st : KnightSteps) tryStep(f + st[0], r + st[1]);
            break;
        case BishopKind:
        case RookKind:
        case QueenKind:
            for (int d = 0; d < 8; ++d) {
                bool diagonal = d & 1;
                if ((kind == BishopKind && !diagonal) || (kind == RookKind && diagonal)) continue;
                int tf = f + KingSteps[d][0], tr = r + KingSteps[d][1];
                while (tf >= 0 && tf <= 7 && tr >= 0 && tr <= 7) {
                    int to = tr * 8 + tf;
                    // A king is never captured: the line ends before it, as it does before an own
                    // man.
                    if (own >> to & 1 || enemyKingOn(to)) break;
                    addMove(p, i, to, code, false, v);
                    // A capture ends the line, but only after the move has been handed out.
                    if (occ >> to & 1) break;
                    tf += KingSteps[d][0], tr += KingSteps[d][1];
                }
            }
            break;
        case PawnKind: {
            int dir = us == 0 ? 1 : -1;
            int tr = r + dir;
            // A pawn already on its last row has no moves; without this test the squares ahead
            // would lie off the board.
            if (tr < 0 || tr > 7) break;
            bool promotes = tr == (us == 0 ? 7 : 0);
            auto pawnTo = [&](int to) {
                if (!promotes) {
                    addMove(p, i, to, code, false, v);
                    return;
                }
                for (int k = QueenKind; k <= KnightKind; ++k) addMove(p, i, to, codeOf(us, k), false, v);
            };
            int ahead = tr * 8 + f;
            if (!(occ >> ahead & 1)) {
                pawnTo(ahead);
                int start = us == 0 ? 1 : 6;
                int two = ahead + 8 * dir;
                // Nested in the test of the square ahead, so both squares must be empty. The start
                // row also keeps two on the board.
                if (r == start && !(occ >> two & 1)) addMove(p, i, two, code, true, v);
            }
            for (int df : {-1, 1}) {
                int tf = f + df;
                if (tf < 0 || tf > 7) continue;
                int to = tr * 8 + tf;
                if ((occ >> to & 1) && !(own >> to & 1) && !enemyKingOn(to)) pawnTo(to);
            }
            break;
        }
        }
        if (v.stopped) return false;
    }
    return true;
}

// p is the position after the double step, with the capturer to move, and passedSquare comes from
// that Successor. A negative one yields no replies. Two results suffice, as only the two
// neighbouring files can hold a capturer.
int enPassantReplies(const Position& p, int passedSquare, Position out[2]) {
    if (passedSquare < 0) return 0;
    const int us = p.side;  // the capturer
    // The pawn to remove stands beyond the passed square as the capturer looks at it: after e2-e4
    // Black finds it on 20 + 8 = 28.
    int stepped = us == 0 ? passedSquare - 8 : passedSquare + 8;
    int victim = manAt(p, stepped);
    if (victim < 0 || kindOfCode(p.code[victim]) != PawnKind) return 0;
    int n = 0;
    for (int i = 0; i < p.count; ++i) {
        if (p.code[i] != codeOf(us, PawnKind)) continue;
        int from = p.square[i];
        if (rowOf(from) != rowOf(stepped) || absolute(fileOf(from) - fileOf(stepped)) != 1) continue;
        Position a = p;
        a.square[i] = uint8_t(passedSquare);
        int last = a.count - 1;
        a.code[victim] = a.code[last];
        a.square[victim] = a.square[last];
        --a.count;
        a.side = us ^ 1;
        // Two men leave the same row at once, which can open a line to the king, so the check is
        // made on the finished position.
        if (isAttacked(a, a.square[us], a.side)) continue;
        out[n++] = a;
    }
    return n;
}

// 64-bit FNV-1a: each byte is mixed in before the multiplication, so the order of the bytes counts
// too.
uint64_t checksum(const uint8_t* data, size_t size) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; ++i) {
        h ^= data[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

// Five values share a byte: value 12 is digit 2 of byte 2.
Value packedValue(const uint8_t* data, uint64_t i) {
    uint8_t byte = data[i / 5];
    // Five base-3 digits reach at most 242, so larger bytes hold no packing and must not index
    // digits.
    if (byte >= 243) return Draw;
    return Value(catalogue().digits[byte][i % 5]);
}

void tableFileName(char* out, size_t size, const char* dir, const char* name) {
    size_t len = strlen(dir);
    const char* sep = (len && dir[len - 1] == '/') ? "" : "/";
    snprintf(out, size, "%s%s%s.tvb", dir, sep, name);
}

void distanceFileName(char* out, size_t size, const char* dir, const char* name) {
    size_t len = strlen(dir);
    const char* sep = (len && dir[len - 1] == '/') ? "" : "/";
    snprintf(out, size, "%s%s%s.tvd", dir, sep, name);
}

namespace {

// Reads a file of header and bytes bytes of data; the data (malloc'ed) or
// null when it is missing, short, damaged or of another table. Anything but
// a regular file (a directory, a pipe, a device) is a missing table: opening
// it never blocks.
uint8_t* loadFile(const char* path, uint32_t magic, const TableInfo& t, size_t bytes) {
    FILE* f = openRegularFile(path);
    if (!f) return nullptr;
    FileHeader h;
    uint8_t* data = nullptr;
    // The name is compared as raw bytes, which relies on add() filling the rest of it with zeros.
    // The checks stop at the first failure, so no memory is taken for a file of another table.
    bool ok = fread(&h, sizeof h, 1, f) == 1 && h.magic == magic && h.version == FileVersion &&
              memcmp(h.name, t.name, sizeof h.name) == 0 && h.positions == t.positions();
    if (ok) {
        data = static_cast<uint8_t*>(malloc(bytes));
        if (!data) {
            fprintf(stderr, "egbb: malloc failed (%zu bytes for %s)\n", bytes, t.name);
            abort();
        }
        char extra;
        // Reading one more byte must fail, so a file that is too long is refused like a short one.
        ok = fread(data, 1, bytes, f) == bytes && fread(&extra, 1, 1, f) == 0 && checksum(data, bytes) == h.checksum;
    }
    fclose(f);
    if (!ok) {
        // data is still null when the header was refused, and free() accepts that.
        free(data);
        return nullptr;
    }
    return data;
}

}  // namespace

// The caller owns the returned memory and releases it with free(). The values stay packed, to be
// read with packedValue().
uint8_t* loadTable(const char* dir, int id) {
    const TableInfo& t = table(id);
    char path[4096];
    tableFileName(path, sizeof path, dir, t.name);
    return loadFile(path, FileMagic, t, packedBytes(t.positions()));
}

// Holds one byte per position, unpacked. Null means either that the material keeps no distances or
// that its file was not accepted.
uint8_t* loadDistances(const char* dir, int id) {
    const TableInfo& t = table(id);
    if (!t.distances) return nullptr;
    char path[4096];
    distanceFileName(path, sizeof path, dir, t.name);
    return loadFile(path, DistanceMagic, t, size_t(t.positions()));
}

}  // namespace bitbase
