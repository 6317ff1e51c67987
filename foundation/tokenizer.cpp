/*
 * Cuts words off a text by moving one offset: next() advances it past a word and its delimiters,
 * rest() only reads from it.
 */
#include "foundation/tokenizer.h"

#include <cstring>

Tokenizer::Tokenizer(const SharedString& text, const char* delimiters) : text_(text), delimiters_(delimiters) {}

SharedString Tokenizer::next() {
    const uint32_t end = text_.count();
    if (offset_ >= end) return SharedString();
    const char* r = text_.chars() + offset_;
    size_t p = (delimiters_ && *delimiters_) ? std::strcspn(r, delimiters_) : end - offset_;
    // Taken as well when there are no delimiters, so strspn below never gets a null set.
    if (r[p] == 0) {
        // No delimiter left: the word is the whole rest.
        SharedString token = rest();
        // Only after rest(), which starts at the old offset.
        offset_ = end;
        return token;
    }
    SharedString token(r, uint32_t(p));
    // In "go \t depth" p goes from 2 to 5.
    p += std::strspn(r + p, delimiters_);
    offset_ += uint32_t(p);
    return token;
}

SharedString Tokenizer::rest() const {
    if (offset_ == 0) return text_;
    if (offset_ >= text_.count()) return SharedString();
    return SharedString(text_.chars() + offset_, text_.count() - offset_);
}
