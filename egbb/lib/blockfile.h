#pragma once
// Files of the five-men tables: the packed values (five positions a byte, as
// in the three- and four-men files) cut into blocks of BlockBytes bytes, each
// compressed alone, so that a probe reads and unpacks one block.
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
constexpr uint32_t BlockVersion = 1;
constexpr uint32_t BlockBytes = 8192;  // packed bytes a block: 40960 positions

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

// Writes the packed values of table id (packedBytes(positions) bytes) to
// path, through a temporary file renamed at the end, so that an interrupted
// write leaves no file. False with a message on standard error.
bool writeBlockFile(const std::string& path, int id, const uint8_t* packed);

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
    // The bytes of block b (BlockBytes, fewer for the last): false when the
    // block cannot be read, fails its checksum or does not unpack to its size.
    bool read(uint32_t b, uint8_t* out) const;
    // Every block into packed (packedBytes(positions) bytes); false when
    // any block is bad.
    bool readAll(std::vector<uint8_t>& packed) const;
    uint32_t blockSize(uint32_t b) const;

private:
    int fd = -1;
    uint64_t bytes = 0;  // packed bytes of the table
    std::vector<BlockEntry> index;
};

}  // namespace bitbase
