#pragma once
// Reading games from PGN text files, one game at a time, for the book builder.
//
// PgnReader works line by line through a TextFile and refills one PgnGame for
// every game: the tag values the builder filters on and the main-line moves
// as text (move numbers removed, suffixes such as "+", "!" kept). It knows
// tags, results, brace comments over several lines, ";" comments to the end
// of the line, "%" escape lines, nested variations (with comments inside),
// move numbers joined to moves, NAGs $1..$6 (added to the move as "!", "?",
// "!!", "??", "!?", "?!"), evaluation signs and castling written with zeros.
// Everything else becomes move text or is ignored; the builder decides.
//
// A game is its tag lines, then everything up to the next line that starts
// with "[" outside a comment and a variation. A variation that is never
// closed ends at a line shaped like a tag ('[Name "value"]'), so one stray
// "(" cannot swallow the rest of a collection. Memory grows only with the
// longest line (the TextFile's buffer) and the longest game (the move text).
#include <cstdint>
#include <vector>

#include "foundation/sharedstring.h"
#include "foundation/textfile.h"

// The main-line moves of a game, stored back to back in one reused buffer.
class PgnMoves {
public:
    int count() const { return int(starts_.size()); }
    bool empty() const { return starts_.empty(); }
    // The text of move i (0 <= i < count()), valid until the list changes.
    const char* operator[](int i) const { return text_.data() + starts_[size_t(i)]; }
    void clear() {
        text_.clear();
        starts_.clear();
    }
    void add(const char* move, uint32_t n);
    // Appends text to the last move (nothing when the list is empty).
    void appendToLast(const char* suffix);

private:
    std::vector<char> text_;       // each move followed by a NUL
    std::vector<uint32_t> starts_;
};

struct PgnGame {
    SharedString fen;  // empty when the game starts from the initial position
    SharedString white, black;
    SharedString date;  // Date or EventDate, whichever comes later
    SharedString event, site, round, eco;
    SharedString warning;  // empty, or the one warning about this game
    bool inComment = false;
    int32_t whiteElo = 0, blackElo = 0;  // 0 when absent or outside 0..4000
    int32_t result = 0;                  // index into pgnResultText
    PgnMoves moves;

    void reset();
};

constexpr int PgnResultCount = 4;
// "*", "1/2-1/2", "1-0", "0-1" for result 0..3.
const char* pgnResultText(int result);

class PgnReader {
public:
    explicit PgnReader(TextFile& file) : file_(file) {}
    PgnReader(const PgnReader&) = delete;
    PgnReader& operator=(const PgnReader&) = delete;

    // The next game, valid until the next call; null at the end of the file.
    // A game with a warning prints "line %u: WARN %s\n" and is still returned.
    PgnGame* nextGame();
    // Lines read so far, over all games.
    uint32_t lineNumber = 0;

    // For reading a collection in parts. A skimming reader finds where games
    // end and nothing else: no tags, moves or warnings are kept. A reader
    // given a part that does not start the file continues the line count at
    // line (a byte-order mark is only looked for at the start of a file).
    void setSkim(bool skim) { skim_ = skim; }
    void continueAt(uint32_t line) {
        lineNumber = line;
        firstLine_ = false;
    }
    // Whether the last game ended at a line it handed back to the next game
    // (counted in lineNumber already).
    bool handedBackLine() const { return hasPending_; }
    // Where the warning lines go (standard output by default).
    void setMessages(FILE* messages) { messages_ = messages; }

private:
    bool atEnd();
    int peek();
    // The next line: one handed back by the last game first, else the file's.
    char* nextLine();
    void parseTag(const char* line);
    void parseMoveText(const char* line);
    void takeWord(const char* word, uint32_t n);

    TextFile& file_;
    PgnGame game_;
    int depth_ = 0;  // variation nesting of the move text
    bool firstLine_ = true;
    bool skim_ = false;
    FILE* messages_ = stdout;
    // A tag line met inside a variation that was never closed: it starts the
    // next game, which reads it first.
    std::vector<char> pending_;
    bool hasPending_ = false;
};
