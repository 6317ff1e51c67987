#include "foundation/tokenizer.h"

#include <cstring>

Tokenizer::Tokenizer(const SharedString& text, const char* delimiters) : rest_(text), delimiters_(delimiters) {}

SharedString Tokenizer::next() {
    const char* r = rest_.chars();
    if (!delimiters_ || !*delimiters_ || !std::strpbrk(r, delimiters_)) {
        SharedString token = rest_;
        rest_ = SharedString();
        return token;
    }
    int p = int(std::strcspn(r, delimiters_));
    SharedString token = rest_.substring(0, p);
    p += int(std::strspn(r + p, delimiters_));
    rest_ = rest_.substring(p, int(rest_.count()));
    return token;
}
