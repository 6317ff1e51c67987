/*
 * Opens a games file and gives its reader an ordinary stdio stream, whether the bytes on disk are
 * plain or compressed. The name's suffix picks the format; for a compressed one, a decoder pulls
 * raw blocks from the disk file and fopencookie wraps it, so each read of the stream ends in the
 * decoder's read(). A decoding failure is stored as text in the decoder and reaches the reader as
 * a failed read with errno EIO. The stream holds a bare pointer to the decoder, and the decoder
 * one to the disk file, so teardown has to run from the stream downwards.
 */
#include "pgn/gamesfile.h"

#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/fsys.h"

#ifdef TORVAN_HAVE_ZSTD
#include <zstd.h>
#endif
#ifdef TORVAN_HAVE_ZLIB
#include <zlib.h>
#endif
#ifdef TORVAN_HAVE_BZIP2
#include <bzlib.h>
#endif

// The common part of the decompressors: the compressed bytes come from the
// file in large blocks; a failure is kept as a message.
struct GamesFile::Decoder {
    static constexpr size_t InputBytes = 1 << 17;

    explicit Decoder(FILE* raw) : raw_(raw), input_(InputBytes) {}
    virtual ~Decoder() = default;
    // Decoded bytes into buffer: the count, 0 at the end of a whole stream,
    // -1 when the stream is damaged.
    virtual ssize_t read(char* buffer, size_t size) = 0;

    // Refills the input when it is used up; false at the end of the file.
    bool refill() {
        // Unread input is kept, so decoders can call this at the top of every round without losing
        // bytes.
        if (inPos_ < inSize_) return true;
        if (atEnd_) return false;
        inPos_ = 0;
        inSize_ = fread(input_.data(), 1, input_.size(), raw_);
        if (inSize_ > 0) sawInput_ = true;
        // The end is noticed only by a read that returns nothing. After a last block that ends
        // exactly at the end of the file, one more refill is needed before inputDone() can be
        // true.
        if (inSize_ == 0) {
            atEnd_ = true;
            if (ferror(raw_)) fail(std::string("cannot read the file: ") + strerror(errno));
        }
        return inSize_ > 0;
    }
    // Returns -1 so that read() can fail in one statement. The first message wins, and since every
    // read() starts by testing error_, a failed stream stays failed.
    ssize_t fail(const std::string& why) {
        if (error_.empty()) error_ = why;
        return -1;
    }
    bool inputDone() const { return atEnd_ && inPos_ >= inSize_; }

    FILE* raw_;
    std::vector<char> input_;
    // inPos_ <= inSize_ holds throughout; the bytes between them are read but not yet decoded.
    size_t inPos_ = 0, inSize_ = 0;
    bool atEnd_ = false, sawInput_ = false;
    std::string error_;
};

namespace {

constexpr const char* Truncated = "the compressed stream ends early (cut short, or empty)";

#ifdef TORVAN_HAVE_ZSTD
struct ZstdDecoder : GamesFile::Decoder {
    explicit ZstdDecoder(FILE* raw) : Decoder(raw), stream_(ZSTD_createDStream()) {
        if (stream_) ZSTD_initDStream(stream_);
    }
    ~ZstdDecoder() override { ZSTD_freeDStream(stream_); }
    ssize_t read(char* buffer, size_t size) override {
        if (!error_.empty()) return -1;
        if (!stream_) return fail("out of memory");
        ZSTD_outBuffer out{buffer, size, 0};
        for (;;) {
            // The result is not needed: at the end of the file the decoder still runs with empty
            // input, because it may hold output that did not fit the last buffer. Only a read
            // error stops here.
            refill();
            if (!error_.empty()) return -1;
            ZSTD_inBuffer in{input_.data(), inSize_, inPos_};
            size_t left = ZSTD_decompressStream(stream_, &out, &in);
            if (ZSTD_isError(left)) return fail(ZSTD_getErrorName(left));
            // 0 when the call ended a frame and flushed it all; a call that
            // does nothing asks for the next frame's header.
            if (in.pos != inPos_ || out.pos > 0) frameOpen_ = left != 0;
            inPos_ = in.pos;
            // A short count is fine, stdio simply asks again. Looping on zero bytes matters, as
            // returning 0 would mean the end of the stream.
            if (out.pos > 0) return ssize_t(out.pos);
            // Nothing more to decode: the last frame must have ended (an
            // empty file has none).
            if (inputDone()) return !frameOpen_ && sawInput_ ? 0 : fail(Truncated);
        }
    }
    ZSTD_DStream* stream_;
    // Starts as true so that a file without a single complete frame counts as cut short.
    bool frameOpen_ = true;
};
#endif

#ifdef TORVAN_HAVE_ZLIB
struct GzipDecoder : GamesFile::Decoder {
    explicit GzipDecoder(FILE* raw) : Decoder(raw) {
        memset(&z_, 0, sizeof z_);
        // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
        ready_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;
    }
    ~GzipDecoder() override {
        if (ready_) inflateEnd(&z_);
    }
    ssize_t read(char* buffer, size_t size) override {
        if (!error_.empty()) return -1;
        if (!ready_) return fail("out of memory");
        for (;;) {
            refill();
            if (!error_.empty()) return -1;
            // Must come after refill(): only then is it known whether another member follows the
            // one that ended.
            if (memberEnded_) {
                // Concatenated members are one stream.
                if (inputDone()) return 0;
                inflateReset(&z_);
                memberEnded_ = false;
            }
            z_.next_in = reinterpret_cast<Bytef*>(input_.data() + inPos_);
            z_.avail_in = uInt(inSize_ - inPos_);
            z_.next_out = reinterpret_cast<Bytef*>(buffer);
            z_.avail_out = uInt(size);
            int r = inflate(&z_, Z_NO_FLUSH);
            // zlib counts avail_in down, so what is left of it gives the new position: with
            // inSize_ 1000 and 200 bytes left, inPos_ becomes 800.
            inPos_ = inSize_ - z_.avail_in;
            size_t produced = size - z_.avail_out;
            if (r == Z_STREAM_END) memberEnded_ = true;
            else if (r != Z_OK && r != Z_BUF_ERROR) return fail(z_.msg ? z_.msg : "damaged data");
            if (produced > 0) return ssize_t(produced);
            if (!memberEnded_ && inputDone()) return fail(Truncated);
        }
    }
    z_stream z_;
    bool ready_ = false, memberEnded_ = false;
};
#endif

#ifdef TORVAN_HAVE_BZIP2
struct Bzip2Decoder : GamesFile::Decoder {
    explicit Bzip2Decoder(FILE* raw) : Decoder(raw) { start(); }
    ~Bzip2Decoder() override {
        if (ready_) BZ2_bzDecompressEnd(&b_);
    }
    void start() {
        memset(&b_, 0, sizeof b_);
        ready_ = BZ2_bzDecompressInit(&b_, 0, 0) == BZ_OK;
    }
    ssize_t read(char* buffer, size_t size) override {
        if (!error_.empty()) return -1;
        for (;;) {
            // Tested inside the loop because start() runs again for each further stream and can
            // fail there too.
            if (!ready_) return fail("out of memory");
            refill();
            if (!error_.empty()) return -1;
            if (streamEnded_) {
                // Concatenated streams are one stream.
                if (inputDone()) return 0;
                // The old state is released before start() clears the structure, which would
                // otherwise lose its pointers and leak the memory.
                BZ2_bzDecompressEnd(&b_);
                start();
                streamEnded_ = false;
                continue;
            }
            b_.next_in = input_.data() + inPos_;
            b_.avail_in = unsigned(inSize_ - inPos_);
            b_.next_out = buffer;
            b_.avail_out = unsigned(size);
            int r = BZ2_bzDecompress(&b_);
            inPos_ = inSize_ - b_.avail_in;
            size_t produced = size - b_.avail_out;
            if (r == BZ_STREAM_END) streamEnded_ = true;
            else if (r != BZ_OK) return fail(r == BZ_MEM_ERROR ? "out of memory" : "damaged data");
            if (produced > 0) return ssize_t(produced);
            if (!streamEnded_ && inputDone()) return fail(Truncated);
        }
    }
    bz_stream b_;
    bool ready_ = false, streamEnded_ = false;
};
#endif

ssize_t readDecoded(void* cookie, char* buffer, size_t size) {
    ssize_t n = static_cast<GamesFile::Decoder*>(cookie)->read(buffer, size);
    if (n < 0) errno = EIO;
    return n;
}

int closeDecoded(void*) { return 0; }  // the GamesFile owns the decoder

// Case counts: "games.pgn.gz" matches ".gz" at position 9, while "games.pgn.GZ" is taken as plain.
bool endsWith(const std::string& s, const char* suffix) {
    size_t n = strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

}  // namespace

GamesFile::GamesFile() = default;
GamesFile::~GamesFile() { close(); }

GamesFile::Format GamesFile::formatOf(const std::string& path) {
    if (endsWith(path, ".zst")) return Format::Zstd;
    if (endsWith(path, ".gz")) return Format::Gzip;
    if (endsWith(path, ".bz2")) return Format::Bzip2;
    return Format::Plain;
}

const char* GamesFile::suffixOf(Format format) {
    switch (format) {
        case Format::Zstd: return ".zst";
        case Format::Gzip: return ".gz";
        case Format::Bzip2: return ".bz2";
        default: return "";
    }
}

bool GamesFile::supported(Format format) {
    switch (format) {
        case Format::Plain: return true;
#ifdef TORVAN_HAVE_ZSTD
        case Format::Zstd: return true;
#endif
#ifdef TORVAN_HAVE_ZLIB
        case Format::Gzip: return true;
#endif
#ifdef TORVAN_HAVE_BZIP2
        case Format::Bzip2: return true;
#endif
        // Formats whose case was left out by the preprocessor end up here.
        default: return false;
    }
}

std::string GamesFile::supportedList() {
    std::string list;
    // The + 1 drops the dot; with zstd and zlib built in the list is "zst gz".
    for (Format f : {Format::Zstd, Format::Gzip, Format::Bzip2})
        if (supported(f)) list += std::string(list.empty() ? "" : " ") + (suffixOf(f) + 1);
    return list.empty() ? "none" : list;
}

bool GamesFile::open(const char* path) {
    close();
    format_ = formatOf(path ? path : "");
    if (!supported(format_)) {
        openError_ = std::string("this build reads no ") + suffixOf(format_) +
                     " files (compressed formats built in: " + supportedList() + ")";
        errno = ENOTSUP;
        return false;
    }
    raw_ = openRegularFile(path);
    if (!raw_) {
        // Saved at once, since building the message may change errno before the caller sees it.
        int error = errno;
        openError_ = strerror(error);
        errno = error;
        return false;
    }
    if (format_ == Format::Plain) {
        file_ = raw_;
        return true;
    }
    switch (format_) {
#ifdef TORVAN_HAVE_ZSTD
        case Format::Zstd: decoder_ = std::make_unique<ZstdDecoder>(raw_); break;
#endif
#ifdef TORVAN_HAVE_ZLIB
        case Format::Gzip: decoder_ = std::make_unique<GzipDecoder>(raw_); break;
#endif
#ifdef TORVAN_HAVE_BZIP2
        case Format::Bzip2: decoder_ = std::make_unique<Bzip2Decoder>(raw_); break;
#endif
        default: break;
    }
    // No write or seek function is given, so the decoded stream can only be read forwards.
    cookie_io_functions_t io{readDecoded, nullptr, nullptr, closeDecoded};
    file_ = decoder_ ? fopencookie(decoder_.get(), "r", io) : nullptr;
    if (!file_) {
        openError_ = "out of memory";
        // Releases the disk file and any decoder; errno is set afterwards because closing may
        // overwrite it.
        close();
        errno = ENOMEM;
        return false;
    }
    return true;
}

// Ask before close(), which drops both the decoder with its message and the stream with its error
// flag.
bool GamesFile::damaged() const {
    if (decoder_) return !decoder_->error_.empty();
    return file_ && ferror(file_);
}

const std::string& GamesFile::error() const {
    static const std::string readError = "the file cannot be read";
    if (decoder_ && !decoder_->error_.empty()) return decoder_->error_;
    if (file_ && !decoder_ && ferror(file_)) return readError;
    return openError_;
}

void GamesFile::close() {
    // For a plain file both pointers are the same stream, which must be closed only once. The
    // decoded stream goes first, while its decoder still exists. Clearing the pointers makes a
    // second close() harmless, as when the destructor follows an explicit call.
    if (file_ && file_ != raw_) fclose(file_);
    if (raw_) fclose(raw_);
    file_ = raw_ = nullptr;
    decoder_.reset();
}
