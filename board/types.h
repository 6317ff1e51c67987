#pragma once
// The shared vocabulary of the engine: squares, colours, piece identities and
// the 32-bit Move word.
//
// Squares are 0x88 numbers: rank * 16 + file, a1 = 0x00, h8 = 0x77. A square is
// on the board when (sq & 0x88) == 0.
//
// A PieceIndex is one byte: colour bit (0x40 White, 0x80 Black) plus a slot
// 0..63 grouped by piece type (king 4, pawns 8-15, knights 20-29, bishops
// 32-41, rooks 43-52, queens 54-62). OffBoard (0xC0) fills every cell that is
// not a real square.
//
// Move word layout:
//   bits 0-6   to-square (mask 0x77)       bit 3  MoveCheck (set by doMove)
//   bits 8-14  from-square                  bit 7  MoveDiscovered (set by doMove)
//   bits 16-23 captured PieceIndex          bit 11 MoveReduced (search)
//   bits 24-26 promotion PieceType          bit 15 MoveXray (generators, search)
//   bit 27 MoveEnPassant, bit 28 MoveCastle, bit 29 MoveDoublePush
// Move 0 means no move.
#include <cstdint>

using Move = uint32_t;

enum Colour : int { White = 0, Black = 1 };

enum PieceType : int { NoPiece = 0, Pawn = 1, Knight = 2, King = 3, Bishop = 5, Rook = 6, Queen = 7 };

constexpr uint8_t OffBoard = 0xC0;
constexpr uint8_t WhiteBit = 0x40;
constexpr uint8_t BlackBit = 0x80;
constexpr uint8_t ColourMask = 0xC0;
constexpr uint8_t EndOfList = 0xFF;
constexpr uint8_t CapturedMark = 0x80;  // added to a captured piece's list entry

constexpr Move MoveCheck = 0x8;
constexpr Move MoveDiscovered = 0x80;
constexpr Move MoveCheckMask = 0x88;
constexpr Move MoveReduced = 0x800;
constexpr Move MoveXray = 0x8000;
constexpr Move MoveEnPassant = 1u << 27;
constexpr Move MoveCastle = 1u << 28;
constexpr Move MoveDoublePush = 1u << 29;
constexpr Move MoveSpecialMask = 0x1F000000;  // promotion, en passant, castling
constexpr Move MoveNormalMask = 0x3FFF7777;   // drops check, reduction and x-ray bits
constexpr Move MoveTacticalMask = 0x0FFF0000; // capture, promotion or en passant

constexpr int HistorySize = 1024;
constexpr int MaxMoves = 256;

constexpr uint8_t colourBit(int colour) { return uint8_t(WhiteBit << colour); }
constexpr bool onBoard(int sq) { return (sq & 0x88) == 0; }
constexpr int fileOf(int sq) { return sq & 7; }
constexpr int rankOf(int sq) { return sq >> 4; }
constexpr int makeSquare(int file, int rank) { return rank * 16 + file; }
constexpr int kingDistance(int a, int b) {
    int df = fileOf(a) - fileOf(b), dr = rankOf(a) - rankOf(b);
    df = df < 0 ? -df : df;
    dr = dr < 0 ? -dr : dr;
    return df > dr ? df : dr;
}

constexpr int moveTo(Move m) { return int(m & 0x77); }
constexpr int moveFrom(Move m) { return int((m >> 8) & 0x77); }
constexpr int moveCaptured(Move m) { return int((m >> 16) & 0xFF); }
constexpr int movePromotion(Move m) { return int((m >> 24) & 7); }
constexpr bool moveGivesCheck(Move m) { return (m & MoveCheckMask) != 0; }
constexpr Move makeMove(int from, int to, int captured = 0, Move flags = 0) {
    return Move(from) << 8 | Move(to) | Move(captured) << 16 | flags;
}
constexpr Move promotionFlag(int type) { return Move(type) << 24; }

// Castling: the word names the king's start and target squares (g1, c1, g8
// or c8) with MoveCastle; a king already on its target gives from == to. The
// rights are numbered by castleIndex: 0 White short (bit 1), 1 Black short
// (bit 2), 2 White long (bit 4), 3 Black long (bit 8).
constexpr int castleIndex(int colour, bool longSide) { return colour | (longSide ? 2 : 0); }
constexpr int castleIndexOf(Move m) { return castleIndex(rankOf(moveTo(m)) ? Black : White, fileOf(moveTo(m)) == 2); }
constexpr int castleKingTarget(int index) { return makeSquare(index & 2 ? 2 : 6, index & 1 ? 7 : 0); }
constexpr int castleRookTarget(int index) { return makeSquare(index & 2 ? 3 : 5, index & 1 ? 7 : 0); }

// Slot helpers on a PieceIndex.
constexpr int slotOf(int index) { return index & 0x3F; }
constexpr int colourOf(int index) { return (index & BlackBit) ? Black : White; }
constexpr bool isSliderIndex(int index) { return (index & 0x20) != 0; }
constexpr bool isPawnIndex(int index) { return (index & 0x38) == 8; }

// Base slot of each piece type's list and its capacity per side.
constexpr int slotBase[8] = {0, 8, 20, 4, 0, 32, 43, 54};
constexpr int slotCapacity[8] = {0, 8, 10, 1, 0, 10, 10, 9};
constexpr const char* pieceLetters = " pnk?brq";
