/*
 * Turns the text after a book command into file names, hands the work to the builder or the
 * merger, and shows the outcome on the console. Building and merging both close the open book
 * before they look at their arguments, so a usage error also leaves no book open. A failed step
 * returns early, and the result is opened after a success.
 */
#include "app/bookcommands.h"

#include <cstdio>
#include <string>

#include "book/book.h"
#include "book/builder.h"
#include "book/merge.h"
#include "protocol/game.h"

namespace {

constexpr const char* BookNotOpen = "book not open!";
// Room for "%200s": 200 characters and the NUL.
constexpr int PathRoom = 201;

}  // namespace

void buildBookCommand(const char* rest, Book& book, Game& game, const IniFile& config, const char* configFile) {
    static const char* const Usage = "Usage:\n    buildbook <pgnfile> [inifile [maxgames]]]";
    book.close();
    char pgn[PathRoom] = "", ini[PathRoom] = "";
    int maxGames = 0;
    if (!*rest || sscanf(rest, "%200s %200s %i", pgn, ini, &maxGames) < 1) {
        printf("%s\n", Usage);
        return;
    }
    std::string written;
    bool replayed = false;
    // A missing inifile word leaves ini empty, which selects configFile; a missing game count
    // stays 0.
    bool built = buildBook("", *ini ? ini : configFile, pgn, maxGames, &written, &replayed);
    // The builder replays games on a board of its own; the game starts again
    // from the start position, also after a build that failed on the way.
    if (replayed || built) game.newGame();
    if (!built) return;
    printf("opening %s...\n", written.c_str());
    book.loadBook(written.c_str(), config);
    if (book.isOpen())
        book.printCandidates(stdout);
    else
        printf("%s\n", BookNotOpen);
}

void mergeBookCommand(const char* rest, Book& book) {
    static const char* const Usage = "Usage:\n    mergebook <masterbook> <secondarybook> <resultbook>";
    book.close();
    char master[PathRoom], second[PathRoom], result[PathRoom];
    // The three buffers start uninitialised, so nothing may read them unless all three words were
    // converted.
    if (!*rest || sscanf(rest, "%200s %200s %200s", master, second, result) != 3) {
        printf("%s\n", Usage);
        return;
    }
    if (!mergeBooks(master, second, result)) return;
    if (book.file.open(result)) book.printCandidates(stdout);
}

void logBookCommand(Book& book) {
    // The order matters: a book that is open while its file member is not is reported as Polyglot.
    if (book.file.isOpen())
        printBookStatistics(book.file);
    else if (book.isOpen())
        printf("logbook: the open book is a Polyglot book; statistics are of .tvk books\n");
    else
        printf("%s\n", BookNotOpen);
}
