#include "protocol/winboard.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <regex>

#include "board/display.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "book/book.h"
#include "foundation/logger.h"
#include "foundation/logredirect.h"
#include "foundation/numbers.h"
#include "foundation/tokenizer.h"
#include "foundation/version.h"
#include "platform/system.h"
#include "search/limits.h"
#include "search/threadcount.h"
#include "search/tt.h"

namespace {

constexpr const char* StatusNames[] = {"_idle_", "search", "ponder"};

// A decimal number of the text (strtod rules, "C" locale), or fallback when
// the text does not start with one. Never infinite or NaN.
double parseDecimal(const char* text, double fallback) {
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text || !std::isfinite(v)) return fallback;
    return v;
}

int clampToInt(double v, int lo, int hi) {
    if (!(v >= lo)) return lo;  // NaN too
    if (v > hi) return hi;
    return int(v);
}

// The text names the move m in coordinates: from-square, optional "x",
// to-square, optional "=", the promotion letter in either case (only when m
// promotes; missing means a queen), optional "+" and "#".
bool namesMove(const char* t, Move m) {
    if ((m & MoveCastle) && !std::strcmp(t, fileOf(moveTo(m)) == 6 ? "O-O" : "O-O-O")) return true;
    if (isMalformedCoordinateMove(t)) return false;
    int from = moveFrom(m), to = moveTo(m);
    if (t[0] != 'a' + fileOf(from) || t[1] != '1' + rankOf(from)) return false;
    t += 2;
    if (*t == 'x') ++t;
    if (t[0] != 'a' + fileOf(to) || t[1] != '1' + rankOf(to)) return false;
    t += 2;
    if (*t == '=') ++t;
    if (int promo = movePromotion(m)) {
        static constexpr const char* letters = "  N  BRQ";
        char want = letters[promo];
        char got = char(std::toupper(static_cast<unsigned char>(*t)));
        if (got == 'N' || got == 'B' || got == 'R' || got == 'Q') {
            if (got != want) return false;
            ++t;
        } else if (want != 'Q') {
            return false;
        }
    }
    if (*t == '+') ++t;
    if (*t == '#') ++t;
    return *t == 0;
}

// Move text in any of the forms the move reader takes: coordinates (e2e4,
// e2-e4, e7e8q), SAN (Nf3, exd5, e8=Q, Nbd2) or castling (O-O, O-O-O).
bool looksLikeMove(const char* text) {
    // Coordinate text with a wrong ending is still meant as a move (and refused as one).
    if (isMalformedCoordinateMove(text)) return true;
    static const std::regex pattern(
        "^(?:[NBRQK]?[a-h]?[1-8]?[x-]?[a-h][1-8](?:=?[NBRQnbrq])?|O-O(?:-O)?)[+#]{0,2}$");
    return std::strlen(text) <= 12 && std::regex_match(text, pattern);
}

}  // namespace

const WinboardProtocol::Command WinboardProtocol::commands[] = {
    {"xboard", &WinboardProtocol::cmdXboard},
    {"protover", &WinboardProtocol::cmdProtover},
    {"accepted", &WinboardProtocol::cmdNothing},
    {"rejected", &WinboardProtocol::cmdRejected},
    {"new", &WinboardProtocol::cmdNew},
    {"variant", &WinboardProtocol::cmdVariant},
    {"setboard", &WinboardProtocol::cmdSetboard},
    {"force", &WinboardProtocol::cmdForce},
    {"go", &WinboardProtocol::cmdGo},
    {"usermove", &WinboardProtocol::cmdUsermove},
    {"?", &WinboardProtocol::cmdMoveNow},
    {"undo", &WinboardProtocol::cmdUndo},
    {"remove", &WinboardProtocol::cmdRemove},
    {"ping", &WinboardProtocol::cmdPing},
    {"level", &WinboardProtocol::cmdLevel},
    {"st", &WinboardProtocol::cmdSt},
    {"sd", &WinboardProtocol::cmdSd},
    {"nps", &WinboardProtocol::cmdNps},
    {"time", &WinboardProtocol::cmdTime},
    {"otim", &WinboardProtocol::cmdNothing},
    {"memory", &WinboardProtocol::cmdMemory},
    {"cores", &WinboardProtocol::cmdCores},
    {"smp", &WinboardProtocol::cmdCores},
    {"easy", &WinboardProtocol::cmdEasy},
    {"hard", &WinboardProtocol::cmdHard},
    {"post", &WinboardProtocol::cmdPost},
    {"nopost", &WinboardProtocol::cmdNopost},
    {"analyze", &WinboardProtocol::cmdAnalyze},
    {"exit", &WinboardProtocol::cmdExit},
    {"result", &WinboardProtocol::cmdResult},
    {"draw", &WinboardProtocol::cmdNothing},
    {"hint", &WinboardProtocol::cmdNothing},
    {"bk", &WinboardProtocol::cmdNothing},
    {"name", &WinboardProtocol::cmdNothing},
    {"rating", &WinboardProtocol::cmdNothing},
    {"ics", &WinboardProtocol::cmdNothing},
    {"computer", &WinboardProtocol::cmdNothing},
    {"random", &WinboardProtocol::cmdNothing},
    {"egt", &WinboardProtocol::cmdNothing},
    {"egtpath", &WinboardProtocol::cmdEgtpath},
    {".", &WinboardProtocol::cmdNothing},
    {"quit", &WinboardProtocol::cmdQuit},
};

WinboardProtocol::WinboardProtocol(SearchDriver& search, Game& game, const ProtocolSettings& settings, FILE* out)
    : search(search),
      game(game),
      out(out),
      logDir(settings.winboardLogDir),
      timeGap(settings.winboardTimeGap),
      resources(settings.resources) {}

WinboardProtocol::~WinboardProtocol() { search.detach(this); }

// ---------------------------------------------------------------------------
// Output and log

const char* WinboardProtocol::statusName() const { return StatusNames[status_.load(std::memory_order_relaxed)]; }

void WinboardProtocol::send(const char* format, ...) {
    char text[2304];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    {
        LockGuard guard(outputLock);
        fputs(text, out);
        fflush(out);
    }
    // Logged after the output lock is released: the log lock comes last.
    winboardLog("<--", statusName(), "%s", text);
}

void WinboardProtocol::log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    winboardLogV("   ", statusName(), format, args);
    va_end(args);
}

// Coordinates; castling in a Chess960 game as O-O or O-O-O.
void WinboardProtocol::moveText(Move m, char* text) {
    if ((m & MoveCastle) && fischerandom.load(std::memory_order_relaxed))
        std::strcpy(text, fileOf(moveTo(m)) == 6 ? "O-O" : "O-O-O");
    else
        moveToCoordinates(m, text);
}

void WinboardProtocol::sendMove(Move m) {
    char text[16];
    moveText(m, text);
    send("move %s\n", text);
}

// ---------------------------------------------------------------------------
// Input

bool WinboardProtocol::handleLine(const SharedString& command, const SharedString& remainder) {
    const char* word = command.chars();
    if (wbMode()) winboardLog("-->", statusName(), "%s %s\n", word, remainder.chars());
    if (!*word) return wbMode();
    for (const Command& c : commands) {
        if (std::strcmp(c.name, word) != 0) continue;
        const char* rest = remainder.chars();
        while (*rest == ' ' || *rest == '\t') ++rest;
        Tokenizer args(SharedString(rest), " \t");
        (this->*c.handler)(args);
        return true;
    }
    if (wbMode()) log("unknown winboard command: %s\n", word);
    return false;
}

bool WinboardProtocol::handleBareMove(const SharedString& command, const SharedString&) {
    if (!wbMode() || !looksLikeMove(command.chars())) return false;
    userMove(command.chars());
    return true;
}

// ---------------------------------------------------------------------------
// Game moves

Move WinboardProtocol::playGame(Move m) {
    uint32_t dropped = 0;
    Move r = game.play(m, &dropped);
    if (dropped) log("history re-based: %u plies dropped\n", dropped);
    return r;
}

bool WinboardProtocol::takeBackOne() {
    if (game.takeBack()) return true;
    send("tellusererror cannot undo\n");
    return false;
}

bool WinboardProtocol::claimIfGameOver() {
    Board& board = game.board();
    if (countLegalMoves(board) > 0) return false;
    if (board.gameLastMove() & MoveCheckMask)
        send(board.sideToMove == Black ? "1-0 {White mates}\n" : "0-1 {Black mates}\n");
    else
        send("1/2-1/2 {Stalemate}\n");
    return true;
}

void WinboardProtocol::resetGameRecords() { levelPly.store(0, std::memory_order_relaxed); }

// ---------------------------------------------------------------------------
// Searching

void WinboardProtocol::stop() {
    int previous;
    {
        LockGuard guard(statusLock);
        previous = status_.exchange(Idle, std::memory_order_acq_rel);
    }
    if (previous != Idle) log("stopping...\n");
    // Always waits: a search that has just set the status to idle may still
    // be returning, and a ponder search queued by finished must be cancelled.
    search.stopAndWait();
    if (previous != Idle) log("stopped\n");
    if (ponderMoveMade_.exchange(0, std::memory_order_acq_rel)) {
        log("stop(): undo pondermove\n");
        takeBackOne();
    }
}

void WinboardProtocol::think() {
    log("think()\n");
    bool infinite;
    int next;
    if (analyze.load()) {
        // Analysis goes on whatever side the engine plays: interfaces send
        // "force" before "analyze".
        infinite = true;
        next = Searching;
        log("think: analyze\n");
    } else if (engineSide.load() < 0) {
        log("think(): Not thinking: in force mode\n");
        return;
    } else if (engineSide.load() != int(game.board().sideToMove)) {
        if (!ponder.load()) {
            log("think: pondering disabled\n");
            return;
        }
        log("think: ponder\n");
        Move expected = search.ponderMove();
        Move made = game.isLegal(expected) ? playGame(expected) : 0;
        if (!made) {
            ponderMoveMade_.store(0);
            log("think: no move to ponder\n");
            return;
        }
        ponderMoveMade_.store(made);
        infinite = true;
        next = Pondering;
    } else {
        infinite = false;
        next = Searching;
        if (playBookMove()) {
            log("think: bookmove\n");
            return;
        }
    }

    // The search starts under the status lock: from finished (on the search
    // thread) the start is queued, and a stop that takes the lock afterwards
    // sees the new status and cancels or stops the queued search.
    LockGuard guard(statusLock);
    int previous = status_.exchange(next, std::memory_order_acq_rel);
    if (previous != Idle) log("Expected current status==IDLE, got %i\n", previous);
    SearchRequest request = searchRequest(infinite);
    log("go()...\n");
    search.start(game.board(), request);
    log("go() ok\n");
}

SearchClock WinboardProtocol::searchClock() {
    int moves = movesPerControl.load(), millis = millisLeft.load(), inc = incrementMs.load();
    log("updatetime(): nmoves=%i, millis=%u, incms=%i\n", moves, unsigned(millis), inc);
    SearchClock clock;
    if (int fixed = fixedTimeMs.load()) {
        // A fixed time per move, less a margin for the reply to get through.
        int margin = std::min(100, fixed / 20);
        clock = SearchClock::fixed(std::max(1, fixed - margin));
        log("fixed time per move=%ims\n", clock.fixedMs);
    } else if (!clockGiven.load() && maxDepth.load() > 0) {
        // No clock at all: the depth alone ends the search.
        log("no clock: depth %i\n", maxDepth.load());
    } else {
        clock = SearchClock::control(game.movesToControl(moves, levelPly.load()), millis, inc, timeGap);
        log("remaining moves until time control=%i\n", clock.movesToGo);
    }
    return clock;
}

SearchRequest WinboardProtocol::searchRequest(bool infinite) {
    SearchClock clock = searchClock();
    SearchRequest request = game.request(clock, infinite);
    if (request.movesOutOfBook) log("out of book=%i\n", request.movesOutOfBook);
    request.maxDepth = maxDepth.load();
    request.ponderEnabled = ponder.load();
    request.listener = this;
    SearchLimits preview;
    request.applyTo(preview);
    if (!clock.isFixed())
        log("Nominal search time is %3.2f seconds, infinite=%i, timegap=%ims\n", preview.levels[2].load() / 1000.0,
            int(infinite), preview.margin.load());
    // "nps": the time the search would get is counted in nodes instead (the
    // whole "st" time, or the nominal time of the clock), and the wall clock
    // no longer ends it. An analysis has no time to count.
    if (int rate = nodeRate.load(); rate > 0 && !analyze.load() && clock.given()) {
        double ms = fixedTimeMs.load() ? fixedTimeMs.load() : preview.levels[2].load();
        request.nodes = uint64_t(std::max(1.0, ms * rate / 1000.0));
        request.clock = SearchClock();
        log("nps=%i: %llu nodes\n", rate, static_cast<unsigned long long>(request.nodes));
    }
    return request;
}

bool WinboardProtocol::playBookMove() {
    if (!game.inBook()) return false;
    if (Move m = game.bookMove(useBook.load())) {
        if (Move made = playGame(m)) {
            sendMove(made);
            return true;
        }
        return false;
    }
    log("WB: First search out of book is at %u ply\n", game.bookExitPly());
    return false;
}

// The ponder search ended before the user played the expected move: its
// answer is played at once.
void WinboardProtocol::playHeldMove() {
    search.stopAndWait();
    Move best = search.bestMove();
    // A ponder search stopped before its first iteration has no answer.
    if (search.iterationDepth() > 0 && game.isLegal(best)) {
        Move made = playGame(best);
        sendMove(made);
        if (!claimIfGameOver()) think();
        return;
    }
    // No move: the user's move ended the game.
    if (!claimIfGameOver()) think();
}

void WinboardProtocol::thinkAgainInAnalysis() {
    if (analyze.load()) think();
}

void WinboardProtocol::finished(int, int score, Move best) {
    log("finished()...\n");
    {
        LockGuard guard(statusLock);
        int previous = status_.load(std::memory_order_acquire);
        if (previous == Pondering) {
            status_.store(Idle, std::memory_order_release);
            log("finished(): pondering done, do nothing\n");
        } else if (previous == Idle) {
            log("finished(): already idle, do nothing\n");
        } else if (analyze.load()) {
            status_.store(Idle, std::memory_order_release);
            log("finished(): analysis mode, do nothing\n");
        } else {
            // The move is made and sent before the status turns idle, so no
            // command can come between the search and its move.
            Move made = game.isLegal(best) ? playGame(best) : 0;
            if (made)
                sendMove(made);
            else if (best)
                log("finished(): best move %08x is not legal here\n", unsigned(best));
            bool over = claimIfGameOver();
            status_.store(Idle, std::memory_order_release);
            if (made && !over) {
                log("finished(): think again (score %i)\n", score);
                think();
            }
        }
    }
    log("finished() ok\n");
}

void WinboardProtocol::pvInfo(int depth, int score, Move) {
    if (!post.load(std::memory_order_relaxed)) return;
    char line[2048];
    char text[16];
    int n = snprintf(line, sizeof line, "%i %i %u %llu", depth, score, unsigned(search.elapsed() / 10),
                     static_cast<unsigned long long>(search.searchedNodes()));
    Move pondered = ponderMoveMade_.load(std::memory_order_acquire);
    if (status_.load(std::memory_order_acquire) == Pondering && pondered) {
        moveText(pondered, text);
        n += snprintf(line + n, sizeof line - size_t(n), " %s", text);
    }
    const Move* pv = search.principalVariation();
    for (int i = 0; pv[i] && i < 256 && n <= 2032; ++i) {
        moveText(pv[i], text);
        n += snprintf(line + n, sizeof line - size_t(n), " %s", text);
    }
    send("%s\n", line);
}

// ---------------------------------------------------------------------------
// Commands

void WinboardProtocol::cmdXboard(Tokenizer&) {
    // Once per process: a second "xboard" would otherwise open another log file.
    if (!logRedirected) {
        logRedirected = true;
        redirectWinboardLog(logDir.c_str(), out);
    }
    wbMode_.store(true);
    send("\n");
}

void WinboardProtocol::cmdProtover(Tokenizer&) {
    send("feature ping=1\n");
    send("feature setboard=1\n");
    send("feature usermove=1\n");
    send("feature myname=\"%s-%s\"\n", ProgramName, ProgramVersion);
    send("feature analyze=1\n");
    send("feature variants=\"normal,fischerandom\"\n");
    send("feature colors=0\n");
    send("feature ics=1\n");
    send("feature name=1\n");
    send("feature pause=0\n");
    send("feature smp=1\n");
    send("feature memory=1\n");
    send("feature egt=0\n");
    send("feature time=1\n");
    send("feature sigint=0\n");
    send("feature nps=1\n");
    send("feature done=1\n");
}

void WinboardProtocol::cmdNothing(Tokenizer&) {}

void WinboardProtocol::cmdRejected(Tokenizer& args) { log("ignored rejected feature %s\n", args.rest().chars()); }

void WinboardProtocol::cmdNew(Tokenizer&) {
    stop();
    game.setChess960(false);
    fischerandom.store(false, std::memory_order_relaxed);
    game.newGame();
    resetGameRecords();
    engineSide.store(Black);
    maxDepth.store(0);
    clockGiven.store(false);
    movesPerControl.store(0);
    millisLeft.store(0);
    incrementMs.store(0);
    fixedTimeMs.store(0);
    thinkAgainInAnalysis();
}

void WinboardProtocol::cmdVariant(Tokenizer& args) {
    SharedString name = args.next();
    if (!(name == "normal") && !(name == "fischerandom")) {
        send("tellusererror variant not supported: %.200s\n", name.chars());
        return;
    }
    bool chess960 = name == "fischerandom";
    if (chess960 == game.chess960()) return;
    // Sent after "new": the start position (until a setboard brings the
    // game's own) is set up again in the variant's mode.
    stop();
    game.switchChess960(chess960);
    fischerandom.store(chess960, std::memory_order_relaxed);
    thinkAgainInAnalysis();
}

void WinboardProtocol::cmdSetboard(Tokenizer& args) {
    stop();
    // setFen reads the text on the side and leaves the board as it was when
    // it refuses it.
    if (!game.setUp(args.rest().chars())) {
        send("tellusererror Illegal position\n");
    } else {
        resetGameRecords();
        game.restartOutOfBookCount();
    }
    thinkAgainInAnalysis();
}

void WinboardProtocol::cmdForce(Tokenizer&) {
    stop();
    engineSide.store(-1);
}

void WinboardProtocol::cmdGo(Tokenizer&) {
    stop();
    engineSide.store(int(game.board().sideToMove));
    think();
}

void WinboardProtocol::cmdUsermove(Tokenizer& args) { userMove(args.next().chars()); }

void WinboardProtocol::userMove(const char* text) {
    Move pondered = ponderMoveMade_.load(std::memory_order_acquire);
    if (pondered && namesMove(text, pondered)) {
        log("ponderhit\n");
        bool stillPondering;
        {
            LockGuard guard(statusLock);
            ponderMoveMade_.store(0, std::memory_order_release);  // the move stays on the board
            int previous = status_.exchange(Searching, std::memory_order_acq_rel);
            stillPondering = previous != Idle;
            if (!stillPondering) {
                status_.store(Idle, std::memory_order_release);
                log("pondering already finished!\n");
            }
        }
        // Outside the status lock: ponderHit may wait for the search, whose
        // finished takes that lock. The clock is divided again unless the
        // time per move is fixed, counted in nodes, or not given at all.
        if (stillPondering) {
            bool wallClock = !fixedTimeMs.load() && nodeRate.load() == 0 && clockGiven.load();
            search.ponderHit(wallClock ? millisLeft.load() : -1);
            log("ponderhit: adjusted nominal search time is %3.2f seconds\n",
                search.searchLimits().levels[2].load() / 1000.0);
        } else {
            playHeldMove();
        }
        return;
    }

    stop();
    Move m = parseProtocolMove(game.board(), text);
    if (!m || !playGame(m)) {
        send("Illegal move: %.200s\n", text);
        return;
    }
    if (winboardLogOpen() && Logger::sink()) printBoard(game.board(), Logger::sink());
    think();
}

void WinboardProtocol::cmdMoveNow(Tokenizer&) {
    // Only the engine's own search moves now; a ponder search or an analysis
    // goes on, and with nothing running this does nothing. The test and the
    // stop are made under the status lock, which finished holds while it
    // plays the move and starts pondering: so the stop reaches the search
    // that was seen, never the ponder search queued after it. The wait for
    // that search (and its move) is outside the lock, which finished needs.
    uint64_t stopped;
    {
        LockGuard guard(statusLock);
        if (status() != Searching || analyze.load()) return;
        log("movenow(): stopping...\n");
        stopped = search.stopSearch();
    }
    search.waitForSearch(stopped);
    log("movenow(): stopped\n");
}

void WinboardProtocol::cmdUndo(Tokenizer&) {
    stop();
    takeBackOne();
    thinkAgainInAnalysis();
}

void WinboardProtocol::cmdRemove(Tokenizer&) {
    log("remove: stop()\n");
    stop();
    log("remove: undo1\n");
    if (takeBackOne()) {
        log("remove: undo2\n");
        takeBackOne();
    }
    thinkAgainInAnalysis();
}

void WinboardProtocol::cmdPing(Tokenizer& args) {
    send("pong %i\n", int(parseNumber(args.next().chars(), INT_MIN, INT_MAX)));
}

void WinboardProtocol::cmdLevel(Tokenizer& args) {
    SharedString mps = args.next(), base = args.next(), inc = args.next();
    int moves = mps.empty() ? 40 : int(parseNumber(mps.chars(), 0, 1000000));
    // BASE: minutes, or minutes:seconds
    const char* b = base.chars();
    double minutes = parseDecimal(b, 0), seconds = 0;
    if (const char* colon = std::strchr(b, ':')) seconds = parseDecimal(colon + 1, 0);
    int baseMs = clampToInt(std::round((minutes * 60 + seconds) * 1000), 0, 1000000000);
    // INC: seconds, possibly fractional
    int incMs = clampToInt(std::round(parseDecimal(inc.chars(), 0) * 1000), 0, 100000000);
    movesPerControl.store(moves);
    levelPly.store(game.ply());
    clockGiven.store(true);
    millisLeft.store(baseMs);
    incrementMs.store(incMs);
    fixedTimeMs.store(0);
    log("level: moves=%i, millis=%i, incms=%i\n", moves, baseMs, incMs);
}

void WinboardProtocol::cmdSt(Tokenizer& args) {
    SharedString n = args.next();
    double secs = n.empty() ? 5 : parseDecimal(n.chars(), 0);
    int ms = clampToInt(std::round(secs * 1000), 1, 1000000000);
    fixedTimeMs.store(ms);
    log("settime(): nseconds=%i\n", ms / 1000);
}

void WinboardProtocol::cmdSd(Tokenizer& args) {
    int depth = int(parseNumber(args.next().chars(), 0, MaxIterationDepth));
    maxDepth.store(depth);
    log("maxdepth=%i\n", depth);
}

// "nps N": the clock runs at N nodes a second; 0 switches it off.
void WinboardProtocol::cmdNps(Tokenizer& args) {
    int rate = int(parseNumber(args.next().chars(), 0, 1000000000));
    nodeRate.store(rate);
    log("nps=%i\n", rate);
}

void WinboardProtocol::cmdTime(Tokenizer& args) {
    int millis = int(parseNumber(args.next().chars(), 0, 100000000) * 10);
    millisLeft.store(millis);
    clockGiven.store(true);
    if (millis == 0) log("time(): warning no millis left!\n");
}

void WinboardProtocol::cmdMemory(Tokenizer& args) {
    long long mb = parseNumber(args.next().chars(), 0, TransTable::MaxMegabytes);
    if (mb <= 0) return;
    stop();
    search.resizeTable(size_t(mb) * 1024);
    thinkAgainInAnalysis();
}

void WinboardProtocol::cmdCores(Tokenizer& args) {
    ThreadChoice threads = chooseThreads(ThreadRoute::Xboard, args.next().chars());
    if (threads.count == 0) return;
    stop();
    search.setThreadCount(threads.count);
    thinkAgainInAnalysis();
}

// "egtpath TYPE PATH": the bitbases are opened again from PATH (whatever
// the type); their messages go out as comment lines.
void WinboardProtocol::cmdEgtpath(Tokenizer& args) {
    args.next();  // the type
    if (!resources) return;
    stop();
    LinesTo comments([&](const char* line) { send("# %s\n", line); });
    resources->openBitbases(trimmedPath(args.rest().chars()), comments);
    thinkAgainInAnalysis();
}

void WinboardProtocol::cmdEasy(Tokenizer&) {
    bool pondering;
    {
        // Under the status lock: finished either sees the switch or has
        // already started the ponder search that is stopped here.
        LockGuard guard(statusLock);
        ponder.store(false);
        pondering = status() == Pondering;
    }
    if (pondering) stop();
}

void WinboardProtocol::cmdHard(Tokenizer&) { ponder.store(true); }
void WinboardProtocol::cmdPost(Tokenizer&) { post.store(true); }
void WinboardProtocol::cmdNopost(Tokenizer&) { post.store(false); }

void WinboardProtocol::cmdAnalyze(Tokenizer&) {
    stop();
    analyze.store(true);
    think();
}

void WinboardProtocol::cmdExit(Tokenizer&) {
    stop();
    analyze.store(false);
}

void WinboardProtocol::cmdResult(Tokenizer&) { stop(); }

void WinboardProtocol::cmdQuit(Tokenizer&) {
    log("quit\n");
    search.stopAndWait();
    {
        LockGuard guard(outputLock);
        fflush(out);
    }
    Logger::flush();
    quickExit(0);
}
