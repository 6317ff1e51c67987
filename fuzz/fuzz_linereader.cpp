// Feeds arbitrary bytes through the line reader and each line through the
// command tokenizer, as the input loop does. Every line must be a proper
// NUL-terminated string of the reported length, and tokenizing must reach
// the end of the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/logger.h"
#include "foundation/sharedstring.h"
#include "foundation/textfile.h"
#include "foundation/tokenizer.h"
#include "platform/fsys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Logger::setSink(nullptr);  // the reader logs buffer growth
    FILE* f = openMemoryFile(data, size);
    if (!f) return 0;
    size_t total = 0;
    {
        TextFile text(f);
        while (char* line = text.readline()) {
            uint32_t n = text.lineLength();
            if (std::strlen(line) != n) abort();
            if (n && line[n - 1] == '\r') abort();
            total += n + 1;
            if (total > size + 1) abort();  // more text than input: a line was read twice

            Tokenizer words(SharedString(line), " \t");
            size_t consumed = 0;
            for (int guard = 0;; ++guard) {
                SharedString word = words.next();
                consumed += word.count();
                if (consumed > n || guard > int(n) + 1) abort();
                if (words.atEnd()) break;
            }
        }
    }
    fclose(f);
    return 0;
}
