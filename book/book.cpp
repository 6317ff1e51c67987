#include "book/book.h"

#include <cstdio>
#include <string>

#include "foundation/filesystem.h"
#include "foundation/inifile.h"

bool Book::loadBook(const char* path, const IniFile& config, FILE* out) {
    if (!path || !*path) return false;
    file.close();
    std::string name = slashPath(path);
    if (!file.open(name.c_str())) {
        fprintf(out, "could not read book file: %s\n", path);
        return false;
    }
    fprintf(out, "book found: %s, %u positions\n", path, file.recordCount());
    chooser.configure(config);
    return true;
}
