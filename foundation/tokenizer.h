#pragma once
// Splits a text into words. The rest not yet consumed is kept as a
// SharedString; each next() cuts the text before the first delimiter and then
// skips the whole run of delimiters after it. So "go \t depth" yields "go"
// then "depth"; only delimiters at the very start of the rest give one empty
// word. With no delimiter left the word is the whole rest, and the rest
// becomes empty (later calls give empty words).
#include "foundation/sharedstring.h"

class Tokenizer {
public:
    // delimiters: a NUL-terminated set, e.g. " \t"; null means none. The set
    // is not copied and must outlive the tokenizer.
    Tokenizer(const SharedString& text, const char* delimiters);

    SharedString next();
    const SharedString& rest() const { return rest_; }
    bool atEnd() const { return rest_.empty(); }

private:
    SharedString rest_;
    const char* delimiters_;
};
