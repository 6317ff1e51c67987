#pragma once
// Splits a text into words. The text is kept whole as a SharedString with the
// offset of the part not yet consumed; each next() cuts the rest before the
// first delimiter and then skips the whole run of delimiters after it. So
// "go \t depth" yields "go" then "depth"; only delimiters at the very start of
// the rest give one empty word. With no delimiter left the word is the whole
// rest, and the rest becomes empty (later calls give empty words).
//
// A word costs its own length: next() looks only at the word and the
// delimiters after it, never at the rest of the text, so splitting a line of
// any length takes time in proportion to the line.
#include <cstdint>

#include "foundation/sharedstring.h"

class Tokenizer {
public:
    // delimiters: a NUL-terminated set, e.g. " \t"; null means none. The set
    // is not copied and must outlive the tokenizer.
    Tokenizer(const SharedString& text, const char* delimiters);

    SharedString next();
    // The text not yet consumed (a copy of it unless nothing was consumed).
    SharedString rest() const;
    bool atEnd() const { return offset_ >= text_.count(); }

private:
    SharedString text_;
    uint32_t offset_ = 0;
    const char* delimiters_;
};
