#include "protocol/uci.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <strings.h>
#include <string>

#include "board/display.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/tables.h"
#include "book/book.h"
#include "foundation/logger.h"
#include "foundation/logredirect.h"
#include "foundation/numbers.h"
#include "foundation/tokenizer.h"
#include "foundation/version.h"
#include "platform/system.h"
#include "protocol/settings.h"
#include "search/limits.h"
#include "search/threadcount.h"
#include "search/tt.h"

namespace {

// Indexed by the number of a UciStatus, so the order must follow the enum: Idle 0, Position 1,
// Searching 2, Pondering 3.
const char* const statusNames[] = {"_idle_", "pos", "search", "ponder"};

// The smallest table the Hash option offers, in megabytes.
constexpr long long MinHashMb = 1;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Compares without regard to case, for setoption only; the commands and the words of go are
// compared by other means.
bool same(const SharedString& word, const char* name) { return strcasecmp(word.chars(), name) == 0; }

// A word read as a number, clamped; an empty word (the end of the line)
// leaves the value as it was.
template <typename T>
void readNumber(const SharedString& word, T& value, long long lo, long long hi) {
    // The result is cast to T unchecked, so lo and hi must lie within what T can hold.
    if (!word.empty()) value = T(parseNumber(word.chars(), lo, hi));
}

// Tells a keyword from a value or a move word, which is how readGo and readSearchMoves notice that
// a value is missing or a move list has ended.
bool isGoKeyword(const SharedString& word) {
    // Must name each word that readGo acts on. One left out here would be swallowed as the value
    // of the word before it, or reported as an illegal move after "searchmoves".
    static const char* const keywords[] = {"searchmoves", "ponder", "wtime",    "btime", "winc",     "binc",
                                           "movestogo",   "depth",  "nodes",    "mate",  "movetime", "infinite"};
    for (const char* k : keywords)
        if (word == k) return true;
    return false;
}

// The value of a limit of go. A whole decimal number from 1 up is the limit,
// and beyond largest it is largest. Anything else (missing, zero, negative,
// not a number) cannot limit a search: it is noted in the error log and the
// smallest limit, 1, is taken, so that the search still ends by itself.
uint64_t goLimit(const char* name, const SharedString& word, uint64_t largest) {
    // Parsed by hand rather than with readNumber, because a word that is no number has to be told
    // apart from one that is out of range.
    const char* p = word.chars();
    bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    // An empty word starts with digits false, so a missing value ends in the fallback below like
    // any other unusable one.
    bool digits = *p != 0, tooLarge = false;
    uint64_t v = 0;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9') {
            digits = false;
            break;
        }
        unsigned d = unsigned(*p - '0');
        // Tests before multiplying, so v cannot overflow even when largest is UINT64_MAX. With
        // largest 120, "120" reaches v = 12 and d = 0, and 12 > 120 / 10 is false, so v becomes
        // 120; for "121", 12 > 119 / 10 = 11 holds and the value sticks at 120.
        tooLarge |= v > (largest - d) / 10;
        // Once too large, v stays at largest, but the loop goes on so that a later non-digit still
        // makes the word unusable: "999x" gives 1, not 120.
        v = tooLarge ? largest : v * 10 + d;
    }
    const char* text = word.empty() ? "(missing)" : word.chars();
    // Zero is refused along with the bad words because the callers use 0 for "no limit": "depth 0"
    // must not become a search without a depth limit.
    if (!digits || negative || v == 0) {
        fprintf(stderr, "go(): %s %s is not a usable limit, taken as 1\n", name, text);
        return 1;
    }
    if (tooLarge) fprintf(stderr, "go(): %s %s is too large, taken as %" PRIu64 "\n", name, text, largest);
    return v;
}

// printf into text at n (of size bytes), advancing n; never beyond the end.
__attribute__((format(printf, 4, 5))) void appendText(char* text, size_t size, size_t& n, const char* format, ...) {
    // With n at size there is no room left even for the terminating zero, so further calls do
    // nothing.
    if (n >= size) return;
    va_list args;
    va_start(args, format);
    int written = vsnprintf(text + n, size - n, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, not what fitted, so n is clamped
    // to size. A text cut short therefore leaves n equal to size, one past the terminating zero,
    // and callers that write at n must check for that.
    if (written > 0) n = std::min(size, n + size_t(written));
}

}  // namespace

// search, game and settings are kept as references and must outlive this object.
UciProtocol::UciProtocol(SearchDriver& search, Game& game, const ProtocolSettings& settings, FILE* out)
    : search(search), game(game), settings(settings), out(out) {}

// Runs before the members are destroyed, so the locks and the output still exist while the driver
// lets go of its listener.
UciProtocol::~UciProtocol() { search.detach(this); }

int UciProtocol::timeGap() const { return moveOverhead >= 0 ? moveOverhead : settings.uciTimeGap; }

// Castling in a Chess960 game as the king taking its own rook: the search's
// reports read what go took from the game board.
void UciProtocol::moveText(Move m, char* text) const {
    moveToCoordinates(castlingText.load(std::memory_order_relaxed), m, text);
}

// ---- status -----------------------------------------------------------------------

UciStatus UciProtocol::exchangeStatus(UciStatus next) {
    LockGuard guard(statusLock);
    UciStatus previous = status();
    statusValue.store(int(next), std::memory_order_relaxed);
    return previous;
}

// Takes the lock although the value is atomic, so that the store cannot fall between the read and
// the write of a status change made on the other thread.
void UciProtocol::setStatus(UciStatus next) {
    LockGuard guard(statusLock);
    statusValue.store(int(next), std::memory_order_relaxed);
}

bool UciProtocol::answerHeldBack() {
    LockGuard guard(statusLock);
    return held != HeldAnswer::None;
}

// Reads the status without the lock, so a trace line may show a status that is just being
// replaced. The mask keeps the index within the four names.
const char* UciProtocol::statusName() const { return statusNames[int(status()) & 3]; }

void UciProtocol::trace(const char* text) { uciTrace(settings.uciTrace, out, outputLock, statusName(), text); }

// ---- output -----------------------------------------------------------------------

void UciProtocol::sendLine(const char* format, ...) {
    // Takes the output lock itself, so it must not be called with that lock held. The format has
    // to bring its own line end.
    LockGuard guard(outputLock);
    va_list args;
    va_start(args, format);
    out.vprintf(format, args);
    va_end(args);
    out.flush();
}

uint32_t UciProtocol::elapsedMs() const { return search.elapsed(); }

uint64_t UciProtocol::nodeCount() const { return search.searchedNodes(); }

// "info depth .. seldepth .. score .. time .. nodes .. [nps ..] pv m1 m2 ... "
// A search stopped before its first result has no line yet: then only the
// counters are written.
void UciProtocol::sendInfo(int depth, int score) {
    // The score counts as a result when there is a line, or when there is no best move at all, as
    // with a mated or stalemated root. An empty line beside an existing best move leaves the score
    // out.
    const Move* pv = search.principalVariation();
    sendInfoLine(depth, 0, score, pv[0] != 0 || search.bestMove() == 0, pv);
}

// The best lines of the iteration just completed, "multipv 1" first.
void UciProtocol::linesInfo(int depth) {
    // Index 0 leaves the multipv field out in sendInfoLine, so the lines are numbered from k + 1.
    for (int k = 0; k < search.lineCount(); ++k) {
        const RootLine& l = search.line(k);
        sendInfoLine(depth, k + 1, l.score, true, l.moves);
    }
}

void UciProtocol::sendInfoLine(int depth, int multiPvIndex, int score, bool hasResult, const Move* pv) {
    char line[2048];
    size_t n = 0;
    // Time and nodes are read once, so that the nps figure agrees with the two values printed
    // beside it.
    uint32_t t = elapsedMs();
    uint64_t nodes = nodeCount();

    appendText(line, sizeof line, n, "info depth %d seldepth %d", depth, search.selDepth());
    if (multiPvIndex) appendText(line, sizeof line, n, " multipv %d", multiPvIndex);
    if (hasResult) {
        // Scores beyond the threshold on either side are given as a distance in moves. Exactly
        // -MateScore or below is kept apart, since there the mate is already on the board and
        // there are no moves to count.
        if (score > MateThreshold || (score < -MateThreshold && score > -MateScore))
            appendText(line, sizeof line, n, " score mate %d", mateMoves(score));
        else if (score <= -MateScore)
            appendText(line, sizeof line, n, " score mate 0");  // the side to move is mated
        else
            appendText(line, sizeof line, n, " score cp %d", score);
    }
    appendText(line, sizeof line, n, " time %u nodes %" PRIu64, t, nodes);
    // No rate below 100 ms, which also rules out a division by zero. 500000 nodes in 250 ms give
    // 500000 * 1000 / 250 = 2000000.
    if (t > 99) appendText(line, sizeof line, n, " nps %" PRIu64, nodes * 1000 / t);
    // An empty line drops the whole pv field, as a bare "pv" would name no move.
    if (pv[0]) {
        appendText(line, sizeof line, n, " pv ");
        char text[8];
        // Room for a whole move and the line end is kept back.
        for (int i = 0; pv[i] && i < MaxPly && n + 16 < sizeof line; ++i) {
            moveText(pv[i], text);
            appendText(line, sizeof line, n, "%s ", text);
        }
    }
    // appendText may leave n at 2048; moving it back to 2046 makes room for the line end at 2046
    // and the zero at 2047.
    if (n + 2 > sizeof line) n = sizeof line - 2;
    line[n++] = '\n';
    line[n] = '\0';
    // The line is built before the lock is taken, so the other thread waits only for the write
    // itself.
    LockGuard guard(outputLock);
    out.puts(line);
    out.flush();
}

// Called on the search thread by finished and on the input thread for book moves, released answers
// and refused positions. A zero best move is sent as "0000", so that the go still gets its answer.
void UciProtocol::sendAnswer(Move best, Move ponder) {
    char bestText[8], ponderText[8];
    moveText(best, bestText);
    moveText(ponder, ponderText);
    {
        LockGuard guard(outputLock);
        if (ponder)
            out.printf("bestmove %s ponder %s\n", bestText, ponderText);
        else
            out.printf("bestmove %s\n", bestText);
        out.flush();
    }
    if (!best) fprintf(stderr, "No move generated! bm=%x\n", best);
    // What follows only prepares log text, so it is skipped, along with its work on the board,
    // when that level is off.
    if (!Logger::enabled(Logger::Info)) return;
    // The display forms, each in its own position; the game board holds the
    // root of the search that just ended.
    Board& board = game.board();
    char display[16] = "";
    if (best) moveToText(board, display, best);
    uciLogLine("<--bestmove ", display);
    display[0] = '\0';
    if (best && ponder) {
        // The ponder move belongs to the position after best, so best is played on the game board
        // for a moment. The undo state must be saved before doMove, because takeBack needs it to
        // restore the root.
        UndoInfo saved = board.undoInfo();
        Move made = doMove(board, best & MoveNormalMask);
        // When doMove refuses the move there is nothing to take back, and the ponder move is
        // logged as empty.
        if (made) {
            moveToText(board, display, ponder);
            takeBack(board, best & MoveNormalMask, saved);
        }
    }
    uciLogLine("<--ponder ", display);
}

// ---- the input thread -------------------------------------------------------------

bool UciProtocol::handleLine(const SharedString& command, const SharedString& remainder) {
    const char* cmd = command.chars();
    // An empty line counts as handled once UCI mode is on; before that it is passed on to the
    // console.
    if (command.empty()) return uciMode();
    // The mode is switched on at the end of uci(), so the first "uci" itself is not logged here.
    if (uciMode()) {
        std::string text = std::string(cmd) + " " + remainder.chars();
        uciLogLine(text.c_str());
    }
    // Leading blanks are dropped before the tokenizer is set up over the arguments.
    const char* rest = remainder.chars();
    while (isBlank(*rest)) ++rest;
    Tokenizer args{SharedString(rest), " \t"};

    if (!strcmp(cmd, "uci"))
        uci();
    else if (!strcmp(cmd, "isready"))
        isReady();
    else if (!strcmp(cmd, "setoption"))
        setOption(args);
    else if (!strcmp(cmd, "ucinewgame"))
        newGame();
    else if (!strcmp(cmd, "position"))
        position(args);
    else if (!strcmp(cmd, "go"))
        go(args);
    else if (!strcmp(cmd, "stop"))
        stop();
    else if (!strcmp(cmd, "ponderhit"))
        ponderHit();
    else if (!strcmp(cmd, "quit"))
        quit();
    else if (uciMode() && (!strcmp(cmd, "debug") || !strcmp(cmd, "register"))) {
        // Known to the protocol, nothing to do here.
    } else {
        // Outside UCI mode an unknown word is passed on silently, as it may be meant for the
        // console.
        if (uciMode()) {
            std::string text = std::string("unknown uci command: ") + cmd;
            trace(text.c_str());
        }
        return false;
    }
    out.flush();
    Logger::flush();
    return true;
}

void UciProtocol::uci() {
    // A second "uci" in the same process keeps the log it has.
    if (!logRedirected) {
        redirectUciLog(settings.uciLogDir.c_str());
        openUciErrorLog();
        logRedirected = true;
    }
    size_t hashMb = search.tableKilobytes() / 1024;
    if (hashMb < size_t(MinHashMb)) hashMb = size_t(MinHashMb);
    {
        LockGuard guard(outputLock);
        out.puts("\n");
        out.printf("id name %s-%s\n", ProgramName, ProgramVersion);
        out.printf("id author %s\n", ProgramAuthor);
        out.printf("option name Hash type spin default %zu min %lld max %zu\n", hashMb, MinHashMb,
                   TransTable::MaxMegabytes);
        out.puts("option name Ponder type check default false\n");
        out.puts("option name OwnBook type check default true\n");
        out.printf("option name MultiPV type spin default 1 min 1 max %d\n", SearchDriver::MaxLines);
        out.printf("option name Threads type spin default %i min 1 max %i\n", search.threadCount(), MaxThreads);
        out.printf("option name Move Overhead type spin default %i min 0 max %i\n", settings.uciTimeGap, MaxTimeGapMs);
        out.puts("option name Clear Hash type button\n");
        if (EngineResources* r = settings.resources) {
            std::string bookPath = r->bookPath(), egbbDir = r->bitbaseDir();
            out.printf("option name BookFile type string default %s\n", bookPath.empty() ? "<empty>" : bookPath.c_str());
            out.printf("option name EgbbDir type string default %s\n", egbbDir.empty() ? "<empty>" : egbbDir.c_str());
        }
        out.puts("option name UCI_Chess960 type check default false\n");
        out.puts("option name UCI_Opponent type string\n");
        out.printf("option name UCI_EngineAbout type string default %s by %s\n", ProgramName, ProgramAuthor);
        out.puts("uciok\n");
        out.flush();
    }
    uciModeOn.store(true, std::memory_order_relaxed);
    uciLogLine("<--uciok");
}

void UciProtocol::isReady() {
    sendLine("readyok\n");
    uciLogLine("<--readyok");
}

void UciProtocol::setOption(Tokenizer& args) {
    // Option names and values are matched without regard to case, as the
    // protocol says (the keywords "name" and "value" too).
    SharedString name = args.next();
    if (same(name, "name")) name = args.next();

    if (same(name, "UCI_Opponent")) {
        args.next();  // "value"
        opponentTitle = args.next();
        SharedString elo = args.next();
        opponentElo = int(parseNumber(elo.chars(), INT_MIN, INT_MAX));
        opponentKind = args.next();
        opponentName = args.next();
        Logger::info("Opponent=%s %s, %s, elo=%i\n", opponentTitle.chars(), opponentName.chars(),
                     opponentKind.chars(), opponentElo);
    } else if (same(name, "Hash")) {
        args.next();  // "value"
        SharedString value = args.next();
        long long mb = value.empty() ? 32 : parseNumber(value.chars(), MinHashMb, TransTable::MaxMegabytes);
        stopRunningSearch();
        Logger::info("resizing hash to %lluMb\n", mb);
        search.resizeTable(size_t(mb) * 1024);
        Logger::info("resized\n");
    } else if (same(name, "Clear")) {
        if (same(args.next(), "Hash")) {
            stopRunningSearch();
            uciLogLine("clearing tt...");
            search.clearTable();
            uciLogLine("tt cleared");
        }
    } else if (same(name, "Move")) {
        // "Move Overhead": the margin kept from the clock, ms; empty: the
        // configured gap again.
        if (!same(args.next(), "Overhead")) {
            fprintf(stderr, "Option not supported: %s\n", name.chars());
            return;
        }
        args.next();  // "value"
        SharedString value = args.next();
        moveOverhead = value.empty() ? -1 : int(parseNumber(value.chars(), 0, MaxTimeGapMs));
        Logger::info("move overhead=%ims\n", timeGap());
    } else if (same(name, "Ponder") || same(name, "OwnBook")) {
        SharedString value = args.next();
        if (same(value, "value")) value = args.next();
        bool on = same(value, "true");
        if (same(name, "Ponder")) {
            Logger::info("canponder=%u\n", unsigned(on));
            ponderEnabled = on;
        } else {
            Logger::info("usebook=%u\n", unsigned(on));
            ownBook = on;
        }
    } else if (same(name, "UCI_Chess960")) {
        SharedString value = args.next();
        if (same(value, "value")) value = args.next();
        // For the positions set up from now on; GUIs send one before each search.
        game.setChess960(same(value, "true"));
        Logger::info("chess960=%u\n", unsigned(game.chess960()));
    } else if ((same(name, "BookFile") || same(name, "EgbbDir")) && settings.resources) {
        if (same(args.next(), "value")) openPath(same(name, "BookFile"), pathValue(args.rest().chars()));
    } else if (same(name, "MultiPV")) {
        args.next();  // "value"
        SharedString value = args.next();
        multiPv = value.empty() ? 1 : int(parseNumber(value.chars(), 1, SearchDriver::MaxLines));
        Logger::info("multipv=%i\n", multiPv.load());
    } else if (same(name, "Threads")) {
        args.next();  // "value"
        ThreadChoice threads = chooseThreads(ThreadRoute::Uci, args.next().chars());
        stopRunningSearch();
        Logger::info("setting cpus=%i\n", threads.asked);
        search.setThreadCount(threads.count);
    } else {
        fprintf(stderr, "Option not supported: %s\n", name.chars());
    }
}

// The value of a path option: the rest of the line without the blanks
// around it; "<empty>" (as the handshake shows an empty one) is empty.
std::string UciProtocol::pathValue(const char* text) {
    std::string v = trimmedPath(text);
    // Undoes the "<empty>" written by uci(), so an interface that sends the default back does not
    // open a file of that name.
    return v == "<empty>" ? "" : v;
}

// Opens the book or the bitbases again; their messages become info strings.
void UciProtocol::openPath(bool isBook, const std::string& path) {
    stopRunningSearch();
    LinesTo infoStrings([&](const char* line) { sendLine("info string %s\n", line); });
    if (isBook)
        settings.resources->openBook(path, infoStrings);
    else
        settings.resources->openBitbases(path, infoStrings);
}

void UciProtocol::newGame() {
    trace("newgame!");
    game.resetBook();
}

void UciProtocol::stopRunningSearch() {
    UciStatus previous;
    HeldAnswer answer;
    {
        LockGuard guard(statusLock);
        // Only a running status is turned into Idle. Position is left alone, because go calls this
        // first and then expects to find it.
        previous = status();
        if (previous == UciStatus::Searching || previous == UciStatus::Pondering)
            statusValue.store(int(UciStatus::Idle), std::memory_order_relaxed);
        answer = held;
        held = HeldAnswer::None;
    }
    // With a running status, finished writes the answer, so nothing is sent here. The status had
    // to be Idle before the wait, or finished would hold the answer of a ponder or infinite search
    // back.
    if (previous == UciStatus::Searching || previous == UciStatus::Pondering) {
        uciLogLine("uci:stop() START");
        search.stopAndWait();  // finished sees IDLE and answers
        uciLogLine("uci:stop() END");
        return;
    }
    // A search that has answered may still be winding down; the board and
    // the results are read only once it has.
    search.stopAndWait();
    // The flag was cleared under the lock above, so no later command can send this answer a second
    // time.
    if (answer != HeldAnswer::None) {
        sendInfo(search.iterationDepth(), search.bestScore());
        sendAnswer(search.bestMove(), 0);
    }
}

void UciProtocol::position(Tokenizer& args) {
    trace("position()...");
    SharedString first = args.next();

    UciStatus previous;
    HeldAnswer answer;
    {
        LockGuard guard(statusLock);
        previous = status();
        // Set before the wait: had finished still seen Pondering, it would hold the answer back
        // and the go would stay unanswered.
        statusValue.store(int(UciStatus::Position), std::memory_order_relaxed);
        answer = held;
        held = HeldAnswer::None;
    }
    if (previous == UciStatus::Position) Logger::info("uci: 2x position?\n");
    if (previous == UciStatus::Searching || previous == UciStatus::Pondering) {
        fprintf(stderr, "uci::position(): search still running? status=%i\n", int(previous));
        trace("position: not stopped? stopping!...");
        search.stopAndWait();  // finished sees POSITION and answers
        trace("position: stopped.");
    } else {
        search.stopAndWait();
        // The old answer goes out before the board is changed, since sendAnswer reads its moves
        // against the old root.
        if (answer != HeldAnswer::None) {
            sendInfo(search.iterationDepth(), search.bestScore());
            sendAnswer(search.bestMove(), 0);
        }
    }

    // Stays false for a first word that is neither "startpos" nor "fen"; the board and
    // positionInvalid are then left as they were and no moves are played.
    bool setUp = false;
    SharedString deciding;
    if (first == "startpos") {
        setUp = game.setUp(startFen());
        deciding = args.next();
    } else if (first == "fen") {
        std::string fen;
        for (;;) {
            SharedString word = args.next();
            // A FEN contains blanks, so its words are joined again until "moves" or the end of the
            // line.
            if (word.empty() || word == "moves") {
                deciding = word;
                break;
            }
            fen += word.chars();
            fen += ' ';
        }
        setUp = game.setUp(fen.c_str());
        if (!setUp) {
            // The board keeps the last position; the moves after a refused
            // FEN belong to no position we know.
            positionInvalid = true;
            while (!fen.empty() && fen.back() == ' ') fen.pop_back();
            // The text is cut to the size of the buffer; go sends it as an info string each time
            // it is asked to search this position.
            snprintf(positionProblem, sizeof positionProblem, "illegal position: fen %s", fen.c_str());
        }
    }
    if (setUp) {
        positionInvalid = false;
        // The starting position itself may be the one where the book was left, which playMoves
        // does not test, as it looks only after a move.
        bool continued = game.atBookExit();
        // The |= calls playMoves even when continued is already true; a || here would skip the
        // moves.
        if (deciding == "moves") continued |= playMoves(args);
        // A game whose moves never pass the position where the book was left
        // is a new game.
        if (!continued && !game.inBook()) {
            trace("newgame!");
            game.resetBook();
        }
    }
    game.board().compactPieceLists();
    if (FILE* sink = Logger::sink()) printBoard(game.board(), sink);
    trace("position() ok");
}

// Plays the move words; true when a position reached matched the one where
// the game left the book.
bool UciProtocol::playMoves(Tokenizer& args) {
    // One match is enough, and it is kept while the later moves are played.
    bool reached = false;
    for (;;) {
        SharedString word = args.next();
        if (word.empty()) break;
        const char* text = word.chars();
        // A word with a leading dot is skipped and the moves after it are still played.
        if (text[0] == '.') {
            Logger::info("SKIP continuation move: %s\n", text);
            continue;
        }
        if (!strcmp(text, "0000")) {
            if (!game.playNull()) {
                fprintf(stderr, "illegal move: %s\n", text);
                break;
            }
        } else {
            // Read against the board as it now stands, so each word can be parsed only after the
            // one before it has been played.
            Move m = parseProtocolMove(game.board(), text);
            if (!m) {
                fprintf(stderr, "WARNING invalid move from GUI: %s\n", text);
                // Ends the list: the later moves assume this one was made. Moves already played
                // stay on the board.
                break;
            }
            if (!game.play(m)) {
                fprintf(stderr, "illegal move: %s\n", text);
                break;
            }
        }
        if (game.atBookExit()) reached = true;
    }
    return reached;
}

UciProtocol::GoLimits UciProtocol::readGo(Tokenizer& args) {
    GoLimits go;
    long long wtime = 0, btime = 0, winc = 0, binc = 0;
    bool wtimeGiven = false, btimeGiven = false;
    int movestogo = 0;
    constexpr long long TimeMax = INT_MAX;
    SharedString word = args.next();
    while (!word.empty()) {
        SharedString following;  // a keyword met where a value was due
        auto value = [&]() {
            SharedString v = args.next();
            if (isGoKeyword(v)) {
                following = v;
                return SharedString();
            }
            return v;
        };
        if (word == "wtime") {
            wtimeGiven = true;
            readNumber(value(), wtime, -TimeMax, TimeMax);
        } else if (word == "btime") {
            btimeGiven = true;
            readNumber(value(), btime, -TimeMax, TimeMax);
        } else if (word == "winc") {
            readNumber(value(), winc, -TimeMax, TimeMax);
        } else if (word == "binc") {
            readNumber(value(), binc, -TimeMax, TimeMax);
        } else if (word == "movestogo") {
            readNumber(value(), movestogo, INT_MIN, INT_MAX);
        } else if (word == "depth") {
            go.depth = int(goLimit("depth", value(), MaxIterationDepth));
        } else if (word == "nodes") {
            go.nodes = goLimit("nodes", value(), UINT64_MAX);
        } else if (word == "mate") {
            go.mate = int(goLimit("mate", value(), INT_MAX));
        } else if (word == "movetime") {
            go.clock = SearchClock::fixed(int(goLimit("movetime", value(), TimeMax)));
            movestogo = 1;
        } else if (word == "infinite") {
            go.infinite = true;
        } else if (word == "ponder") {
            Logger::info("START pondering\n");
            go.ponder = true;
        } else if (word == "searchmoves") {
            following = readSearchMoves(args, go);
        }
        word = following.empty() ? args.next() : following;
    }
    bool white = game.board().sideToMove == White;
    if (go.clock.isFixed()) {
        Logger::info("got hard moves/millis=%i/%i\n", movestogo, go.clock.fixedMs);
    } else if (white ? wtimeGiven : btimeGiven) {
        // A clock that has run below zero counts as empty.
        go.clock = SearchClock::control(movestogo, int(std::max(0LL, white ? wtime : btime)), int(white ? winc : binc),
                                        timeGap());
        Logger::info("got wb moves/millis=%i/%i\n", movestogo, go.clock.remainingMs);
    }
    return go;
}

// The move words after "searchmoves", up to the next keyword of go (which is
// returned); each must be a legal move of the game position.
SharedString UciProtocol::readSearchMoves(Tokenizer& args, GoLimits& go) {
    int listed = 0;
    // Moves from -1, meaning no restriction, to a real count; it goes back to -1 when no word
    // followed "searchmoves".
    go.searchMoveCount = 0;
    for (;;) {
        SharedString word = args.next();
        if (word.empty() || isGoKeyword(word)) {
            if (listed == 0) {
                fprintf(stderr, "go(): searchmoves without moves, ignored\n");
                go.searchMoveCount = -1;
            }
            return word;
        }
        // Counts the words, legal or not, so that the message about missing moves appears only
        // when there were none.
        ++listed;
        Move m = parseProtocolMove(game.board(), word.chars());
        if (!m) {
            fprintf(stderr, "go(): searchmoves: not a legal move, ignored: %s\n", word.chars());
            continue;
        }
        // Bounds the array: a list that repeats moves could be longer than MaxMoves, and the
        // surplus is dropped.
        if (go.searchMoveCount < MaxMoves) go.searchMoves[go.searchMoveCount++] = m;
    }
}

bool UciProtocol::answerFromBook() {
    if (!game.inBook()) return false;
    // No search is started for a book move, so finished will not come; the answer and the return
    // to Idle both happen here.
    if (Move m = game.bookMove(ownBook)) {
        sendAnswer(m, 0);
        trace("go()...ok [book]");
        setStatus(UciStatus::Idle);
        return true;
    }
    Logger::info("Uci:First search out of book is at %u ply\n", game.bookExitPly());
    return false;
}

void UciProtocol::go(Tokenizer& args) {
    trace("go()...");
    // A search still running (a ponder or infinite search above all) is
    // stopped as "stop" does, so that it answers and this go gets its own.
    stopRunningSearch();
    castlingText.store(castlingTextOf(game.board()), std::memory_order_relaxed);
    GoLimits go = readGo(args);

    if (positionInvalid) {
        setStatus(UciStatus::Idle);
        sendLine("info string %s\n", positionProblem);
        sendAnswer(0, 0);
        trace("go() ok [no position]");
        return;
    }
    // The book answers at once, so it is not asked for a search that must
    // not answer before it is told to, nor for one that chooses its root moves.
    if (!go.ponder && !go.infinite && go.searchMoveCount < 0 && answerFromBook()) return;

    UciStatus previous;
    {
        LockGuard guard(statusLock);
        previous = status();
        statusValue.store(int(go.ponder ? UciStatus::Pondering : UciStatus::Searching), std::memory_order_relaxed);
        infiniteGo = go.infinite && !go.ponder;
        held = HeldAnswer::None;
    }
    if (previous != UciStatus::Position) fprintf(stderr, "Expected current status==POSITION, got %i\n", int(previous));

    SearchRequest request = game.request(go.clock, go.infinite || go.ponder);
    request.maxDepth = go.depth;
    request.nodes = go.nodes;
    request.mateMoves = go.mate;
    if (go.searchMoveCount >= 0) request.restrictRoot(go.searchMoves, go.searchMoveCount);
    request.ponderEnabled = ponderEnabled;
    request.multiPv = multiPv;
    request.listener = this;
    if (request.movesOutOfBook) Logger::info("out of book=%i\n", request.movesOutOfBook);
    if (go.depth == 0 && go.nodes == 0 && go.mate == 0 && !go.infinite && !go.ponder && !go.clock.given())
        fprintf(stderr, "go(): no time/depth/node limit\n");

    nextReportTime = 0;
    lastPvMove = 0;
    lastPvScore = 0;
    lastPvDepth = 0;
    pvStable = false;

    search.start(game.board(), request);
    const SearchLimits& limits = search.searchLimits();
    Logger::info("Nominal search time is %3.2f seconds, infinite=%i, nodes=%" PRIu64 ", timegap=%ims\n",
                 limits.levels[2].load() / 1000.0, int(request.infinite), go.nodes, limits.margin.load());
    trace("go() ok");
}

void UciProtocol::stop() {
    trace("stop()...");
    UciStatus previous;
    HeldAnswer answer;
    {
        LockGuard guard(statusLock);
        previous = status();
        // The status and the held flag are swapped in one step, so either finished or this command
        // owns the answer. If finished came first, its answer is already on its way or waits in
        // held.
        statusValue.store(int(UciStatus::Idle), std::memory_order_relaxed);
        answer = held;
        held = HeldAnswer::None;
    }
    switch (previous) {
    case UciStatus::Idle:
        // Only a held-back answer is sent; a stop with nothing to answer
        // (GUIs send one before every position) writes nothing.
        if (answer != HeldAnswer::None) {
            // held is set before the search thread has fully wound down, so its results are read
            // only after the wait.
            search.stopAndWait();
            sendInfo(search.iterationDepth(), search.bestScore());
            sendAnswer(search.bestMove(), 0);
        }
        break;
    case UciStatus::Position:
        fprintf(stderr, "uci:: stop without preceeding go?\n");
        break;
    case UciStatus::Searching:
    case UciStatus::Pondering:
        uciLogLine("uci:stop() START");
        search.stopAndWait();  // finished sees IDLE and answers
        uciLogLine("uci:stop() END");
        break;
    }
    trace("stop() ok");
}

void UciProtocol::ponderHit() {
    trace("ponderhit()...");
    UciStatus previous;
    bool release = false, heldInfinite = false;
    {
        LockGuard guard(statusLock);
        previous = status();
        // The status changes before the driver is told. Should the search end in between, finished
        // sees Searching, and with infiniteGo false it answers at once.
        if (previous == UciStatus::Pondering) statusValue.store(int(UciStatus::Searching), std::memory_order_relaxed);
        // Only an answer held for pondering is released; one held for "go infinite" keeps waiting
        // for a stop.
        if (previous == UciStatus::Idle && held == HeldAnswer::Ponder) {
            release = true;
            held = HeldAnswer::None;
        }
        heldInfinite = held == HeldAnswer::Infinite;
    }
    switch (previous) {
    case UciStatus::Idle:
        if (release) {
            Logger::info("Uci:ponderhit(): already finished\n");
            search.stopAndWait();
            sendInfo(search.iterationDepth(), search.bestScore());
            // The prediction was right, so the ponder move is sent too, unlike the answers
            // released by stop or position.
            sendAnswer(search.bestMove(), search.ponderMove());
        } else if (heldInfinite) {
            fprintf(stderr, "uci::ponderhit during go infinite, ponderhit ignored\n");
        }
        break;
    case UciStatus::Position:
        fprintf(stderr, "uci:: ponderhit without preceeding go(), ignored\n");
        break;
    case UciStatus::Searching:
        fprintf(stderr, "uci::ponderhit status==SEARCHING, ponderhit ignored\n");
        break;
    case UciStatus::Pondering:
        // Outside the status lock: the driver may wait for the search, whose
        // finished takes that lock.
        search.ponderHit();
        break;
    }
    trace("ponderhit() ok");
}

void UciProtocol::quit() {
    out.flush();
    Logger::info("exit()!\n");
    // No search thread may still be running when the process goes away.
    search.stopAndWait();
    // finished may have written a last answer during the wait, so the output is flushed again.
    out.flush();
    Logger::flush();
    quickExit(0);
}

// ---- the search thread ------------------------------------------------------------

void UciProtocol::finished(int depth, int score, Move best) {
    trace("finished()...");
    bool holdBack = false;
    {
        LockGuard guard(statusLock);
        UciStatus previous = status();
        // Idle is set before anything is written. A stop arriving now finds Idle with nothing held
        // and stays silent, so the answer goes out once.
        statusValue.store(int(UciStatus::Idle), std::memory_order_relaxed);
        // A stop or position that came first has already changed the status, so neither test
        // matches and the answer is sent directly.
        if (previous == UciStatus::Pondering) {
            held = HeldAnswer::Ponder;
            holdBack = true;
        } else if (previous == UciStatus::Searching && infiniteGo) {
            held = HeldAnswer::Infinite;
            holdBack = true;
        }
    }
    if (holdBack) {
        Logger::info("Uci:finish() delay sending bestmove, status is still 'pondering'\n");
    } else {
        sendInfo(depth, score);
        sendAnswer(best, search.ponderMove());
    }
    trace("finished() ok");
}

void UciProtocol::pvInfo(int depth, int score, Move first) {
    // With several lines they are all written at the end of each iteration.
    if (multiPv > 1) return;
    uint32_t t = elapsedMs();
    // Stable means the same score and first move for more than 8 iterations since the last change:
    // if they last changed at depth 10, the line counts as stable from depth 19.
    pvStable = score == lastPvScore && first == lastPvMove && depth - lastPvDepth > 8;
    // Only a stable line is held back by the timer; a changed one is reported at once.
    if (pvStable && t < nextReportTime) return;
    sendInfo(depth, score);
    // lastPvDepth moves only with a change, so it marks where the present score and move began and
    // the distance above can grow.
    if (score != lastPvScore || first != lastPvMove) {
        lastPvScore = score;
        lastPvMove = first;
        lastPvDepth = depth;
    }
}

void UciProtocol::currentMove(int depth, int moveNumber, Move move) {
    uint32_t t = elapsedMs();
    // Number 0 is the first root move, so this line marks the start of an iteration; it is not
    // throttled.
    if (moveNumber == 0) sendLine("info depth %d\n", depth);
    // After a report at 1000 ms the next waits for 1100. The first move of an iteration passes
    // regardless while the line is unstable.
    if ((moveNumber != 0 || pvStable) && t < nextReportTime) return;
    nextReportTime = t + 100;

    uint64_t nodes = nodeCount();
    const SearchStats& stats = search.stats();
    // Stores that replaced an entry fill no new place, so they are taken off. The test keeps the
    // unsigned difference from wrapping.
    uint64_t used = stats.ttStores > stats.ttReplacements ? stats.ttStores - stats.ttReplacements : 0;
    size_t entries = search.tableEntries();
    // In thousandths of the table: 250000 places used of 1000000 give 250. The cap keeps it at
    // 1000, and a table without entries gives 0.
    unsigned hashfull = entries ? unsigned(std::min(1000.0, double(used) / double(entries) * 1000)) : 0;
    char text[8];
    moveText(move, text);
    char npsText[32] = "";
    if (t > 99) snprintf(npsText, sizeof npsText, " nps %" PRIu64, nodes * 1000 / t);
    // moveNumber counts from 0, the protocol's currmovenumber from 1.
    sendLine("info currmove %s currmovenumber %d time %u nodes %" PRIu64 "%s hashfull %u\n", text, moveNumber + 1, t,
             nodes, npsText, hashfull);
}
