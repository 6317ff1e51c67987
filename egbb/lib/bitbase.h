#pragma once
// The bitbases of the project's own library: win/draw/loss tables of every
// material of three, four and five men (kings included), shared by the
// library that answers probes and by the generator that computes them.
//
// Men use the library interface's codes: 6 * colour + kind, kind 1 king,
// 2 queen, 3 rook, 4 bishop, 5 knight, 6 pawn (White 1..6, Black 7..12);
// squares are 0..63 = file + 8 * row, a1 = 0.
//
// One table per material, named like "KQKR" (the White men after the first
// K, the Black men after the second). Only one colour of each material pair
// is stored: a position whose material is stored the other way round is
// probed with colours swapped (men mirrored top to bottom, the other side to
// move). Board symmetries shrink each table: without pawns the White king
// lies in the triangle a1-d1-d4, with pawns on files a to d.
//
// Index layout of a table: side to move, then the White king (triangle or
// half-board number), the Black king (64), then each other man in the
// table's order (64 squares, pawns 48: a2 = 0 ... h7 = 47). In five-men
// tables identical men form one group, indexed by the combination of their
// squares (two rooks: 64 * 63 / 2 places instead of 64 * 64).
//
// Stored values, one base-3 digit per position, five to a byte (the digit of
// position i is digit i % 5 of byte i / 5, least significant first):
// 0 draw (also every illegal position of three and four men; in five-men
// tables an illegal position has any value), 1 the side to move wins, 2 it
// loses.
//
// Every material with won positions (all but a lone knight or bishop) also
// has a distance table: one byte per position, the plies to mate or to the
// next capture or promotion with best play (the winner hurrying, the loser
// delaying; the capture or promotion counts as one ply, whatever follows),
// NoDistance for draws and illegal positions. An en-passant capture is a
// capture: after a double step the opponent's distance is that of its best
// choice between the capture and the position as stored.
#include <cstddef>
#include <cstdint>

namespace bitbase {

enum Kind : int { KingKind = 1, QueenKind = 2, RookKind = 3, BishopKind = 4, KnightKind = 5, PawnKind = 6 };

constexpr int codeOf(int colour, int kind) { return 6 * colour + kind; }
constexpr int colourOfCode(int code) { return code > 6 ? 1 : 0; }
constexpr int kindOfCode(int code) { return code > 6 ? code - 6 : code; }

// Results of one position, from the side to move's point of view.
enum Value : uint8_t { Draw = 0, Win = 1, Loss = 2 };

constexpr int MaxMen = 5;  // kings included

// A position of at most five men: men[0] the White king, men[1] the Black
// king, then the others (codes and squares).
struct Position {
    int side = 0;
    int count = 2;
    uint8_t code[MaxMen] = {1, 7, 0, 0, 0};
    uint8_t square[MaxMen] = {0, 0, 0, 0, 0};
};

struct TableInfo {
    char name[8];
    int others;           // men besides the kings: 1, 2 or 3
    uint8_t codes[3];     // their codes, White first, each colour by kind
    bool pawns;
    uint64_t perSide;     // positions for one side to move
    // Groups of men indexed together, in the table's order: the men of a
    // group (one man, or identical men in a five-men table) and the places
    // of the group (48 or 64 for one man, the combinations for several).
    int groups;
    uint8_t groupMen[3];
    uint32_t groupPlaces[3];
    bool distances;       // has a distance table
    uint64_t positions() const { return 2 * perSide; }
};

// All tables, three men first, then four men (a table's captures and
// promotions lead only into tables before it), then five men.
int tableCount();
// The tables of three and four men: ids 0 .. smallTableCount() - 1.
int smallTableCount();
constexpr int MaxTables = 160;
const TableInfo& table(int id);
// The table of a name like "KRPKR", or -1.
int tableNamed(const char* name);
// The table that holds this material as stored (no colour swap), or -1.
int findTable(int code1, int code2, int code3 = 0);
// The tables one capture or promotion in a position of table id leads to
// (either side's), without id itself; returns the count.
int successorTables(int id, int out[MaxTables]);

// Where a position is stored: table -1 for two kings alone (always a draw)
// or material without a table (six men, or bad codes).
struct Slot {
    int table;
    uint64_t index;
};
Slot locate(const Position& p);
// The position stored at index of table id (men in the table's order, White
// king in the stored half or triangle). Squares may overlap: see isLegal.
Position decode(int id, uint64_t index);

// No two men on one square, no pawn on the first or last row, kings apart,
// and the side not to move not in check.
bool isLegal(const Position& p);
bool isAttacked(const Position& p, int square, int byColour);
bool inCheck(const Position& p);

// A legal move's result: the position after it, and whether it captured or
// promoted (the material changed) and whether it was a pawn's double step.
struct Successor {
    Position after;
    bool materialChanged;
    bool doubleStep;
    int passedSquare;  // the square a double step passed over
};
// Every legal move of the side to move; returns the count.
constexpr int MaxSuccessors = 80;
int successors(const Position& p, Successor* out);
// Hands each legal move to visit until it returns false; false when it did.
using SuccessorVisit = bool (*)(const Successor& s, void* context);
bool visitSuccessors(const Position& p, SuccessorVisit visit, void* context);
// After a double step that passed over passedSquare (p: the opponent to
// move): the positions after each legal en-passant capture of that pawn.
int enPassantReplies(const Position& p, int passedSquare, Position out[2]);

// File format: a 32-byte header, then the packed digits.
constexpr uint32_t FileMagic = 0x42425654;  // "TVBB" little-endian
constexpr uint32_t FileVersion = 1;
struct FileHeader {
    uint32_t magic;
    uint32_t version;
    char name[8];
    uint64_t positions;
    uint64_t checksum;  // FNV-1a 64 over the packed data
};
static_assert(sizeof(FileHeader) == 32);

// The distance table file: the same header with its own magic, then one
// byte per position.
constexpr uint32_t DistanceMagic = 0x44425654;  // "TVBD" little-endian
constexpr uint8_t NoDistance = 255;

uint64_t checksum(const uint8_t* data, size_t size);
constexpr size_t packedBytes(uint64_t positions) { return size_t((positions + 4) / 5); }
// The digit of position i in packed data.
Value packedValue(const uint8_t* data, uint64_t i);
// "DIR/KQKR.tvb" into out (size bytes); dir may or may not end in '/'.
void tableFileName(char* out, size_t size, const char* dir, const char* name);
// "DIR/KQKR.tvd", the distance table.
void distanceFileName(char* out, size_t size, const char* dir, const char* name);

// Reads and checks a table file; the data (malloc'ed, caller frees) or null
// when the file is missing (or not a regular file), short, damaged or of
// another table. Allocation failure prints a message on standard error and
// aborts.
uint8_t* loadTable(const char* dir, int id);
// The same for a table's distances (positions() bytes); null also for a
// table without distances.
uint8_t* loadDistances(const char* dir, int id);

}  // namespace bitbase
