/*
 * Runs a WinBoard front-end inside the test process: a test hands it input lines through send and
 * reads its answers back from a temporary file. The file is read again from the start each time,
 * and a cursor separates lines already consumed from new ones, so waiting for one line after
 * another also checks their order. Searches answer from another thread, so tests wait with settle
 * or waitUntil before they look at the board. Snapshots of the board, compared field by field,
 * show whether a take-back has restored it.
 */
#pragma once
// A WinBoard front-end on a real search driver, talking into a temporary
// file that the test reads back while the search thread may still write.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "board/movegen.h"
#include "board/notation.h"
#include "book/book.h"
#include "support/threads.h"
#include "foundation/sharedstring.h"
#include "protocol/settings.h"
#include "protocol/game.h"
#include "protocol/winboard.h"
#include "search/driver.h"
#include "search/limits.h"
#include "search/tt.h"

// Everything of a position that a take-back must bring back.
struct BoardState {
    uint64_t key, pawnKey;
    uint32_t sideToMove, material[2];
    uint8_t castleRights, epSquare;
    uint32_t fiftyDistance;  // plies since the last irreversible move
    bool inCheck;
    int legalMoves;
    uint8_t squares[256];
    uint8_t pieceSquares[192];

    static BoardState of(Board& b) {
        BoardState s;
        std::memset(&s, 0, sizeof s);
        s.key = b.key;
        s.pawnKey = b.pawnKey;
        s.sideToMove = b.sideToMove;
        s.material[0] = b.material[0];
        s.material[1] = b.material[1];
        s.castleRights = b.castleRights;
        s.epSquare = b.epSquare;
        // Kept as a distance because re-basing the history shifts both counters; their difference
        // can still be compared with an earlier snapshot.
        s.fiftyDistance = b.historyCount - b.lastIrreversible;
        // Of the last move only the check bit is kept, so two snapshots can agree although
        // different moves led to them.
        s.inCheck = (b.lastMove & MoveCheckMask) != 0;
        // Derived from the whole board, so it can also reveal damage in state that is not copied
        // here.
        s.legalMoves = countLegalMoves(b);
        // The lengths come from the snapshot's own arrays, so they must be kept equal to those in
        // Board; a larger one here would read past the board's array.
        std::memcpy(s.squares, b.squares, sizeof s.squares);
        std::memcpy(s.pieceSquares, b.pieceSquares, sizeof s.pieceSquares);
        return s;
    }
};

// Returns the names of the fields that differ, each followed by a space, or an empty string when
// all agree. Comparing the result with "" makes a failed test print names instead of raw bytes.
inline std::string describeDifference(const BoardState& a, const BoardState& b) {
    std::string d;
    auto field = [&](const char* name, bool same) {
        if (!same) d += std::string(name) + " ";
    };
    field("key", a.key == b.key);
    field("pawnKey", a.pawnKey == b.pawnKey);
    field("sideToMove", a.sideToMove == b.sideToMove);
    field("material", a.material[0] == b.material[0] && a.material[1] == b.material[1]);
    field("castleRights", a.castleRights == b.castleRights);
    field("epSquare", a.epSquare == b.epSquare);
    field("fiftyDistance", a.fiftyDistance == b.fiftyDistance);
    field("inCheck(lastMove)", a.inCheck == b.inCheck);
    field("legalMoves", a.legalMoves == b.legalMoves);
    field("cells", std::memcmp(a.squares, b.squares, sizeof a.squares) == 0);
    field("pieceSquares", std::memcmp(a.pieceSquares, b.pieceSquares, sizeof a.pieceSquares) == 0);
    return d;
}

#define EXPECT_SAME_BOARD(a, b) EXPECT_EQ(describeDifference((a), (b)), "") << "fields that differ"

class WinboardFixture : public ::testing::Test {
protected:
    using Clock = std::chrono::steady_clock;

    // The book is built on the game's board, so it can be attached to the game only in the body,
    // when both exist.
    WinboardFixture() : tt(1024), driver(tt), book(game.board()) { game.attachBook(book); }

    void SetUp() override {
        driver.boot();
        driver.setThreadCount(testThreadCount());
        game.setUp(startFen());
        out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        ProtocolSettings settings;
        // Without a gap the search limits can be compared with exact values.
        settings.winboardTimeGap = 0;
        wb = std::make_unique<WinboardProtocol>(driver, game, settings, out);
        // Switches to WinBoard mode for every test. The answer stays unread, so it is the first
        // line that newLines returns.
        send("xboard");
        ASSERT_TRUE(wb->wbMode());
    }

    void TearDown() override {
        // The search must end first: its thread writes through the front-end into the file, and
        // both are about to go.
        driver.stopAll();
        wb.reset();
        // Runs even when SetUp has failed, and out is null if no temporary file could be made.
        if (out) std::fclose(out);
    }

    // One input line, split as the input loop splits it.
    bool send(const std::string& line) {
        size_t space = line.find_first_of(" \t");
        std::string command = line.substr(0, space);
        std::string rest;
        if (space != std::string::npos) {
            size_t start = line.find_first_not_of(" \t", space);
            if (start != std::string::npos) rest = line.substr(start);
        }
        return wb->handleLine(SharedString(command.c_str()), SharedString(rest.c_str()));
    }
    void sendAll(std::initializer_list<const char*> lines) {
        for (const char* l : lines) send(l);
    }

    // Everything written so far, as lines (a last unfinished piece is left out).
    std::vector<std::string> allLines() {
        std::string text = readAll();
        std::vector<std::string> lines;
        size_t pos = 0;
        // Stops at the last newline, so a line that the search thread has half written is left for
        // a later call.
        for (size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1)
            lines.push_back(text.substr(pos, nl - pos));
        return lines;
    }
    // Lines not yet consumed by next()/waitFor().
    std::vector<std::string> newLines() {
        std::vector<std::string> lines = allLines();
        std::vector<std::string> fresh(lines.begin() + long(std::min(cursor, lines.size())), lines.end());
        cursor = lines.size();
        return fresh;
    }
    // Waits for a line accepted by pred, consuming the lines up to it. The
    // lines passed over go to *skipped.
    bool waitFor(const std::function<bool(const std::string&)>& pred, std::string* found = nullptr,
                 int timeoutMs = 20000, std::vector<std::string>* skipped = nullptr) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            std::vector<std::string> lines = allLines();
            while (cursor < lines.size()) {
                // The cursor also moves past the line that matches, so the next wait starts behind
                // it. Lines passed over are consumed even if the wait then times out.
                const std::string& l = lines[cursor++];
                if (pred(l)) {
                    if (found) *found = l;
                    return true;
                }
                if (skipped) skipped->push_back(l);
            }
            // Checked after reading, so the output is looked at at least once however short the
            // timeout is.
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    bool waitForLine(const std::string& want, int timeoutMs = 20000, std::vector<std::string>* skipped = nullptr) {
        return waitFor([&](const std::string& l) { return l == want; }, nullptr, timeoutMs, skipped);
    }
    // The next "move ..." line; its move text into *move.
    bool waitForMove(std::string* move = nullptr, int timeoutMs = 20000, std::vector<std::string>* skipped = nullptr) {
        std::string line;
        if (!waitFor([](const std::string& l) { return l.rfind("move ", 0) == 0; }, &line, timeoutMs, skipped))
            return false;
        // Cuts off the five characters of "move ".
        if (move) *move = line.substr(5);
        return true;
    }
    bool waitUntil(const std::function<bool()>& cond, int timeoutMs = 20000) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!cond()) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Waits until no search runs and the front-end is idle.
    void settle() {
        // A failed ASSERT leaves settle but not the test that called it, which then goes on with
        // its next line.
        ASSERT_TRUE(waitUntil([&] { return wb->status() == WinboardProtocol::Idle && !driver.isSearching(); }));
    }

    Board& board() { return game.board(); }

    static bool isThinkingLine(const std::string& l) {
        // Four whole numbers, of which the second may be negative, then at least one word: "4 -12
        // 35 20481 e2e4 e7e5" matches, the same line without moves does not.
        static const std::regex pattern(R"(^\d+ -?\d+ \d+ \d+( \S+)+$)");
        return std::regex_match(l, pattern);
    }

    // Coordinates of the game's moves (the board's history).
    std::vector<std::string> gameMoves() {
        // While the engine ponders, its guess is in the history and is listed too; after a re-base
        // the moves that were dropped are missing.
        std::vector<std::string> moves;
        char text[16];
        for (uint32_t i = 0; i < board().historyCount; ++i) {
            moveToCoordinates(board().moveHistory[i], text);
            moves.push_back(text);
        }
        return moves;
    }

    // The order of these members matters: the driver is built on the table and the book on the
    // game's board, so each must be declared after what it uses.
    TransTable tt;
    SearchDriver driver;
    Game game;
    Book book;
    FILE* out = nullptr;
    std::unique_ptr<WinboardProtocol> wb;
    // Counts lines, not bytes: the index in allLines() of the first line not yet consumed.
    size_t cursor = 0;

private:
    std::string readAll() {
        std::string text;
        char buf[8192];
        off_t offset = 0;
        for (;;) {
            // pread takes its own offset and leaves the file position alone, so reading does not
            // disturb where the front-end writes next. It goes past the stdio buffer, so text is
            // seen once it has been flushed.
            ssize_t n = pread(fileno(out), buf, sizeof buf, offset);
            if (n <= 0) break;
            text.append(buf, size_t(n));
            offset += n;
        }
        return text;
    }
};
