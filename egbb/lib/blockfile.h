#pragma once
// Files of the five-men tables: the values cut into blocks of BlockPositions
// positions, each block packed at two bits a position (four to a byte, least
// significant first: 0 draw, 1 win, 2 loss for the side to move) and
// compressed alone, so that a probe reads and unpacks one block. Two bits
// compress about a third better than the five-to-a-byte packing of the
// three- and four-men files, whose digits blur the runs of equal values.
//
// Layout: a BlockFileHeader, the block index (one BlockEntry per block:
// offset from the start of the file, compressed size, checksum of the
// compressed bytes), then the compressed blocks. The header carries a
// checksum of the index, tested when the file is opened; a block's checksum
// is tested when the block is read, so that a damaged or truncated block
// costs only the positions it holds.
//
// Compression needs libzstd at build time; without it fiveMenSupported() is
// false, nothing is written and every file fails to open.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "egbb/lib/bitbase.h"

namespace bitbase {

constexpr uint32_t BlockMagic = 0x5a425654;  // "TVBZ" little-endian
constexpr uint32_t BlockVersion = 2;
constexpr uint32_t BlockPositions = 65536;
constexpr uint32_t BlockBytes = BlockPositions / 4;  // a block unpacked

struct BlockFileHeader {
    uint32_t magic;
    uint32_t version;
    char name[8];
    uint64_t positions;
    uint32_t blockBytes;
    uint32_t blocks;
    uint64_t indexChecksum;  // FNV-1a 64 over the block index
    uint64_t reserved[3];
};
static_assert(sizeof(BlockFileHeader) == 64);

struct BlockEntry {
    uint64_t offset;
    uint32_t size;
    uint32_t checksum;  // low half of FNV-1a 64 over the compressed bytes
};
static_assert(sizeof(BlockEntry) == 16);

bool fiveMenSupported();

// "DIR/KRPKR.tvz".
void blockFileName(char* out, size_t size, const char* dir, const char* name);

// Writes the values of table id, given packed five to a byte as in memory
// (packedBytes(positions) bytes), to path, compressing the blocks on up to
// threads threads, through a temporary file renamed at the end, so that an
// interrupted write leaves no file. False with a message on standard error.
bool writeBlockFile(const std::string& path, int id, const uint8_t* packed, int threads = 1);

// The value of position i of a block as read (i below BlockPositions).
inline Value blockValue(const uint8_t* block, uint32_t i) { return Value((block[i / 4] >> (2 * (i % 4))) & 3); }

// An open table file: its index in memory, the blocks read on demand. Any
// number of threads may read blocks at once.
class BlockFile {
public:
    BlockFile() = default;
    ~BlockFile();
    BlockFile(const BlockFile&) = delete;
    BlockFile& operator=(const BlockFile&) = delete;

    // Opens the file of table id in dir; false when it is missing, of another
    // format or table, or its header or index is damaged or short.
    bool open(const char* dir, int id);
    uint32_t blocks() const { return uint32_t(index.size()); }
    // Block b unpacked into out (BlockBytes bytes, fewer for the last; read
    // with blockValue): false when the block cannot be read, fails its
    // checksum or does not unpack to its size.
    bool read(uint32_t b, uint8_t* out) const;
    // Every value, packed five to a byte into packed (packedBytes(positions)
    // bytes); false when any block is bad.
    bool readAll(std::vector<uint8_t>& packed) const;
    uint32_t blockSize(uint32_t b) const;

private:
    int fd = -1;
    uint64_t positions = 0;
    std::vector<BlockEntry> index;
};

}  // namespace bitbase
