/*
 * Serves two book formats through one interface: the path picks the reader, and moves come from
 * the Polyglot reader while it is open, otherwise from the chooser.
 */
#include "book/book.h"

#include <cstdio>
#include <string>

#include "board/board.h"
#include "foundation/filesystem.h"
#include "foundation/inifile.h"

bool Book::loadBook(const char* path, const IniFile& config, LineSink& out) {
    if (!path || !*path) return false;
    // A null or empty path has already returned, keeping the current book. A Polyglot book left
    // open would hide a newly opened one of the other format.
    close();
    std::string name = slashPath(path);
    bool polyglotBook = isPolyglotPath(name.c_str());
    if (polyglotBook ? !polyglot.open(name.c_str()) : !file.open(name.c_str())) {
        out.say("could not read book file: %s", path);
        return false;
    }
    out.say("book found: %s, %u positions", path, polyglotBook ? polyglot.entryCount() : file.recordCount());
    chooser.configure(config);
    return true;
}

void Book::close() {
    file.close();
    polyglot.close();
}

Move Book::pickMove() {
    if (!polyglot.isOpen()) return chooser.pickMove();
    const Board& board = polyglot.board();
    // Zero means no limit; with 20, a historyCount of 20 still picks and 21 gives no move.
    // Negative limits become 0, as the cast alone would make them huge.
    if (chooser.maxPly != 0 && board.historyCount > uint32_t(chooser.maxPly < 0 ? 0 : chooser.maxPly)) return 0;
    return polyglot.pickMove(chooser.random);
}

void Book::printCandidates(FILE* out) {
    if (polyglot.isOpen())
        polyglot.printCandidates(out, chooser.random);
    else
        chooser.printCandidates(out);
}
