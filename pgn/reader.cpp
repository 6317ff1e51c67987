#include "pgn/reader.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fsys.h"

namespace {

const char* const ResultTexts[PgnResultCount] = {"*", "1/2-1/2", "1-0", "0-1"};
// NAG suffixes by number, 1..6.
const char* const NagSuffixes[7] = {"", "!", "?", "!!", "??", "!?", "?!"};

constexpr int MaxRating = 4000;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
// Characters that end a move word besides blanks: the starts and ends of
// comments and variations glued to a move ("e4{good}", "Nf3)").
bool endsWord(char c) { return isBlank(c) || c == '{' || c == '}' || c == '(' || c == ')' || c == ';'; }

// The first result whose text is a prefix of text, or -1.
int resultPrefix(const char* text) {
    for (int r = 0; r < PgnResultCount; ++r)
        if (strncmp(text, ResultTexts[r], strlen(ResultTexts[r])) == 0) return r;
    return -1;
}

bool startsWith(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// A rating as the start of the value; absent (0) when there is no number or
// it lies outside 0..MaxRating.
int32_t readRating(const char* value) {
    errno = 0;
    char* end = nullptr;
    long v = strtol(value, &end, 10);
    if (end == value || errno == ERANGE || v < 0 || v > MaxRating) return 0;
    return int32_t(v);
}

}  // namespace

const char* pgnResultText(int result) { return (result >= 0 && result < PgnResultCount) ? ResultTexts[result] : "?"; }

void PgnMoves::add(const char* move, uint32_t n) {
    starts_.push_back(uint32_t(text_.size()));
    text_.insert(text_.end(), move, move + n);
    text_.push_back(0);
}

void PgnMoves::appendToLast(const char* suffix) {
    if (starts_.empty()) return;
    text_.pop_back();  // the last move's NUL
    text_.insert(text_.end(), suffix, suffix + strlen(suffix));
    text_.push_back(0);
}

void PgnGame::reset() {
    fen = "";
    white = "";
    black = "";
    date = "";
    event = "";
    site = "";
    round = "";
    eco = "";
    warning = "";
    inComment = false;
    whiteElo = blackElo = 0;
    result = 0;
    moves.clear();
}

int PgnReader::peek() {
    FILE* f = file_.file();
    return f ? peekByte(f) : EOF;
}

bool PgnReader::atEnd() { return !hasPending_ && peek() == EOF; }

char* PgnReader::nextLine() {
    if (hasPending_) {
        hasPending_ = false;
        return pending_.data();
    }
    char* line = file_.readline();
    if (line) ++lineNumber;
    return line;
}

namespace {

// '[' Name ' ' '"' ... '"' ']' at the end (trailing blanks allowed).
bool looksLikeTag(const char* line) {
    if (line[0] != '[' || !isalpha((unsigned char)line[1])) return false;
    const char* p = line + 1;
    while (isalnum((unsigned char)*p) || *p == '_') ++p;
    if (*p != ' ') return false;
    while (*p == ' ') ++p;
    if (*p != '"') return false;
    const char* end = line + strlen(line);
    while (end > p && isBlank(end[-1])) --end;
    return end - p >= 3 && end[-1] == ']' && end[-2] == '"';
}

}  // namespace

PgnGame* PgnReader::nextGame() {
    if (atEnd()) return nullptr;
    // A skimming reader keeps no tags or moves: only the reading state.
    if (skim_) game_.inComment = false;
    else game_.reset();
    depth_ = 0;
    bool header = true;
    while (char* line = nextLine()) {
        if (firstLine_) {
            firstLine_ = false;
            if (startsWith(line, "\xEF\xBB\xBF")) line += 3;  // a UTF-8 byte-order mark
        }
        // "%" in the first column escapes the whole line (outside comments).
        bool escaped = line[0] == '%' && !game_.inComment;
        bool tag = line[0] == '[' && !game_.inComment;
        if (header && tag) {
            if (!skim_) parseTag(line);
            if (atEnd()) break;
            continue;
        }
        if (escaped) {
            if (atEnd()) break;
            continue;
        }
        if (depth_ > 0 && !game_.inComment && looksLikeTag(line)) {
            // An unclosed variation: this line begins the next game.
            pending_.assign(line, line + strlen(line) + 1);
            hasPending_ = true;
            break;
        }
        header = false;
        parseMoveText(line);
        if (atEnd()) break;
        if (!game_.inComment && depth_ == 0 && peek() == '[') break;
    }
    if (!game_.warning.empty()) fprintf(messages_, "line %u: WARN %s\n", lineNumber, game_.warning.chars());
    return &game_;
}

void PgnReader::parseTag(const char* line) {
    const char* blank = strchr(line, ' ');
    if (!blank) return;
    const char* open = strchr(blank, '"');
    const char* valueStart = open ? open + 1 : line + strlen(line);
    // The value up to the closing quote; \" and \\ are escapes.
    SharedString value;
    {
        char buffer[256];
        uint32_t n = 0;
        for (const char* p = valueStart; *p && *p != '"'; ++p) {
            if (*p == '\\' && (p[1] == '"' || p[1] == '\\')) ++p;
            buffer[n++] = *p;
            if (n == sizeof buffer) {
                value.append(buffer, n);
                n = 0;
            }
        }
        value.append(buffer, n);
    }
    if (startsWith(line, "[Event ")) game_.event = value;
    else if (startsWith(line, "[Site ")) game_.site = value;
    else if (startsWith(line, "[Date ")) game_.date = value;
    else if (startsWith(line, "[EventDate ")) game_.date = value;
    else if (startsWith(line, "[Round ")) game_.round = value;
    else if (startsWith(line, "[White ")) game_.white = value;
    else if (startsWith(line, "[Black ")) game_.black = value;
    else if (startsWith(line, "[WhiteElo ")) game_.whiteElo = readRating(value.chars());
    else if (startsWith(line, "[BlackElo ")) game_.blackElo = readRating(value.chars());
    else if (startsWith(line, "[FEN ")) game_.fen = value;
    else if (startsWith(line, "[ECO ")) game_.eco = value;
    else if (startsWith(line, "[Result ")) {
        int r = resultPrefix(valueStart);
        if (r >= 0) {
            game_.result = r;
        } else {
            game_.warning = "invalid result: ";
            game_.warning.append(valueStart);
        }
    }
}

void PgnReader::parseMoveText(const char* line) {
    const char* p = line;
    while (*p) {
        if (game_.inComment) {
            const char* close = strchr(p, '}');
            if (!close) return;  // the comment goes on on the next line
            game_.inComment = false;
            p = close + 1;
            continue;
        }
        if (depth_ > 0) {
            // Inside a variation: only its brackets, comments and ";" count.
            for (; *p && depth_ > 0 && !game_.inComment; ++p) {
                if (*p == '{') game_.inComment = true;
                else if (*p == '(') ++depth_;
                else if (*p == ')') --depth_;
                else if (*p == ';') return;
            }
            continue;
        }
        char c = *p;
        if (isBlank(c) || c == ')' || c == '}') {
            ++p;  // separators, and stray closing brackets
        } else if (c == '{') {
            game_.inComment = true;
            ++p;
        } else if (c == '(') {
            depth_ = 1;
            ++p;
        } else if (c == ';') {
            return;  // a comment to the end of the line
        } else {
            const char* start = p;
            while (*p && !endsWord(*p)) ++p;
            if (!skim_) takeWord(start, uint32_t(p - start));
        }
    }
}

void PgnReader::takeWord(const char* word, uint32_t n) {
    char text[64];
    // Longer words are no moves anyway; keep their start so the builder can
    // quote them.
    if (n >= sizeof text) n = sizeof text - 1;
    memcpy(text, word, n);
    text[n] = 0;

    if (text[0] == '*' || text[0] == '1' || text[0] == '0') {
        int r = resultPrefix(text);
        if (r >= 0) {
            if (game_.result != 0 && game_.result != r) {
                game_.warning = "Warning: mixed results: ";
                game_.warning.append(ResultTexts[r]);
                game_.warning.append(" <> ");
                game_.warning.append(ResultTexts[game_.result]);
            } else {
                game_.result = r;
            }
            return;
        }
        // Not a result ("1.e4", "10.Nf3", "0-0"): a move number or a move.
    }

    // Skip the move number; castling written with zeros becomes O-O / O-O-O.
    const char* rest = text;
    for (;;) {
        if (startsWith(rest, "0-0") && (rest == text || rest[-1] == '.')) {
            char castle[64];
            bool queenSide = startsWith(rest, "0-0-0");
            snprintf(castle, sizeof castle, "%s%s", queenSide ? "O-O-O" : "O-O", rest + (queenSide ? 5 : 3));
            game_.moves.add(castle, uint32_t(strlen(castle)));
            return;
        }
        if ((*rest >= '0' && *rest <= '9') || *rest == '.') ++rest;
        else break;
    }
    if (!*rest) return;  // only a move number

    if (rest[0] == '$' && rest[1] >= '0' && rest[1] <= '9') {
        long nag = strtol(rest + 1, nullptr, 10);
        if (nag >= 1 && nag <= 6) game_.moves.appendToLast(NagSuffixes[nag]);
        return;
    }
    if (rest[0] == '+' || rest[0] == '-' || rest[0] == '=') return;  // evaluation signs
    game_.moves.add(rest, uint32_t(strlen(rest)));
}
