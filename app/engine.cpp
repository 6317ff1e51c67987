/*
 * Builds the engine from its configuration and runs the input loop. Each line goes to the UCI
 * front-end, then to the WinBoard front-end and last to the console, and the active protocol
 * decides who is left out. startUp must come before handleLine, promptWanted and run, because it
 * creates the front-ends they use. The book and the bitbases open through the same two methods at
 * start-up and later on request.
 */
#include "app/engine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/display.h"
#include "egbb/egbb.h"
#include "foundation/filesystem.h"
#include "foundation/logger.h"
#include "foundation/numbers.h"
#include "foundation/textfile.h"
#include "foundation/tokenizer.h"
#include "foundation/version.h"
#include "platform/clock.h"
#include "platform/system.h"
#include "protocol/uci.h"
#include "protocol/winboard.h"
#include "search/threadcount.h"

namespace {
// Whole seconds from the configuration, as milliseconds; the default when empty.
int secondsSetting(const SharedString& value, int fallback) {
    if (value.empty()) return fallback;
    // The bounds are in seconds and the result is in milliseconds, like the fallback: "5" gives
    // 5000. Dividing the limit by 1000 first keeps the product within MaxTimeGapMs.
    return int(parseNumber(value.chars(), 0, MaxTimeGapMs / 1000) * 1000);
}
}  // namespace

// Members are built in the order of their declaration in the class, so the table exists before the
// search and the game before the book. The console comes last because it takes references to the
// others. Keep that order when adding members.
Engine::Engine()
    : tt(TransTable::DefaultKilobytes), search(tt), book(game.board()), console(search, game, book, config) {
    // The book needs the game's board at construction, so the game learns of the book afterwards.
    game.attachBook(book);
}

// The front-ends are destroyed before the driver: nothing may call them then.
Engine::~Engine() { search.stopAll(); }

const char* Engine::greet(int argc, char** argv) {
    // Without buffering, output reaches an interface at the other end of a pipe at once, with no
    // flush after each line.
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stdin, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    ignoreSignals();

    printf("\n%s-%s\n", ProgramName, ProgramVersion);
    printf("a chess engine for UCI and xboard interfaces, by %s\n", ProgramAuthor);
    printf("type 'help' for the console commands, 'uci' or 'xboard' for a protocol\n\n");

    // At most one argument is accepted. The null result makes main leave before an engine is
    // constructed.
    if (argc > 2) {
        printf("Usage:  %s [inifile]\n", ProgramName);
        return nullptr;
    }
    return argc == 2 ? argv[1] : "torvan.ini";
}

void Engine::startUp(const char* iniFile) {
    iniFileName = iniFile;
    printf("inifile=%s\n", iniFileName.c_str());
    // A file that fails to load is reported but does not end start-up; the steps below handle
    // empty values.
    if (!config.load(iniFileName.c_str())) printf("could not load inifile: %s\n", iniFileName.c_str());

    // The order counts: board tables come before the start position is set up, and the protocol
    // settings are filled before the front-ends receive them.
    initBoardTables();
    applyConfiguration();
    chooseThreadCount();
    srand(tickCount());
    search.boot();

    uci = std::make_unique<UciProtocol>(search, game, protocolSettings);
    winboard = std::make_unique<WinboardProtocol>(search, game, protocolSettings);

    game.setUp(startFen());
    printBoard(game.board(), stdout);
}

void Engine::applyConfiguration() {
    openBook(config.get("book.file").chars(), consoleLines());

    protocolSettings.uciTrace = parseNumber(config.get("uci.trace").chars(), -1000000, 1000000) > 0;
    protocolSettings.uciLogDir = slashPath(config.get("uci.logdir").chars());
    protocolSettings.uciTimeGap = secondsSetting(config.get("uci.timegap"), 3000);
    protocolSettings.winboardLogDir = slashPath(config.get("winboard.logdir").chars());
    protocolSettings.winboardTimeGap = secondsSetting(config.get("winboard.timegap"), 3000);
    // Gives the front-ends access to openBook and openBitbases through the EngineResources
    // interface.
    protocolSettings.resources = this;

    openBitbases(config.get("egbb.dir").chars(), consoleLines());

    SharedString ttSize = config.get("tt.cachemb");
    // The key is in megabytes and the table size in kilobytes, so 64 becomes 65536. An empty key
    // keeps the size from the constructor.
    if (!ttSize.empty()) search.resizeTable(size_t(parseNumber(ttSize.chars(), 0, TransTable::MaxMegabytes)) * 1024);

    machineMhz = int(parseNumber(config.get("machine.mhz").chars(), 0, 1000000));
    // The console holds copies of these two values, so a later change to the engine's members
    // would not reach it.
    console.machineMhz = machineMhz;
    console.configFile = iniFileName;
}

void Engine::chooseThreadCount() {
    ThreadChoice threads = chooseThreads(ThreadRoute::StartUp, config.get("search.nthreads").chars());
    if (threads.capped)
        printf("!--only %i cpu's present, using %i searchthreads\n", threads.processors, threads.processors);
    // The line names the threads that will really search.
    if (threads.count > 1) printf("--using parallel search with %i threads\n", threads.count);
    search.setThreadCount(threads.count);
    // A tuning knob for measurements: the least depth at which a node may split.
    SharedString splitDepth = config.get("search.splitdepth");
    if (!splitDepth.empty()) search.setMinimumSplitDepth(int(parseNumber(splitDepth.chars(), 1, 128)));
}

void Engine::openBook(const std::string& path, LineSink& messages) {
    // Stored before loading, so bookPath returns the path last asked for, even if loading failed.
    // An empty path closes the book.
    bookFile = path;
    if (path.empty()) {
        book.close();
        return;
    }
    book.loadBook(path.c_str(), config, messages);
}

void Engine::openBitbases(const std::string& dir, LineSink& messages) {
    egbbDir = dir;
    // The bitbases belong to the process, not to this object, so opening or closing them affects
    // every user of processEgbb.
    Egbb& egbb = processEgbb();
    if (dir.empty()) {
        egbb.close();
        return;
    }
    // The cache size is set after a successful open, with 16 MB when the key is empty. init runs
    // whether or not the open succeeded, but not for an empty directory.
    if (egbb.open(dir.c_str(), messages)) {
        SharedString cacheMb = config.get("egbb.cachemb");
        egbb.setCacheMb(cacheMb.empty() ? 16 : int(parseNumber(cacheMb.chars(), 0, 2047)));
    }
    egbb.init(messages);
}

bool Engine::promptWanted() const { return !uci->uciMode() && !winboard->wbMode(); }

bool Engine::handleLine(const char* line) {
    while (*line == ' ' || *line == '\t') ++line;
    Tokenizer words(SharedString(line), " \t");
    SharedString command = words.next();
    const SharedString& rest = words.rest();
    // While one protocol is active the other front-end is not asked, so a word known to both goes
    // to the active one. With neither active, UCI has the first choice.
    if (!winboard->wbMode() && uci->handleLine(command, rest)) return true;
    if (!uci->uciMode() && winboard->handleLine(command, rest)) return true;
    // In WinBoard mode a bare move is the user's move, never the console's.
    if (winboard->wbMode() && winboard->handleBareMove(command, rest)) return true;
    // Refreshed for each line, because an earlier line may have switched the mode.
    console.xboardMode = winboard->wbMode();
    return console.handleLine(command, rest);
}

int Engine::run() {
    TextFile in(stdin);
    for (;;) {
        if (promptWanted()) printf("%% ");
        char* line = in.readline();
        // The end of the input and "q" leave by the same path, so both stop the search and flush
        // the output.
        if (!line) break;
        if (!handleLine(line)) break;
    }
    // The process ends with no search running and no front-end listening.
    search.stopAll();
    fflush(stdout);
    Logger::flush();
    return 0;
}
