#pragma once
// Numbered file names: directory + "/" + prefix + number + suffix, the number
// written with at least four digits (0000, 0037, 12345). The first next()
// finds the lowest number whose file does not exist yet, so gaps are reused;
// later calls add one. createNext() creates the file exclusively and moves on
// past numbers taken meanwhile, so engines started together in one log
// directory never share (or truncate) one file.
#include <cstdint>
#include <cstdio>

#include "foundation/sharedstring.h"

class NumberedFileName {
public:
    // An empty directory gives names without a directory part.
    NumberedFileName(const char* directory, const char* prefix, const char* suffix);

    // Moves to the next free number and rebuilds path().
    void next();
    const SharedString& path() const { return path_; }
    int32_t number() const { return number_; }
    // When not empty, text written in place of the number.
    void setFixedText(const char* text) { fixedText_ = text; }

    // Creates the next free file for writing, never one that exists; path()
    // names it. Null with errno set when it cannot be created.
    FILE* createNext();

private:
    void build();

    SharedString directory_;
    SharedString prefix_;
    int32_t digits_ = 4;
    SharedString suffix_;
    bool scanned_ = false;
    int32_t number_ = -1;
    SharedString path_;
    SharedString fixedText_;
};
