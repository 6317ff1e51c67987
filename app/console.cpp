/*
 * Interprets console lines: the first word selects a command by exact, case-sensitive comparison,
 * and a word that matches none is tried as a FEN or as moves. The commands share the game's board,
 * the search driver, the book and one search request, which the time and depth commands fill and
 * "g" hands to the driver. Because a search can run in the background, commands that would disturb
 * it stop it before they act.
 */
#include "app/console.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/bench.h"
#include "app/bookcommands.h"
#include "board/display.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/staged.h"
#include "book/book.h"
#include "foundation/inifile.h"
#include "foundation/tokenizer.h"
#include "protocol/game.h"
#include "search/driver.h"
#include "search/limits.h"
#include "search/threadcount.h"

namespace {

constexpr const char* Delimiters = " \t";

// Reads a signed number the way " %i" does; false when the text does not start with one.
bool readInt(const char* text, int& value) { return sscanf(text, " %i", &value) == 1; }

// A perft or divide depth read as readInt does, but never wrapped: a number
// beyond an int is kept at its size (up to the limits of long long) so that
// the depth check refuses it. False when the text does not start with one.
bool readDepth(const char* text, long long& value) {
    // Base 0 accepts prefixes: "12" is 12, "0x10" is 16 and "010" is 8. An oversized number stops
    // at the limit of long long, and end stays at text when no digits were found.
    char* end = nullptr;
    value = strtoll(text, &end, 0);
    return end != text;
}

// Accepts a lone dot, or a word that starts with 1 to 9 and holds just digits and at most one dot:
// "12" and "12." pass, "1..." and "1.e4" do not.
bool isMoveNumber(const char* w) {
    if (strcmp(w, ".") == 0) return true;
    if (*w < '1' || *w > '9') return false;
    int dots = 0;
    for (const char* p = w + 1; *p; ++p) {
        if (*p == '.') {
            if (++dots > 1) return false;
        } else if (!isdigit((unsigned char)*p)) {
            return false;
        }
    }
    return true;
}

// A deliberately wide test: apart from the castling forms, a single digit from 1 to 8 anywhere is
// enough, so "e4" and "Nbd7" pass, and so does "abc1". parseMove makes the real decision later.
bool isMoveLike(const char* w) {
    if (!strcmp(w, "o-o") || !strcmp(w, "o-o-o") || !strcmp(w, "O-O") || !strcmp(w, "O-O-O")) return true;
    for (const char* p = w; *p; ++p)
        if (*p >= '1' && *p <= '8') return true;
    return false;
}

// Tests just the piece placement field, such as "8/8/4k3/8/8/8/8/4K3": permitted characters, at
// least one slash and two kings in total. Colours and rank lengths are not examined here;
// game.setUp has the last word.
bool looksLikeFen(const char* w) {
    int kings = 0;
    bool slash = false;
    for (const char* p = w; *p; ++p) {
        if (!strchr("12345678pnbrqkPNBRQK/", *p)) return false;
        if (*p == '/') slash = true;
        if (*p == 'k' || *p == 'K') ++kings;
    }
    return slash && kings == 2;
}

}  // namespace

// Keeps references to all four objects, so they must outlive the console.
Console::Console(SearchDriver& search, Game& game, Book& book, const IniFile& config)
    : driver(search), game(game), book(book), config(config) {}

bool Console::handleLine(const SharedString& command, const SharedString& restText) {
    const char* cmd = command.chars();
    const char* rest = restText.chars();
    Board& board = game.board();
    auto is = [&](const char* name) { return strcmp(cmd, name) == 0; };

    if (is("q")) return false;
    if (is("help") || is("h") || is("?")) {
        printHelp();
        return true;
    }
    // With async on a search may still run: commands that change the game,
    // the table or the search settings stop it first. Others leave it running.
    auto stopSearch = [&] {
        // Waits for the search to end, so the command that follows does not change the board or
        // the table underneath it.
        if (driver.isSearching()) driver.stopAndWait();
    };
    // An empty line counts because it prints the board. Of the settings, just the thread count
    // needs a stopped search. Typed moves and FENs are missing from this list because
    // playMovesOrFen stops the search itself, once it has recognised the word. A new command that
    // changes the game or the table has to be added here.
    bool touches = !*cmd || is("divide") || is("book") || is("loadbook") || is("fen") || is("g") || is("moves") ||
                   is("m") || is("maxtime") || is("mt") || is("perft") || is("reset") || is("bench") || is("buildbook") || is("mergebook") ||
                   (is("set") && strncmp(rest, "threads", 7) == 0);
    if (touches) stopSearch();

    if (!*cmd) {
        printBoard(board, stdout);
    } else if (is("divide")) {
        // Missing or unreadable text falls back to depth 1, while perft below reports unreadable
        // text as an error. The depth is narrowed to int after perftDepthAccepted has agreed to
        // it.
        long long n = 1;
        if (!readDepth(rest, n)) n = 1;
        if (perftDepthAccepted(board, n)) divide(board, int(n));
    } else if (is("book")) {
        if (book.isOpen())
            book.printCandidates(stdout);
        else
            printf("book not open!\n");
    } else if (is("buildbook")) {
        buildBookCommand(rest, book, game, config, configFile.c_str());
    } else if (is("mergebook")) {
        mergeBookCommand(rest, book);
    } else if (is("logbook")) {
        logBookCommand(book);
    } else if (is("loadbook")) {
        book.loadBook(rest, config);
    } else if (is("fen")) {
        if (!*rest) {
            printf("fen is required\n");
            return true;
        }
        // The board is printed after a refused FEN as well, so the user sees which position now
        // stands.
        if (!game.setUp(rest)) printf("setfen failed\n");
        printBoard(board, stdout);
    } else if (is("g")) {
        search(restText);
    } else if (is("moves") || is("m")) {
        listMoves();
    } else if (is("maxdepth") || is("md")) {
        int n = 0;
        if (*rest && !readInt(rest, n)) {
            printf("illegal arg: %s\n", rest);
            return true;
        }
        // No argument and negative numbers both store 0.
        request.maxDepth = n < 0 ? 0 : n;
    } else if (is("maxtime") || is("mt")) {
        maxTime(rest);
    } else if (is("perft")) {
        // Without an argument the depth is 2.
        long long n = 2;
        if (*rest && !readDepth(rest, n)) {
            printf("illegal arg: %s\n", rest);
            return true;
        }
        if (perftDepthAccepted(board, n)) perftBenchmark(board, int(n), machineMhz);
    } else if (is("reset")) {
        game.setUp(startFen());
        printBoard(board, stdout);
    } else if (is("set")) {
        set(rest);
    } else if (is("bench")) {
        bench(rest);
    } else {
        // Reached by every word that no branch above took, including plain moves such as "e4".
        playMovesOrFen(command, restText);
    }
    return true;
}

void Console::printHelp() {
    static const char* const lines[] = {
        "help",
        "--------------------------------------------------------",
        "[p]<sq>         move piece p to square sq",
        "g(o)            search",
        "reset           setup initial position",
        "fen <fen>       setup board according to <fen>",
        "m(ax)t(ime)     set max search time (seconds)",
        "m(ax)d(epth)    set max search depth",
        "m(oves)         show all legal moves",
        "",
        "book            show book contents",
        "buildbook ...   create opening book from PGN file, see readme",
        "mergebook ...   create opening book from PGN file, see readme",
        "divide [n]      count legal positions per move",
        "perft  [n]      count legal moves to depth [n]",
        "set             display/alter options",
        "",
        "uci             enter uci mode",
        "",
        "q(uit)          exit",
        "--------------------------------------------------------",
        "",
    };
    for (const char* line : lines) printf("%s\n", line);
}

// The argument is compared as a whole, so one line can ask for "nobook" or for "tt", not both.
// Each overrides its setting for this search and leaves the setting itself unchanged.
void Console::search(const SharedString& rest) {
    Board& board = game.board();
    if (settings.book && !(rest == "nobook")) {
        // A null move means the book offers nothing, and the search goes ahead. A book move is
        // printed but not played, and no search starts.
        if (Move m = game.askBook()) {
            book.printCandidates(stdout);
            char text[16];
            moveToText(board, text, m);
            printf("picked book move: %s\n", text);
            return;
        }
    }
    // "g nobook" still clears the table when cleartt is on, since just the exact word "tt"
    // prevents it.
    if (settings.clearTt && !(rest == "tt"))
        driver.clearTable();
    else
        printf("tt not cleared\n");
    // The console's search has no front-end listening; its trace is the log.
    driver.start(board, request, settings.async);
}

void Console::listMoves() {
    Board& board = game.board();
    Move list[MaxMoves];
    // The generator fills the array from the front and returns the position after the last move,
    // so the difference of the two pointers is the number of moves.
    Move* end = generateAll(board, list, board.gameLastMove());
    printf("#moves = %i\n", int(end - list));
    char text[16];
    for (Move* it = list; it != end; ++it) {
        moveToText(board, text, *it);
        printf("%s ", text);
        // Cross-checks the generator against isMove: a generated move that isMove rejects is
        // flagged in the listing, which points to a disagreement between the two.
        if (!isMove(board, *it)) printf("\n--!isMove()?!\n");
    }
    printf("\n");
}

// Takes up to three numbers: seconds, moves and increment in seconds. With no argument, or with 0
// seconds, the request stays as it is and the current levels are printed.
void Console::maxTime(const char* rest) {
    unsigned s = 0, m = 0, i = 0;
    if (*rest && sscanf(rest, " %u %u %u", &s, &m, &i) < 1) {
        printf("illegal arg: %s\n", rest);
        return;
    }
    if (s) {
        // The cap keeps the product inside an int: 2000000 seconds become 2000000000 ms, below the
        // limit of 2147483647. The increment gets the same cap.
        int ms = int(std::min<unsigned>(s, 2000000u) * 1000u);
        // "mt 10" sets a fixed 10000 ms. "mt 300 40 5" sets a clock with 40 moves, 300000 ms and
        // an increment of 5000 ms.
        if (m == 0)
            request.setFixedTime(ms);
        else
            request.clock = SearchClock::control(int(m), ms, int(std::min<unsigned>(i, 2000000u) * 1000u), 0);
    }
    // The levels the next search gets.
    SearchLimits limits;
    // Works on a local object, so the levels can be shown without starting or altering a search.
    // The lines are printed in a different order from the array, so each index has to stay with
    // its label.
    request.applyTo(limits);
    printf("millis=%u\n", unsigned(limits.levels[2].load()));
    printf("  easy=%u\n", unsigned(limits.levels[0].load()));
    printf("  next=%u\n", unsigned(limits.levels[1].load()));
    printf("  hi  =%u\n", unsigned(limits.levels[3].load()));
    printf("  lo  =%u\n", unsigned(limits.levels[4].load()));
}

// Without two words it shows the current settings, so "set book" alone changes nothing. The width
// 8 leaves room for the NUL in each buffer; longer words are cut there, so a new setting's name
// must fit in 8 characters.
void Console::set(const char* rest) {
    char name[9] = "", value[9] = "";
    if (!*rest || sscanf(rest, "%8s %8s", name, value) != 2) {
        printf("async  =%i\n", settings.async ? 1 : 0);
        printf("book   =%i\n", settings.book ? 1 : 0);
        printf("cleartt=%i\n", settings.clearTt ? 1 : 0);
        printf("threads=%i\n", driver.threadCount());
        return;
    }
    // Just the first character of the value counts: "1" and "10" switch on, while "0", "on" and
    // "true" switch off.
    if (!strcmp(name, "async"))
        settings.async = value[0] == '1';
    else if (!strcmp(name, "book"))
        settings.book = value[0] == '1';
    else if (!strcmp(name, "cleartt"))
        settings.clearTt = value[0] == '1';
    else if (!strcmp(name, "threads"))
        driver.setThreadCount(chooseThreads(ThreadRoute::Console, value).count);
    else
        printf("set: unknown parameter: %s\n", name);
}

// Handles a line whose first word is no command. A FEN replaces the position; otherwise the words
// are taken one by one as move numbers and moves, so "1. e4 e5" plays two moves.
void Console::playMovesOrFen(const SharedString& command, const SharedString& rest) {
    Board& board = game.board();
    const char* cmd = command.chars();
    if (xboardMode) {
        printf("Error (unknown command): %s\n", cmd);
        return;
    }
    // The search has to stop before the board changes. A word that is neither a FEN nor a move
    // leaves a background search running, so a typing error does not end it.
    if (looksLikeFen(cmd) || isMoveLike(cmd) || isMoveNumber(cmd)) {
        if (driver.isSearching()) driver.stopAndWait();
    }
    if (looksLikeFen(cmd)) {
        // The line was split at its first blank, so the placement field and the remaining fields
        // are joined again before the set-up.
        SharedString fen(cmd);
        fen.append(" ");
        fen.append(rest.chars());
        if (!game.setUp(fen.chars())) printf("setfen failed\n");
        printBoard(board, stdout);
        return;
    }
    Tokenizer words(rest, Delimiters);
    SharedString word = command;
    bool played = false;
    for (;;) {
        const char* w = word.chars();
        if (isMoveNumber(w)) {
            played = false;
        } else {
            if (!isMoveLike(w)) {
                played = false;
                break;
            }
            // Each word is parsed against the board as the moves before it left it, so the moves
            // must be played in order. Moves played before a failing word are not taken back.
            Move m = parseMove(board, w);
            if (!m) {
                printf("invalid move: %s\n", w);
                played = false;
                break;
            }
            // The game can still refuse a move that was parsed, which is why there are two
            // different messages.
            Move r = game.play(m);
            if (!r) {
                printf("move not accepted: %s\n", w);
                played = false;
                break;
            }
            played = true;
        }
        word = words.next();
        if (word.empty()) break;
    }
    if (played) {
        printBoard(board, stdout);
        board.compactPieceLists();
    } else {
        printf("no such command: %s\n", cmd);
    }
}

// Without an argument the depth stays 0, which selects the default depth of the bench.
void Console::bench(const char* rest) {
    int depth = 0;
    if (*rest && !readInt(rest, depth)) {
        printf("illegal arg: %s\n", rest);
        return;
    }
    runBench(depth);
}
