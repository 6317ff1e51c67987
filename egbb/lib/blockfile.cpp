/*
 * Stores a table's values as separately compressed blocks and reads them back. Writing turns
 * base-3 digits into two-bit values, compresses the blocks on several threads and lays out the
 * file only when all sizes are known. For reading, open checks header and index and keeps the
 * descriptor; read then fetches single blocks with positional reads and a decompression context
 * per thread, so concurrent readers share only data that no longer changes. readAll goes through
 * read for each block to rebuild the five-to-a-byte form.
 */
#include "egbb/lib/blockfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#ifdef TORVAN_HAVE_ZSTD
#include <zstd.h>
#endif

namespace bitbase {

namespace {

// pread may deliver fewer bytes than asked, so the loop goes on from where it stopped; an error or
// the end of the file gives false. It takes its own offset and leaves the descriptor's position
// alone, which lets threads share one descriptor.
bool readAt(int fd, void* out, size_t size, uint64_t offset) {
    auto* p = static_cast<uint8_t*>(out);
    while (size) {
        ssize_t n = pread(fd, p, size, off_t(offset));
        if (n <= 0) return false;
        p += n, size -= size_t(n), offset += uint64_t(n);
    }
    return true;
}

#ifdef TORVAN_HAVE_ZSTD
uint32_t blockChecksum(const uint8_t* data, size_t size) { return uint32_t(checksum(data, size)); }

// One decompression context per thread, freed when the thread ends.
struct Decompressor {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    std::vector<uint8_t> input;
    ~Decompressor() { ZSTD_freeDCtx(context); }
};
// Level 19 packs the tables about a tenth smaller than level 3 and unpacks
// as fast; it costs time once, when the tables are written.
constexpr int CompressionLevel = 19;
#endif

}  // namespace

bool fiveMenSupported() {
#ifdef TORVAN_HAVE_ZSTD
    return true;
#else
    return false;
#endif
}

void blockFileName(char* out, size_t size, const char* dir, const char* name) {
    size_t len = strlen(dir);
    const char* sep = (len && dir[len - 1] == '/') ? "" : "/";
    snprintf(out, size, "%s%s%s.tvz", dir, sep, name);
}

bool writeBlockFile(const std::string& path, int id, const uint8_t* packed, int threads) {
#ifdef TORVAN_HAVE_ZSTD
    const TableInfo& t = table(id);
    const uint64_t positions = t.positions();
    // Rounds up, so a partly filled last block counts: 100000 positions make 2 blocks, the second
    // with 34464.
    const uint32_t blocks = uint32_t((positions + BlockPositions - 1) / BlockPositions);
    std::vector<std::vector<uint8_t>> compressed(blocks);
    std::atomic<uint32_t> next{0};
    std::atomic<bool> failed{false};
    // Each thread packs and compresses whole blocks with a context of its own.
    auto worker = [&] {
        std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
        ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, CompressionLevel);
        std::vector<uint8_t> block(BlockBytes), out(ZSTD_compressBound(BlockBytes));
        // fetch_add gives each block number to one thread, which alone writes compressed[b], so no
        // lock is needed. After a failure the other threads stop at their next block.
        for (uint32_t b; (b = next.fetch_add(1)) < blocks && !failed.load();) {
            const uint64_t from = uint64_t(b) * BlockPositions;
            const uint32_t n = uint32_t(std::min<uint64_t>(BlockPositions, positions - from));
            // The values are OR-ed in below, so bits left from the thread's previous block would
            // spoil them.
            std::fill(block.begin(), block.end(), uint8_t(0));
            // Values 1, 2, 0, 1 become 1 + (2 << 2) + 0 + (1 << 6) = 73.
            for (uint32_t i = 0; i < n; ++i) block[i / 4] = uint8_t(block[i / 4] | packedValue(packed, from + i) << (2 * (i % 4)));
            size_t z = ZSTD_compress2(cctx.get(), out.data(), out.size(), block.data(), (n + 3) / 4);
            if (ZSTD_isError(z)) {
                fprintf(stderr, "%s: compression failed: %s\n", t.name, ZSTD_getErrorName(z));
                failed = true;
                return;
            }
            compressed[b].assign(out.begin(), out.begin() + long(z));
        }
    };
    std::vector<std::thread> pool;
    // Counts from 1 because the calling thread works too; with threads at 1 or less it does
    // everything alone.
    for (int i = 1; i < std::min<int>(threads, int(blocks)); ++i) pool.emplace_back(worker);
    worker();
    for (auto& th : pool) th.join();
    if (failed) return false;
    std::vector<BlockEntry> index(blocks);
    // The first block follows header and index: with 2 blocks at 64 + 2 * 16 = 96.
    uint64_t offset = sizeof(BlockFileHeader) + uint64_t(blocks) * sizeof(BlockEntry);
    for (uint32_t b = 0; b < blocks; ++b) {
        const auto& c = compressed[b];
        index[b] = {offset, uint32_t(c.size()), blockChecksum(c.data(), c.size())};
        offset += c.size();
    }
    BlockFileHeader h{};
    h.magic = BlockMagic;
    h.version = BlockVersion;
    memcpy(h.name, t.name, sizeof h.name);
    h.positions = positions;
    h.blockBytes = BlockBytes;
    h.blocks = blocks;
    h.indexChecksum = checksum(reinterpret_cast<const uint8_t*>(index.data()), index.size() * sizeof(BlockEntry));
    const std::string temporary = path + ".part";
    FILE* f = fopen(temporary.c_str(), "wb");
    bool ok = f && fwrite(&h, sizeof h, 1, f) == 1 &&
              fwrite(index.data(), sizeof(BlockEntry), index.size(), f) == index.size();
    for (uint32_t b = 0; ok && b < blocks; ++b)
        ok = fwrite(compressed[b].data(), 1, compressed[b].size(), f) == compressed[b].size();
    // Buffered bytes may reach the file only here, so a full disk can first show up in fclose; it
    // has to succeed before the rename.
    if (f && fclose(f) != 0) ok = false;
    if (ok) ok = rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        remove(temporary.c_str());
    }
    return ok;
#else
    (void)id, (void)packed, (void)threads;
    fprintf(stderr, "cannot write %s: built without libzstd (no five-men tables)\n", path.c_str());
    return false;
#endif
}

BlockFile::~BlockFile() {
    if (fd >= 0) close(fd);
}

bool BlockFile::open(const char* dir, int id) {
    // An object serves one file for its lifetime: a second open would otherwise lose the first
    // descriptor.
    if (!fiveMenSupported() || fd >= 0) return false;
    const TableInfo& t = table(id);
    char path[4096];
    blockFileName(path, sizeof path, dir, t.name);
    int f = ::open(path, O_RDONLY | O_CLOEXEC);
    if (f < 0) return false;
    BlockFileHeader h;
    positions = t.positions();
    const uint32_t blocks = uint32_t((positions + BlockPositions - 1) / BlockPositions);
    // The read comes first in the chain, so the fields of h are compared only once they are
    // filled.
    bool ok = readAt(f, &h, sizeof h, 0) && h.magic == BlockMagic && h.version == BlockVersion &&
              memcmp(h.name, t.name, sizeof h.name) == 0 && h.positions == t.positions() &&
              h.blockBytes == BlockBytes && h.blocks == blocks;
    if (ok) {
        index.resize(blocks);
        ok = readAt(f, index.data(), blocks * sizeof(BlockEntry), sizeof h) &&
             checksum(reinterpret_cast<const uint8_t*>(index.data()), index.size() * sizeof(BlockEntry)) ==
                 h.indexChecksum;
    }
    if (!ok) {
        index.clear();
        close(f);
        return false;
    }
    // Set only after every check, so a failed open leaves the object closed and it can be tried
    // again.
    fd = f;
    return true;
}

// Bytes of block b unpacked: BlockBytes except for a shorter last block, where 34464 positions
// take 8616 bytes. It must agree with the length writeBlockFile compresses, since read rejects a
// block of any other size.
uint32_t BlockFile::blockSize(uint32_t b) const {
    const uint64_t from = uint64_t(b) * BlockPositions;
    return uint32_t((std::min<uint64_t>(BlockPositions, positions - from) + 3) / 4);
}

bool BlockFile::read(uint32_t b, uint8_t* out) const {
#ifdef TORVAN_HAVE_ZSTD
    if (fd < 0 || b >= index.size()) return false;
    const BlockEntry& e = index[b];
    // Bounds the buffer before it is allocated; no block compressed by writeBlockFile exceeds this
    // size.
    if (e.size > ZSTD_compressBound(BlockBytes)) return false;
    thread_local Decompressor z;
    z.input.resize(e.size);
    if (!readAt(fd, z.input.data(), e.size, e.offset) || blockChecksum(z.input.data(), e.size) != e.checksum)
        return false;
    const size_t expected = blockSize(b);
    size_t n = ZSTD_decompressDCtx(z.context, out, BlockBytes, z.input.data(), e.size);
    return !ZSTD_isError(n) && n == expected;
#else
    (void)b, (void)out;
    return false;
#endif
}

// On failure packed keeps the blocks done so far, so its content is usable only after true.
bool BlockFile::readAll(std::vector<uint8_t>& packed) const {
    packed.assign(packedBytes(positions), 0);
    std::vector<uint8_t> block(BlockBytes);
    static const uint8_t Power[5] = {1, 3, 9, 27, 81};
    for (uint32_t b = 0; b < blocks(); ++b) {
        if (!read(b, block.data())) return false;
        const uint64_t from = uint64_t(b) * BlockPositions;
        const uint32_t n = uint32_t(std::min<uint64_t>(BlockPositions, positions - from));
        for (uint32_t i = 0; i < n; ++i) {
            const uint64_t at = from + i;
            // Adds to zeroed bytes, because a byte can take digits from two blocks: 65536 is no
            // multiple of 5, so position 65536, the first of block 1, is digit 1 (weight 3) of
            // byte 13107, whose digit 0 came from block 0.
            packed[at / 5] = uint8_t(packed[at / 5] + blockValue(block.data(), i) * Power[at % 5]);
        }
    }
    return true;
}

}  // namespace bitbase
