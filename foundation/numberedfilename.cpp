/*
 * Builds candidate file names and claims the first that can be created exclusively. createNext()
 * has next() advance the number and rebuild the path, then tries to create that file, repeating
 * while the name is taken. Only the first next() probes the disk; later ones just count up.
 */
#include "foundation/numberedfilename.h"

#include <cerrno>

#include "foundation/filesystem.h"
#include "platform/fsys.h"

namespace {
// Numbers tried before createNext() gives up on a directory full of taken names.
constexpr int MaxAttempts = 100000;
}

NumberedFileName::NumberedFileName(const char* directory, const char* prefix, const char* suffix)
    : directory_(directory), prefix_(prefix), suffix_(suffix) {}

void NumberedFileName::build() {
    SharedString p;
    if (!directory_.empty()) {
        p.append(directory_.chars());
        p.append("/");
    }
    p.append(prefix_.chars());
    if (!fixedText_.empty()) {
        p.append(fixedText_.chars());
    } else {
        char middle[24];
        snprintf(middle, sizeof middle, "%0*d", int(digits_), int(number_));
        p.append(middle);
    }
    p.append(suffix_.chars());
    path_ = p;
}

void NumberedFileName::next() {
    if (!scanned_) {
        scanned_ = true;
        for (number_ = 0;; ++number_) {
            build();
            if (!fixedText_.empty() || !FileSystem::exists(path_.chars()) || number_ == INT32_MAX - 1) break;
        }
        // Cancels the shared increment below: if 3 is free, number_ drops to 2 and returns to 3.
        --number_;
    }
    ++number_;
    build();
}

FILE* NumberedFileName::createNext() {
    for (int attempt = 0; attempt < MaxAttempts; ++attempt) {
        next();
        if (FILE* f = createExclusive(path_.chars())) return f;
        // Only a taken name is worth another number.
        if (errno != EEXIST) return nullptr;
    }
    errno = EEXIST;
    return nullptr;
}
