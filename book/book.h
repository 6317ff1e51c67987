#pragma once
// The process's opening book: the open book file and its move chooser, or
// an open Polyglot book (a path ending in ".bin").
#include <cstdio>

#include "board/types.h"
#include "book/bookfile.h"
#include "book/chooser.h"
#include "book/polyglot.h"
#include "foundation/linesink.h"

class Board;
class IniFile;

struct Book {
    BookFile file;
    BookChooser chooser;
    PolyglotBook polyglot;

    explicit Book(Board& board) : file(board), chooser(file), polyglot(board) {}

    // Opens the book at path (a '\\' in it is read as '/'), closing the book
    // that is open; a path ending in ".bin" (any case) is read as a Polyglot
    // book. Says "book found: %s, %u positions" (the path as given, the
    // number of records) to out and configures the chooser from config on
    // success, "could not read book file: %s" on failure. An empty path does
    // nothing: false.
    bool loadBook(const char* path, const IniFile& config, LineSink& out = consoleLines());
    bool isOpen() const { return file.isOpen() || polyglot.isOpen(); }
    void close();

    // A legal book move for the Board's position, or 0. A Polyglot book obeys
    // the chooser's "book.play.maxply" and "book.play.random"; its other
    // criteria need game counts that such books do not have.
    Move pickMove();
    // The open book's candidates for the Board's position.
    void printCandidates(FILE* out = stdout);
};
