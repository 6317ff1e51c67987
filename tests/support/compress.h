/*
 * Turns a text into one in-memory compressed stream by sizing a string for the worst case, letting
 * the library fill it in a single call, and cutting it to the length produced.
 */
#pragma once
// Compressing test fixtures with the libraries the build found, so that
// tests of compressed collections need no command-line tools.
#include <gtest/gtest.h>

#include <string>

#include "pgn/gamesfile.h"

#ifdef TORVAN_HAVE_ZSTD
#include <zstd.h>
#endif
#ifdef TORVAN_HAVE_ZLIB
#include <zlib.h>
#endif
#ifdef TORVAN_HAVE_BZIP2
#include <bzlib.h>
#endif

namespace testsupport {

// One whole compressed stream of text in the format.
inline std::string compress(GamesFile::Format format, const std::string& text) {
    std::string out;
    switch (format) {
#ifdef TORVAN_HAVE_ZSTD
        case GamesFile::Format::Zstd: {
            out.resize(ZSTD_compressBound(text.size()));
            size_t n = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
            EXPECT_FALSE(ZSTD_isError(n));
            out.resize(n);
            break;
        }
#endif
#ifdef TORVAN_HAVE_ZLIB
        case GamesFile::Format::Gzip: {
            z_stream z{};
            // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of
            // its own wrapper.
            EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
            out.resize(deflateBound(&z, uLong(text.size())) + 32);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
            z.avail_in = uInt(text.size());
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = uInt(out.size());
            // Z_STREAM_END comes back from this single call only if all input was consumed and the
            // output had room for the trailer.
            EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
            out.resize(z.total_out);
            deflateEnd(&z);
            break;
        }
#endif
#ifdef TORVAN_HAVE_BZIP2
        case GamesFile::Format::Bzip2: {
            // Bzip2 can enlarge its input, so 1% plus 600 bytes is added: 1000 bytes of text get
            // 1610. The call then overwrites n with the compressed size.
            unsigned n = unsigned(text.size() + text.size() / 100 + 600);
            out.resize(n);
            EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &n, const_cast<char*>(text.data()), unsigned(text.size()), 9,
                                               0, 0),
                      BZ_OK);
            out.resize(n);
            break;
        }
#endif
        // A format whose library was not built in also lands here, and its text comes back
        // uncompressed.
        default: out = text;
    }
    return out;
}

}  // namespace testsupport
