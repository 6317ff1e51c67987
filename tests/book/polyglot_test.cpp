// Polyglot books: hand-made files for the move decoding (castling written as
// the king taking its rook, promotions, en passant), the weighted choice and
// the refusal of damaged files; books made by Debian's polyglot from real
// games for the key, the moves and their weights, walked along polyglot's own
// dump of their lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "book/book.h"
#include "book/polyglot.h"
#include "book/polyglotkey.h"
#include "bookfixture.h"
#include "foundation/inifile.h"
#include "support/process.h"
#include "support/testdata.h"

namespace {

constexpr uint64_t StartKey = 0x463b96181691fc9cULL;  // the published key of the start position

// The move word of "e2e4" (promotion code 0-4 in bits 12-14).
uint16_t moveWord(const std::string& m, int promotion = 0) {
    return uint16_t((m[2] - 'a') | (m[3] - '1') << 3 | (m[0] - 'a') << 6 | (m[1] - '1') << 9 | promotion << 12);
}

struct Entry {
    uint64_t key;
    uint16_t move;
    uint16_t weight;
    uint32_t learn = 0;
};

std::string entryBytes(const Entry& e) {
    std::string s;
    bookfx::put32(s, uint32_t(e.key >> 32));
    bookfx::put32(s, uint32_t(e.key));
    bookfx::put16(s, e.move);
    bookfx::put16(s, e.weight);
    bookfx::put32(s, e.learn);
    return s;
}

std::string bookBytes(const std::vector<Entry>& entries) {
    std::string s;
    for (const Entry& e : entries) s += entryBytes(e);
    return s;
}

// The entries of one key read straight from the file's bytes.
std::vector<Entry> rawEntries(const std::string& bytes, uint64_t key) {
    std::vector<Entry> out;
    for (size_t i = 0; i + 16 <= bytes.size(); i += 16) {
        PolyglotEntry e = decodePolyglotEntry(reinterpret_cast<const unsigned char*>(bytes.data() + i));
        if (e.key == key) out.push_back({e.key, e.move, e.weight, e.learn});
    }
    return out;
}

std::string coordinates(Move m) {
    char text[8];
    moveToCoordinates(m, text);
    return text;
}

// A Book serving its own board.
struct BookRig {
    std::unique_ptr<Board> board = bookfx::position();
    Book book{*board};
    IniFile config;

    bool load(const std::string& path, std::string* printed = nullptr) {
        bool ok = false;
        std::string out = bookfx::stdoutOf([&] { ok = book.loadBook(path.c_str(), config); });
        if (printed) *printed = out;
        return ok;
    }
    void setPosition(const std::string& moves, const char* fen = nullptr) {
        // The book keeps a reference to the board it was made with.
        *board = *bookfx::position(moves, fen);
    }
    // The legal moves the book gives for the position, in coordinates.
    std::map<std::string, unsigned> legalMoves() {
        std::map<std::string, unsigned> moves;
        int n = book.polyglot.readPosition();
        for (int i = 0; i < n; ++i)
            if (book.polyglot.move(i).move) moves[coordinates(book.polyglot.move(i).move)] += book.polyglot.move(i).weight;
        return moves;
    }
};

// Runs Debian's polyglot; its exit status (-1 on a time-out).
int runPolyglot(const std::string& exe, std::vector<std::string> args, const std::string& dir) {
    ChildProcess p;
    args.insert(args.begin(), exe);
    if (!p.start(args, dir)) {
        ADD_FAILURE() << p.error();
        return -1;
    }
    p.closeStdin();
    return p.wait(60000);
}

TEST(PolyglotBook, RecognisedByTheBinExtension) {
    for (const char* yes : {"book.bin", "dir/x.BIN", "a.tvk.Bin", ".bin"}) EXPECT_TRUE(isPolyglotPath(yes)) << yes;
    for (const char* no : {"book.tvk", "bin", "book.bin.tvk", "bookbin", "", "x.bi"}) EXPECT_FALSE(isPolyglotPath(no)) << no;
}

TEST(PolyglotBook, WeightedChoiceSkipsIllegalAndWeightlessEntries) {
    ScratchDir dir;
    writeFile(dir / "w.bin", bookBytes({{StartKey, moveWord("e2e4"), 3},
                                        {StartKey, moveWord("e2e5"), 100},  // no such move
                                        {StartKey, moveWord("g1g3"), 50},   // no such move
                                        {StartKey, moveWord("d2d4"), 1},
                                        {StartKey, moveWord("a2a3"), 0},    // weight 0: never played
                                        {StartKey + 1, moveWord("h2h4"), 9}}));
    BookRig rig;
    std::string printed;
    ASSERT_TRUE(rig.load(dir / "w.bin", &printed));
    EXPECT_EQ(printed, "book found: " + (dir / "w.bin") + ", 6 positions\n");
    EXPECT_EQ(rig.legalMoves(), (std::map<std::string, unsigned>{{"a2a3", 0}, {"d2d4", 1}, {"e2e4", 3}}));

    std::map<std::string, int> picks;
    int draw = 0;
    rig.book.polyglot.randomSource = [&draw] { return draw++; };
    for (int i = 0; i < 32768; ++i) picks[coordinates(rig.book.pickMove())]++;
    EXPECT_EQ(picks, (std::map<std::string, int>{{"e2e4", 24576}, {"d2d4", 8192}}));

    // "book.play.random" 0: the heaviest move every time.
    rig.book.chooser.random = 0;
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(coordinates(rig.book.pickMove()), "e2e4");
    // "book.play.maxply" ends the book after that many plies.
    rig.book.chooser.random = 1;
    rig.book.chooser.maxPly = 1;
    rig.setPosition("e2e4 e7e5");
    EXPECT_EQ(rig.book.pickMove(), 0u);

    std::string table = bookfx::stdoutOf([&] { rig.setPosition(""), rig.book.printCandidates(stdout); });
    EXPECT_NE(table.find(" 75.0%  e2e4        3\n"), std::string::npos) << table;
    EXPECT_NE(table.find(" 25.0%  d2d4        1\n"), std::string::npos) << table;
    EXPECT_NE(table.find("  0.0%  e2e5      100 illegal\n"), std::string::npos) << table;
    EXPECT_NE(table.find("100.0%            154\n"), std::string::npos) << table;
    rig.setPosition("a2a3");
    EXPECT_EQ(bookfx::stdoutOf([&] { rig.book.printCandidates(stdout); }), "position not in book\n");
    EXPECT_EQ(rig.book.pickMove(), 0u);
}

// Entries for one position each: the move word, what it must be read as
// ("" when it is not legal there) and the special flag it must carry.
TEST(PolyglotBook, MoveWordsAsTheEngineMoves) {
    struct Case {
        const char* fen;
        const char* stored;
        int promotion;
        const char* expected;
        Move flag;
    } cases[] = {
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1h1", 0, "e1g1", MoveCastle},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1a1", 0, "e1c1", MoveCastle},
        {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8h8", 0, "e8g8", MoveCastle},
        {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8a8", 0, "e8c8", MoveCastle},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1g1", 0, "e1g1", MoveCastle},  // the king's own move
        {"r3k2r/8/8/8/8/8/8/R3K2R w Qkq - 0 1", "e1h1", 0, "", 0},                // no right left
        {"r3k2r/8/8/8/2b5/8/8/R3K2R w KQkq - 0 1", "e1h1", 0, "", 0},             // through check
        {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", "e1h1", 0, "e1g1", MoveCastle},
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8", 4, "a7a8q", 0},
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8", 1, "a7a8n", 0},
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8", 2, "a7a8b", 0},
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8", 3, "a7a8r", 0},
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8", 0, "", 0},  // a promotion needs its piece
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "e1e2", 4, "", 0},  // and a king move has none
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", 0, "e5d6", MoveEnPassant},
        {"4k3/8/8/K2pP2r/8/8/8/8 w - d6 0 1", "e5d6", 0, "", 0},  // would expose the king
        {"4k3/8/8/8/8/8/8/4K3 b - - 0 1", "e1e2", 0, "", 0},      // the other side's piece
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fen) + " " + c.stored);
        std::unique_ptr<Board> b = bookfx::position("", c.fen);
        ScratchDir dir;
        writeFile(dir / "m.bin", bookBytes({{polyglotKey(*b), moveWord(c.stored, c.promotion), 7}}));
        PolyglotBook book(*b);
        ASSERT_TRUE(book.open((dir / "m.bin").c_str()));
        ASSERT_EQ(book.readPosition(), 1);
        Move m = book.move(0).move;
        if (!*c.expected) {
            EXPECT_EQ(m, 0u) << coordinates(m);
            EXPECT_EQ(book.pickMove(), 0u);
            continue;
        }
        EXPECT_EQ(coordinates(m), c.expected);
        if (c.flag) {
            EXPECT_TRUE(m & c.flag);
        }
        EXPECT_EQ(book.pickMove(), m);
    }
}

TEST(PolyglotBook, DamagedFilesAreRefusedAndLeaveNoBook) {
    const std::string e4 = entryBytes({StartKey, moveWord("e2e4"), 1});
    const std::string d4 = entryBytes({StartKey, moveWord("d2d4"), 1});
    std::string unsorted = entryBytes({StartKey + 1, moveWord("e2e4"), 1}) + d4;
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"one byte short", (e4 + d4).substr(0, 31)},
        {"one byte long", e4 + d4 + "x"},
        {"half an entry", e4.substr(0, 8)},
        {"keys out of order", unsorted},
        {"reserved move bit", e4 + entryBytes({StartKey, uint16_t(moveWord("e2e4") | 0x8000), 1})},
        {"promotion code 5", e4 + entryBytes({StartKey, moveWord("a7a8", 5), 1})},
        {"origin equals destination", e4 + entryBytes({StartKey, moveWord("e2e2"), 1})},
    };
    ScratchDir dir;
    writeFile(dir / "good.bin", e4 + d4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BookRig rig;
        ASSERT_TRUE(rig.load(dir / "good.bin"));
        std::string path = dir / "bad.bin";
        writeFile(path, c.bytes);
        std::string printed;
        EXPECT_FALSE(rig.load(path, &printed));
        EXPECT_EQ(printed, "could not read book file: " + path + "\n");
        EXPECT_FALSE(rig.book.isOpen());
        EXPECT_EQ(rig.book.pickMove(), 0u);
    }
    BookRig rig;
    for (std::string path : {dir / "missing.bin", dir.path() + "/.bin"}) {
        std::string printed;
        EXPECT_FALSE(rig.load(path, &printed));
        EXPECT_EQ(printed, "could not read book file: " + path + "\n");
    }
    std::filesystem::create_directory(dir / "folder.bin");
    EXPECT_FALSE(rig.load(dir / "folder.bin"));
    EXPECT_FALSE(rig.book.isOpen());
}

// Opening a .tvk book closes the Polyglot book and the other way round.
TEST(PolyglotBook, OneBookAtATime) {
    ScratchDir dir;
    writeFile(dir / "p.bin", bookBytes({{StartKey, moveWord("c2c4"), 1}}));
    BookRig rig;
    bookfx::Rec rec{bookKey(*rig.board), "g1f3"};
    rec.wins = 10;
    writeFile(dir / "t.tvk", bookfx::bookBytes({rec}, BookCounters));
    ASSERT_TRUE(rig.load(dir / "p.bin"));
    EXPECT_EQ(coordinates(rig.book.pickMove()), "c2c4");
    ASSERT_TRUE(rig.load(dir / "t.tvk"));
    EXPECT_FALSE(rig.book.polyglot.isOpen());
    EXPECT_EQ(coordinates(rig.book.pickMove()), "g1f3");
    ASSERT_TRUE(rig.load(dir / "p.bin"));
    EXPECT_FALSE(rig.book.file.isOpen());
    EXPECT_EQ(coordinates(rig.book.pickMove()), "c2c4");
}

// A book made by Debian's polyglot from a week of real games.
class MadeBook : public testing::Test {
protected:
    void SetUp() override {
        REQUIRE_SHARED_FILE("pgn/twic0920.pgn");
        REQUIRE_PEER("polyglot", exe);
        polyglot = exe;
        ASSERT_EQ(runPolyglot(exe, {"make-book", "-pgn", testdata::sharedPath("pgn/twic0920.pgn"), "-bin", "twic.bin"},
                              dir.path()),
                  0);
        bytes = readFile(dir / "twic.bin");
        ASSERT_GT(bytes.size(), 1000u);
    }

    ScratchDir dir;
    std::string polyglot, bytes;
};

TEST_F(MadeBook, StartPositionMovesWithTheirWeights) {
    BookRig rig;
    std::string printed;
    ASSERT_TRUE(rig.load(dir / "twic.bin", &printed));
    EXPECT_EQ(printed, "book found: " + (dir / "twic.bin") + ", " + std::to_string(bytes.size() / 16) + " positions\n");

    // What the file holds at the published key, read from its bytes.
    std::map<std::string, unsigned> expected;
    for (const Entry& e : rawEntries(bytes, StartKey)) {
        char text[6];
        polyglotMoveText(*rig.board, e.move, text);
        expected[text] += e.weight;
    }
    for (const char* m : {"e2e4", "d2d4", "g1f3", "c2c4"}) EXPECT_TRUE(expected.count(m)) << m;
    EXPECT_EQ(rig.legalMoves(), expected);

    std::string table = bookfx::stdoutOf([&] { rig.book.printCandidates(stdout); });
    for (const auto& [move, weight] : expected) {
        char line[32];
        snprintf(line, sizeof line, "  %-5s %7u\n", move.c_str(), weight);
        EXPECT_NE(table.find(line), std::string::npos) << line << table;
    }
    // The heaviest first, as the file sorts them.
    size_t first = table.find('\n', table.find("------")) + 1;
    EXPECT_EQ(table.substr(first, 12), " 45.9%  e2e4") << table;

    // A truncated copy is refused.
    writeFile(dir / "short.bin", bytes.substr(0, bytes.size() - 5));
    EXPECT_FALSE(rig.load(dir / "short.bin", &printed));
    EXPECT_EQ(printed, "could not read book file: " + (dir / "short.bin") + "\n");
}

// polyglot's dump of the book's lines (SAN moves; the moves of the dumped
// colour carry their share, "e4{46%}"): every such move must be among the
// legal moves our reader finds for the position, castling included.
TEST_F(MadeBook, EveryDumpedLineIsFoundMoveByMove) {
    BookRig rig;
    ASSERT_TRUE(rig.load(dir / "twic.bin"));
    int checked = 0, castles[2] = {0, 0};
    for (const char* colour : {"white", "black"}) {
        ASSERT_EQ(runPolyglot(polyglot, {"dump-book", "-bin", "twic.bin", "-color", colour, "-out", "dump.txt"},
                              dir.path()),
                  0);
        std::istringstream dump(readFile(dir / "dump.txt"));
        std::string line;
        int lines = 0;
        while (std::getline(dump, line)) {
            size_t colon = line.find(": ");
            if (colon == std::string::npos || !isdigit(static_cast<unsigned char>(line[0]))) continue;
            ++lines;
            // Drop "{trans: ...}" notes; keep "{46%}" on its move.
            std::string text = line.substr(colon + 2);
            for (size_t t; (t = text.find("{trans")) != std::string::npos;)
                text.erase(t, text.find('}', t) - t + 1);
            rig.setPosition("");
            std::istringstream words(text);
            std::string w;
            while (words >> w) {
                if (isdigit(static_cast<unsigned char>(w[0]))) continue;  // "12."
                bool bookMove = w.find('{') != std::string::npos;
                std::string san = w.substr(0, w.find('{'));
                Board& board = rig.book.polyglot.board();
                Move m = parseMove(board, san.c_str());
                ASSERT_NE(m, 0u) << san << " in " << line;
                if (bookMove) {
                    std::map<std::string, unsigned> found = rig.legalMoves();
                    EXPECT_TRUE(found.count(coordinates(m))) << san << " in " << line;
                    if (m & MoveCastle) ++castles[board.sideToMove];
                    ++checked;
                }
                ASSERT_NE(playGameMove(board, m), 0u);
            }
        }
        EXPECT_GT(lines, 100) << colour;
    }
    EXPECT_GT(checked, 1000);
    EXPECT_GT(castles[White], 10);
    EXPECT_GT(castles[Black], 10);
}

// A pawn pinned against its king still puts the en-passant file into the
// key polyglot writes, as it does when the capture is legal.
TEST(PolyglotMadeBook, EnPassantFileAsPolyglotWritesIt) {
    REQUIRE_PEER("polyglot", exe);
    ScratchDir dir;
    const std::string pinned = "b1c3 d7d5 c3e4 d5e4 d2d4 g8f6 d4d5 a7a6 e1d2 e7e5";  // then Kc3
    const std::string free = "e2e4 a7a6 e4e5 d7d5";                                 // then a3
    writeFile(dir / "ep.pgn",
              "[Event \"pinned\"]\n[Result \"1-0\"]\n\n"
              "1. Nc3 d5 2. Ne4 dxe4 3. d4 Nf6 4. d5 a6 5. Kd2 e5 6. Kc3 a5 7. Kb3 1-0\n\n"
              "[Event \"free\"]\n[Result \"1-0\"]\n\n1. e4 a6 2. e5 d5 3. a3 h6 1-0\n\n");
    ASSERT_EQ(runPolyglot(exe, {"make-book", "-pgn", "ep.pgn", "-bin", "ep.bin", "-min-game", "1"}, dir.path()), 0);
    BookRig rig;
    ASSERT_TRUE(rig.load(dir / "ep.bin"));
    struct Case {
        std::string moves, next;
    } cases[] = {{pinned, "d2c3"}, {free, "a2a3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moves);
        rig.setPosition(c.moves);
        ASSERT_NE(rig.book.polyglot.board().epSquare, 0);
        EXPECT_TRUE(rig.legalMoves().count(c.next));
        EXPECT_EQ(coordinates(rig.book.pickMove()), c.next);
    }
}

}  // namespace
