// The games file read plain or through a decompressor: every format built in
// gives back the original bytes (also of streams made of several frames or
// members, and of an input larger than one read block), and a truncated
// stream, random bytes and an empty file end the reading as damaged instead
// of passing for a short collection.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "foundation/scratch.h"
#include "pgn/gamesfile.h"
#include "support/compress.h"


namespace {

using Format = GamesFile::Format;
using testsupport::compress;

struct Read {
    bool opened = false, damaged = false;
    std::string text, error;
};

Read readAll(const std::string& path) {
    GamesFile f;
    Read r;
    r.opened = f.open(path.c_str());
    r.error = f.error();
    if (!r.opened) return r;
    std::vector<char> buffer(4096);
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), f.file())) > 0) r.text.append(buffer.data(), n);
    r.damaged = f.damaged();
    r.error = f.error();
    return r;
}

// A collection larger than the decoder's input block once compressed.
std::string collection() {
    std::mt19937 random(7);
    std::string text;
    for (int g = 0; g < 30000; ++g) {
        text += "[Event \"game " + std::to_string(g) + "\"]\n[Result \"1-0\"]\n\n1. e4 e5 2. Nf3 ";
        for (int i = 0; i < 16; ++i) text += char('a' + random() % 26);
        text += " 1-0\n\n";
    }
    return text;
}

TEST(GamesFile, FormatsAreTakenFromTheNameAndTheBuildSaysWhichItReads) {
    EXPECT_EQ(GamesFile::formatOf("games.pgn"), Format::Plain);
    EXPECT_EQ(GamesFile::formatOf("dir.zst/games"), Format::Plain);
    EXPECT_EQ(GamesFile::formatOf("games.pgn.zst"), Format::Zstd);
    EXPECT_EQ(GamesFile::formatOf("games.pgn.gz"), Format::Gzip);
    EXPECT_EQ(GamesFile::formatOf("a/games.bz2"), Format::Bzip2);
    EXPECT_TRUE(GamesFile::supported(Format::Plain));
    for (Format f : {Format::Zstd, Format::Gzip, Format::Bzip2}) {
        SCOPED_TRACE(GamesFile::suffixOf(f));
        ScratchDir dir;
        std::string path = dir / (std::string("games.pgn") + GamesFile::suffixOf(f));
        writeFile(path, compress(f, "x"));
        GamesFile file;
        bool supported = GamesFile::supported(f);
        bool listed = GamesFile::supportedList().find(GamesFile::suffixOf(f) + 1) != std::string::npos;
        EXPECT_EQ(listed, supported);
        EXPECT_EQ(file.open(path.c_str()), supported);
        if (!supported) {
            EXPECT_EQ(errno, ENOTSUP);
            EXPECT_NE(file.error().find("this build reads no "), std::string::npos) << file.error();
        }
    }
}

TEST(GamesFile, EveryBuiltInFormatGivesBackTheBytesOrReportsDamage) {
    const std::string text = collection();
    int formats = 0;
    for (Format f : {Format::Plain, Format::Zstd, Format::Gzip, Format::Bzip2}) {
        if (!GamesFile::supported(f)) continue;
        ++formats;
        SCOPED_TRACE(std::string("format ") + GamesFile::suffixOf(f));
        const std::string whole = compress(f, text);
        ASSERT_GT(whole.size(), 16u);
        std::string randomBytes(20000, '\0');
        std::mt19937 random(11);
        for (char& c : randomBytes) c = char(random());
        struct Case {
            const char* name;
            std::string bytes, text;  // text: what must come back when whole
            bool damaged;
        };
        const std::vector<Case> cases = {
            {"whole", whole, text, false},
            {"two streams one after the other", whole + compress(f, "tail\n"), text + "tail\n", false},
            {"cut short", whole.substr(0, whole.size() / 2), "", true},
            {"cut by one byte", whole.substr(0, whole.size() - 1), "", true},
            {"random bytes", randomBytes, "", true},
            {"empty", "", "", true},
        };
        for (const Case& c : cases) {
            if (f == Format::Plain && c.damaged) continue;  // plain text is never damaged
            SCOPED_TRACE(c.name);
            ScratchDir dir;
            std::string path = dir / (std::string("games.pgn") + GamesFile::suffixOf(f));
            writeFile(path, c.bytes);
            Read r = readAll(path);
            ASSERT_TRUE(r.opened) << r.error;
            EXPECT_EQ(r.damaged, c.damaged) << r.error;
            if (c.damaged) {
                EXPECT_FALSE(r.error.empty());
                // What came before the damage is a prefix of the text.
                EXPECT_EQ(text.compare(0, r.text.size(), r.text), 0);
            } else {
                EXPECT_TRUE(r.text == c.text) << r.text.size() << " vs " << c.text.size();
            }
        }
    }
    EXPECT_GE(formats, 1);
}

TEST(GamesFile, OnlyRegularFilesOpen) {
    ScratchDir dir;
    for (const std::string& path : {std::string("/dev/zero"), dir.path(), dir / "missing.pgn.gz"}) {
        SCOPED_TRACE(path);
        GamesFile f;
        EXPECT_FALSE(f.open(path.c_str()));
        EXPECT_EQ(f.file(), nullptr);
    }
}

}  // namespace
