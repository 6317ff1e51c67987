// Feeds arbitrary bytes to the UCI front-end as input lines, with a real
// search driver behind it. Each line is cut into its first word and the rest
// as the input loop does. Searches are kept tiny: every "go" gets a node and a
// depth limit appended (later words override earlier ones), and after each
// line the harness waits a moment for the search to end and then stops it.
// Lines the harness cannot let through: "quit" (ends the process), "uci"
// (moves standard error, where the crash reports go, to a file) and Hash
// sizes (a 4 GB table per input would only measure the allocator).
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "board/board.h"
#include "book/book.h"
#include "foundation/logger.h"
#include "foundation/sharedstring.h"
#include "foundation/tokenizer.h"
#include "protocol/settings.h"
#include "protocol/uci.h"
#include "search/driver.h"
#include "protocol/game.h"
#include "search/tt.h"

namespace {

struct Harness {
    TransTable tt{TransTable::MinKilobytes};
    SearchDriver driver{tt};
    Game game;
    Book book{game.board()};
    ProtocolSettings settings;
    FILE* sink = fopen("/dev/null", "w");
    UciProtocol* uci = nullptr;

    Harness() {
        Logger::setSink(nullptr);
        driver.boot();
        game.attachBook(book);
        game.setUp(startFen());
        uci = new UciProtocol(driver, game, settings, sink);  // lives as long as the process
    }

    void line(std::string text) {
        while (!text.empty() && text.back() == '\r') text.pop_back();
        size_t start = text.find_first_not_of(" \t");
        text.erase(0, start == std::string::npos ? text.size() : start);
        Tokenizer words(SharedString(text.c_str()), " \t");
        SharedString command = words.next();
        if (command == "quit" || command == "uci") return;
        if (command == "setoption" && strstr(text.c_str(), "Hash") && !strstr(text.c_str(), "Clear")) return;
        if (command == "go") {
            text += " nodes 3000 depth 4";
            Tokenizer again(SharedString(text.c_str()), " \t");
            again.next();
            // The last limits of the line win: every search ends by itself.
            uci->handleLine(command, again.rest());
        } else {
            uci->handleLine(command, words.rest());
        }
        for (int i = 0; i < 200 && driver.isSearching(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        driver.stopAndWait();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness harness;
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t from = 0;
    while (from <= input.size()) {
        size_t nl = input.find('\n', from);
        if (nl == std::string::npos) nl = input.size();
        std::string text = input.substr(from, nl - from);
        // The line reader drops NUL bytes.
        text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
        harness.line(text);
        from = nl + 1;
    }
    return 0;
}
