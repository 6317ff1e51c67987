#pragma once
// Process-wide lookup tables, all computed at compile time and read-only.
// Difference tables are indexed by (target - source) + 128.
#include <cstdint>

#include "board/types.h"

struct BoardTables {
    uint8_t kindFlags[256];     // by PieceIndex: 1 wp, 2 bp, 4 king, 8 knight, 0x10 diag, 0x20 orth, + colour bit
    uint8_t attackFlags[256];   // by difference: same bits for the piece kinds that can attack along it
    // attackFlags(target - sq) by (sq - target) + 127, for any byte sq and
    // any target below 128: see attackFlagsToward.
    uint8_t attackFlagsFrom[383];
    int8_t deltaStep[256];      // unit step along a line, or the knight jump itself; 0 otherwise
    uint32_t materialWord[64];  // by slot
    uint8_t piecePoints[64];    // by slot: pawn 1, knight 3, bishop 3, rook 5, queen 10, king 0
    uint8_t slotType[64];       // PieceType of each slot
    uint16_t keyCode[256];      // by PieceIndex: type * 128 + colour * 8
    uint64_t zobrist[1024];
    uint64_t castleKeys[16];
    // Check-square tables for the direct-check generator, by (enemy king - piece) + 128.
    int8_t knightCheckSquares[2][256];
    int8_t bishopCheckSquares[2][256];
    int8_t rookCheckSquares[2][256];
    // The king's surroundings: for a piece standing (own king - piece) + 128
    // away, which of the squares king + kingZoneSteps[k] its kind could attack
    // (bit k) on empty lines, by ZoneKnight, ZoneDiagonal, ZoneOrthogonal,
    // ZoneQueen, ZoneKing. Bits 0-7 are the king's steps, bits 8 and 9 the
    // castling targets two files away.
    uint16_t kingZoneReach[5][256];
};

extern const BoardTables boardTables;

// Kept for the start-up sequence; the tables are constant, so this does nothing.
void initBoardTables();

inline uint8_t kindFlags(int index) { return boardTables.kindFlags[index]; }
inline uint8_t attackFlags(int diff) { return boardTables.attackFlags[diff + 128]; }
// A piece-list walk tests every entry against one target: reach[sq] is
// attackFlags(target - sq) for any byte sq, captured entries (bit 7 set) and
// the end mark included, so the table test comes first and a walk needs no
// other test for most entries. A captured entry may alias a real square's
// difference: a hit still tests the entry.
inline const uint8_t* attackFlagsToward(int target) { return boardTables.attackFlagsFrom + 127 - target; }
inline int deltaStep(int diff) { return boardTables.deltaStep[diff + 128]; }
inline uint32_t materialWordOf(int index) { return boardTables.materialWord[index & 0x3F]; }
inline int piecePointsOf(int index) { return boardTables.piecePoints[index & 0x3F]; }
inline int pieceTypeOf(int index) { return boardTables.slotType[index & 0x3F]; }
inline uint64_t pieceKey(int index, int sq) { return boardTables.zobrist[boardTables.keyCode[index] | sq]; }
inline uint64_t zobristAt(int i) { return boardTables.zobrist[i]; }
inline uint64_t castleKey(int rights) { return boardTables.castleKeys[rights & 15]; }

constexpr int pawnStep[2] = {16, -16};
constexpr int ZoneKnight = 0, ZoneDiagonal = 1, ZoneOrthogonal = 2, ZoneQueen = 3, ZoneKing = 4;
constexpr int KingZoneSize = 10;
constexpr int kingZoneSteps[KingZoneSize] = {1, 17, 16, 15, -1, -17, -16, -15, 2, -2};
inline unsigned kingZoneReach(int zoneKind, int diff) { return boardTables.kingZoneReach[zoneKind][diff + 128]; }
constexpr int kingSteps[8] = {1, 17, 16, 15, -1, -17, -16, -15};
constexpr int knightJumps[8] = {18, 33, 31, 14, -18, -33, -31, -14};
constexpr int bishopSteps[4] = {17, 15, -17, -15};
constexpr int rookSteps[4] = {1, 16, -1, -16};

// Kind bits
constexpr uint8_t KindWhitePawn = 0x01, KindBlackPawn = 0x02, KindKing = 0x04, KindKnight = 0x08,
                  KindDiagonal = 0x10, KindOrthogonal = 0x20, KindLines = 0x30;
