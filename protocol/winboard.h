#pragma once
// The WinBoard (xboard protocol 2) front-end. Unlike UCI the game belongs to
// the engine: this front-end keeps the game position on the search's root
// board, plays its own moves, decides when to think, ponders on the expected
// reply, takes moves back and claims mates and stalemates.
//
// Threads. The input thread runs handleLine/handleBareMove; the main search
// thread runs finished and pvInfo. Three locks: the status lock (status and
// every change of the game board while a search may end), the output lock
// (one protocol line at a time) and the WinBoard log's own lock, taken in
// that order and never while waiting for the search. Everything the search
// thread reads that a command may change is atomic.
//
// Game moves. Every move of the game (the engine's, a book move, the user's,
// the ponder move) goes through playGame and so through the game object,
// which keeps what a take-back needs across re-bases of the history. The
// game board is written by the input thread, and by finished (on the search
// thread) only while it holds the status lock.
#include <atomic>
#include <cstdio>
#include <string>

#include "board/board.h"
#include "foundation/sharedstring.h"
#include "platform/lock.h"
#include "protocol/game.h"
#include "protocol/settings.h"
#include "search/driver.h"

class Tokenizer;

class WinboardProtocol : public SearchListener {
public:
    enum Status { Idle = 0, Searching = 1, Pondering = 2 };

    WinboardProtocol(SearchDriver& search, Game& game, const ProtocolSettings& settings, FILE* out = stdout);
    ~WinboardProtocol() override;
    WinboardProtocol(const WinboardProtocol&) = delete;
    WinboardProtocol& operator=(const WinboardProtocol&) = delete;

    // One input line split into its first word and the rest; true when the
    // word is one of this front-end's commands (in every mode), or the line
    // is empty in WinBoard mode. "quit" does not return.
    bool handleLine(const SharedString& command, const SharedString& remainder);
    // In WinBoard mode a line whose first word is move text is the user's
    // move (the protocol's form without "usermove"); false otherwise.
    bool handleBareMove(const SharedString& command, const SharedString& remainder);
    bool wbMode() const { return wbMode_.load(std::memory_order_relaxed); }

    // SearchListener, called on the search thread.
    void finished(int depth, int score, Move best) override;
    void pvInfo(int depth, int score, Move first) override;
    void currentMove(int, int, Move) override {}

    Status status() const { return Status(status_.load(std::memory_order_acquire)); }
    // The move made on the board to ponder on it, 0 when none.
    Move ponderMoveMade() const { return ponderMoveMade_.load(std::memory_order_acquire); }
    // Whether the book is asked before a search (no command changes it).
    std::atomic<bool> useBook{true};
    // The depth limit of "sd"; 0 when none.
    int depthLimit() const { return maxDepth.load(std::memory_order_relaxed); }

private:
    using Handler = void (WinboardProtocol::*)(Tokenizer& args);
    struct Command {
        const char* name;
        Handler handler;
    };
    static const Command commands[];

    // Commands
    void cmdXboard(Tokenizer& args);
    void cmdProtover(Tokenizer& args);
    void cmdNothing(Tokenizer& args);
    void cmdRejected(Tokenizer& args);
    void cmdNew(Tokenizer& args);
    void cmdVariant(Tokenizer& args);
    void cmdSetboard(Tokenizer& args);
    void cmdForce(Tokenizer& args);
    void cmdGo(Tokenizer& args);
    void cmdUsermove(Tokenizer& args);
    void cmdMoveNow(Tokenizer& args);
    void cmdUndo(Tokenizer& args);
    void cmdRemove(Tokenizer& args);
    void cmdPing(Tokenizer& args);
    void cmdLevel(Tokenizer& args);
    void cmdSt(Tokenizer& args);
    void cmdSd(Tokenizer& args);
    void cmdNps(Tokenizer& args);
    void cmdTime(Tokenizer& args);
    void cmdMemory(Tokenizer& args);
    void cmdCores(Tokenizer& args);
    void cmdEgtpath(Tokenizer& args);
    void cmdEasy(Tokenizer& args);
    void cmdHard(Tokenizer& args);
    void cmdPost(Tokenizer& args);
    void cmdNopost(Tokenizer& args);
    void cmdAnalyze(Tokenizer& args);
    void cmdExit(Tokenizer& args);
    void cmdResult(Tokenizer& args);
    void cmdQuit(Tokenizer& args);

    void userMove(const char* text);
    // Stops any search (a ponder search included), waits until the search
    // thread has finished with the board, and takes the ponder move back.
    void stop();
    // Starts the search the game calls for: analysis, pondering or the
    // engine's own move (after asking the book). Holds the status lock while
    // it sets the status and starts the search, so a stop that comes later
    // always finds it.
    void think();
    // The request for the next search: the clock in force, the book count.
    SearchRequest searchRequest(bool infinite);
    // The clock the next search is under (a fixed time, the game clock, or
    // none with only a depth limit).
    SearchClock searchClock();
    bool playBookMove();
    void playHeldMove();
    void thinkAgainInAnalysis();

    // Plays m as a game move; the word doMove returned, or 0 when refused.
    Move playGame(Move m);
    // Takes the last game move back; false (after "tellusererror cannot
    // undo") when there is none left.
    bool takeBackOne();
    // Sends the result line when the side to move has no legal move.
    bool claimIfGameOver();
    void sendMove(Move m);
    void resetGameRecords();

    void send(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    const char* statusName() const;

    SearchDriver& search;
    Game& game;
    FILE* out;
    std::string logDir;
    int timeGap;
    EngineResources* resources;

    Lock statusLock, outputLock;
    std::atomic<int> status_{Idle};
    std::atomic<Move> ponderMoveMade_{0};

    std::atomic<bool> wbMode_{false};
    bool logRedirected = false;
    std::atomic<bool> ponder{false};
    std::atomic<bool> post{false};
    std::atomic<bool> analyze{false};
    std::atomic<int> engineSide{0};        // 0 White, 1 Black, -1 force mode
    std::atomic<int> movesPerControl{0};   // 0: the whole game
    std::atomic<uint32_t> levelPly{0};     // game ply when "level" arrived (Game::ply)
    std::atomic<int> millisLeft{0};
    std::atomic<int> incrementMs{0};
    std::atomic<int> fixedTimeMs{0};       // from "st"; 0 when not in force
    std::atomic<int> maxDepth{0};          // from "sd"; 0 when none
    std::atomic<bool> clockGiven{false};   // "level" or "time" since "new"
    std::atomic<int> nodeRate{0};          // from "nps": nodes per second of the clock; 0 when off

};
