#pragma once
// The UCI front-end. The input loop hands it every line (first word and the
// rest) while WinBoard mode is off; it answers on its output stream, sets up
// the game position (protocol/game.h), drives the search driver and,
// as the driver's listener, turns the search's reports into "info" and
// "bestmove" lines.
//
// Pairing every "go" with exactly one "bestmove" across the input thread
// (stop, ponderhit, position, go) and the search thread (finished) is the job
// of the front-end's own status, changed only under the status lock:
//
//   IDLE, POSITION      position      -> POSITION
//   SEARCHING/PONDERING position      -> POSITION (the search is stopped and
//                                        answers; finished leaves IDLE)
//   any                 go            -> SEARCHING, PONDERING with "ponder"
//                                        (a running search is stopped first)
//   any                 go from book  -> IDLE, bestmove at once
//   SEARCHING           finished      -> IDLE, final info + bestmove
//   PONDERING           finished      -> IDLE, answer held back
//   SEARCHING (infinite) finished     -> IDLE, answer held back
//   PONDERING           ponderhit     -> SEARCHING, the search goes on timed
//   IDLE (held ponder answer) ponderhit -> IDLE, the held answer with ponder move
//   SEARCHING/PONDERING stop          -> IDLE, the search is stopped and answers
//   IDLE (held answer)  stop          -> IDLE, the held answer without ponder move
//   IDLE, POSITION (nothing held) stop, ponderhit -> nothing is written
//
// An answer is held back only by finished, and only for a search that must not
// answer before it is told to (pondering, "go infinite"); the flag that says so
// is cleared by whichever command releases the answer.
//
// Locks: the status lock guards the status and the held-back flag; the output
// lock guards every write to the output, one whole line at a time, flushed
// before the lock is released. Neither is ever held while waiting for the
// search (stopAndWait, ponderHit), so finished cannot deadlock with the input
// thread.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "board/types.h"
#include "foundation/sharedstring.h"
#include "foundation/textfile.h"
#include "platform/lock.h"
#include "protocol/game.h"
#include "search/driver.h"

class Game;
struct ProtocolSettings;
class Tokenizer;

enum class UciStatus : int { Idle = 0, Position = 1, Searching = 2, Pondering = 3 };

class UciProtocol : public SearchListener {
public:
    // settings are read when they are used (the trace switch, the log
    // directory, the time gap), so the caller may fill them later.
    UciProtocol(SearchDriver& search, Game& game, const ProtocolSettings& settings, FILE* out = stdout);
    ~UciProtocol() override;

    // Input thread. True when the line was one of this front-end's commands
    // (it is then handled); false hands it on to the console.
    bool handleLine(const SharedString& command, const SharedString& remainder);
    bool uciMode() const { return uciModeOn.load(std::memory_order_relaxed); }

    // SearchListener, called on the search thread.
    void finished(int depth, int score, Move best) override;
    void pvInfo(int depth, int score, Move first) override;
    void currentMove(int depth, int moveNumber, Move move) override;
    void linesInfo(int depth) override;

    // For tests: the status, and whether a held-back answer is waiting.
    UciStatus status() const { return UciStatus(statusValue.load(std::memory_order_relaxed)); }
    bool answerHeldBack();

    // The protocol text of a move: coordinates, lower-case promotion, "0000"
    // for no move; in a Chess960 game castling as the king taking its rook.
    void moveText(Move m, char* out) const;

private:
    enum class HeldAnswer { None, Ponder, Infinite };

    void uci();
    void isReady();
    void setOption(Tokenizer& args);
    static std::string pathValue(const char* text);
    void openPath(bool isBook, const std::string& path);
    void newGame();
    void position(Tokenizer& args);
    void go(Tokenizer& args);
    void stop();
    void ponderHit();
    [[noreturn]] void quit();

    // Stops a running search as "stop" does, or releases a held-back answer;
    // used before anything that must not run beside a search.
    void stopRunningSearch();
    // Plays the moves of a position command; true when a position reached
    // is the one where the game left the book.
    bool playMoves(Tokenizer& args);
    // The limits of a go command.
    struct GoLimits {
        SearchClock clock;  // no time given: none
        int depth = 0;
        uint64_t nodes = 0;
        int mate = 0;
        bool infinite = false, ponder = false;
        int searchMoveCount = -1;  // below 0: every move
        Move searchMoves[MaxMoves];
    };
    GoLimits readGo(Tokenizer& args);
    SharedString readSearchMoves(Tokenizer& args, GoLimits& go);
    // Answers a go from the book when the game is still in it.
    bool answerFromBook();

    UciStatus exchangeStatus(UciStatus next);
    void setStatus(UciStatus next);
    const char* statusName() const;
    void trace(const char* text);

    void sendLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void sendAnswer(Move best, Move ponder);
    void sendInfo(int depth, int score);
    // One info line; multiPvIndex 0 leaves the multipv field out.
    void sendInfoLine(int depth, int multiPvIndex, int score, bool hasResult, const Move* pv);
    uint32_t elapsedMs() const;
    uint64_t nodeCount() const;

    SearchDriver& search;
    Game& game;
    const ProtocolSettings& settings;
    TextFile out;

    SharedString opponentName, opponentTitle, opponentKind;
    int opponentElo = 0;
    std::atomic<bool> uciModeOn{false};
    bool ownBook = true;
    bool ponderEnabled = false;
    std::atomic<int> multiPv{1};  // read by the search thread's reports
    std::atomic<uint32_t> castlingText{0};  // the game's castling texts (castlingTextOf), set by go
    // Move Overhead as set, ms; below 0: the configured gap (uci.timegap).
    int moveOverhead = -1;
    int timeGap() const;
    bool logRedirected = false;
    // The last "position" was refused; go answers "bestmove 0000" until a
    // valid one arrives.
    bool positionInvalid = false;
    char positionProblem[160] = "";

    Lock statusLock;
    Lock outputLock;
    std::atomic<int> statusValue{int(UciStatus::Idle)};
    HeldAnswer held = HeldAnswer::None;  // under statusLock
    bool infiniteGo = false;             // under statusLock: the running go is "go infinite"

    // Report throttle: written by go before a search starts and by the search
    // thread during it.
    uint32_t nextReportTime = 0;
    Move lastPvMove = 0;
    int lastPvScore = 0;
    int lastPvDepth = 0;
    bool pvStable = false;
};
