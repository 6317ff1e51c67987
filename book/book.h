#pragma once
// The process's opening book: the open book file and its move chooser.
#include <cstdio>

#include "book/bookfile.h"
#include "book/chooser.h"

class Board;
class IniFile;

struct Book {
    BookFile file;
    BookChooser chooser;

    explicit Book(Board& board) : file(board), chooser(file) {}

    // Opens the book at path (a '\\' in it is read as '/'), closing the book
    // that is open. Prints "book found: %s, %u positions\n" (the number of
    // records) to out and configures the chooser from config on success,
    // "could not read book file: %s\n" on failure. An empty path does
    // nothing: false.
    bool loadBook(const char* path, const IniFile& config, FILE* out = stdout);
    bool isOpen() const { return file.isOpen(); }
};
