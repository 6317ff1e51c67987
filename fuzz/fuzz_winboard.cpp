// Feeds arbitrary lines to the WinBoard front-end as the input loop does
// (handleLine, then a bare move), with a real search driver behind it. The
// searches are kept tiny: every input starts with a depth limit and a short
// fixed time, and every line is followed by stopping and waiting for the
// search. Between lines, with no search running, the game board must be
// consistent (keys, history bounds) and the front-end idle.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/board.h"
#include "book/book.h"
#include "foundation/logger.h"
#include "foundation/sharedstring.h"
#include "foundation/tokenizer.h"
#include "protocol/settings.h"
#include "protocol/winboard.h"
#include "search/driver.h"
#include "search/limits.h"
#include "search/tt.h"

namespace {

struct Harness {
    TransTable tt{256};
    SearchDriver search{tt};
    Game game;
    Book book{game.board()};
    FILE* sink = std::fopen("/dev/null", "w");
    WinboardProtocol* wb = nullptr;

    Harness() {
        // Board and console messages (refused FENs, odd move text) go nowhere.
        if (!std::freopen("/dev/null", "w", stdout)) std::abort();
        search.boot();
        game.attachBook(book);
        game.setUp(startFen());
        wb = new WinboardProtocol(search, game, ProtocolSettings{}, sink);
        line("xboard");
        Logger::setSink(nullptr);
    }

    void settle() {
        do search.stopAndWait();
        while (search.isSearching());
    }

    void line(const std::string& text) {
        const char* p = text.c_str();
        while (*p == ' ' || *p == '\t') ++p;
        Tokenizer words(SharedString(p), " \t");
        SharedString command = words.next();
        std::string name = command.chars();
        if (name == "quit") return;  // ends the process
        SharedString rest = words.rest();
        // A large table would only measure the allocator.
        if (name == "memory") rest = SharedString("1");
        if (!wb->handleLine(command, rest)) wb->handleBareMove(command, rest);
        settle();
        check();
    }

    void check() {
        if (wb->status() != WinboardProtocol::Idle) std::abort();
        Board& b = game.board();
        if (b.historyCount >= HistorySize) std::abort();
        if (b.key != b.computeKey() || b.pawnKey != b.computePawnKey()) std::abort();
        if (b.lastIrreversible > b.historyCount) std::abort();
    }
};

Harness& harness() {
    static Harness* h = new Harness;  // never destroyed: the search thread outlives the run
    return *h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Harness& h = harness();
    // Each input is a fresh game with tiny searches; the input may change
    // the limits again, but every line ends with a stop.
    for (const char* l : {"new", "force", "sd 1", "st 0.005", "easy", "nopost", "exit"}) h.line(l);
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t pos = 0;
    int lines = 0;
    while (pos <= text.size() && lines < 64) {
        size_t nl = text.find('\n', pos);
        std::string l = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l.find('\0') == std::string::npos) h.line(l);
        ++lines;
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return 0;
}
