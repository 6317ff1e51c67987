#pragma once
// The games file of a book build: a regular file, read as it is or, when its
// name ends in ".zst", ".gz" or ".bz2", through the decompressor of that
// format, streamed (nothing is unpacked to disk). The stream is a FILE, so
// the PGN reader reads either the same way.
//
// Each decompressor is built in when its library was found (libzstd, zlib,
// libbz2); a file of a format left out is refused on opening. A compressed
// stream must be whole: a damaged or truncated one, or an empty file, makes
// the stream end with a read error, and damaged() tells it afterwards.
#include <cstdio>
#include <memory>
#include <string>

class GamesFile {
public:
    enum class Format { Plain, Zstd, Gzip, Bzip2 };

    GamesFile();
    ~GamesFile();
    GamesFile(const GamesFile&) = delete;
    GamesFile& operator=(const GamesFile&) = delete;

    // The format the name asks for, by its last suffix.
    static Format formatOf(const std::string& path);
    // The suffix of a compressed format (".zst", ".gz", ".bz2"), "" for plain.
    static const char* suffixOf(Format format);
    static bool supported(Format format);
    // The formats built in, as a list for messages ("zst gz bz2", or "none").
    static std::string supportedList();

    // Opens a regular file; false with the reason in error() (errno kept for
    // a file that cannot be opened).
    bool open(const char* path);
    FILE* file() const { return file_; }
    // The file on disk (for its identity), whatever the format.
    FILE* source() const { return raw_; }
    Format format() const { return format_; }
    // After reading: the stream was damaged (or a read failed); error() says
    // how.
    bool damaged() const;
    const std::string& error() const;
    void close();

    struct Decoder;  // one decompressor with its input buffer

private:
    FILE* raw_ = nullptr;   // the file on disk
    FILE* file_ = nullptr;  // what the reader reads: raw_, or the decoded stream
    std::unique_ptr<Decoder> decoder_;
    Format format_ = Format::Plain;
    std::string openError_;
};
