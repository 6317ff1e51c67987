// The UCI front-end driven directly, with a real search driver, for what the
// pipes do not show: the board and the time limits a command leaves behind,
// the book, the option effects, the score texts, the status.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "board/board.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "book/book.h"
#include "book/bookfixture.h"
#include "foundation/inifile.h"
#include "foundation/logger.h"
#include "foundation/scratch.h"
#include "foundation/tokenizer.h"
#include "protocol/settings.h"
#include "protocol/game.h"
#include "protocol/uci.h"
#include "search/driver.h"
#include "search/limits.h"
#include "search/tt.h"
#include "support/threads.h"

namespace {

using namespace std::chrono_literals;

// The front-end's output: a pipe drained by a thread into a string.
class OutputPipe {
public:
    OutputPipe() {
        if (pipe(fds) != 0) return;
        writer = fdopen(fds[1], "w");
        reader = std::thread([this] { drain(); });
    }
    ~OutputPipe() {
        if (writer) fclose(writer);
        if (reader.joinable()) reader.join();
        if (fds[0] >= 0) close(fds[0]);
    }
    FILE* file() const { return writer; }

    // Waits until the output not yet taken contains `part`; true when it does.
    bool waitFor(const std::string& part, std::chrono::milliseconds timeout = 60s) {
        std::unique_lock<std::mutex> lk(mutex);
        return changed.wait_for(lk, timeout, [&] { return text.find(part, taken) != std::string::npos; });
    }
    // Everything written since the last take.
    std::string take() {
        std::lock_guard<std::mutex> lk(mutex);
        std::string s = text.substr(taken);
        taken = text.size();
        return s;
    }

private:
    void drain() {
        char buf[4096];
        for (;;) {
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) return;
            std::lock_guard<std::mutex> lk(mutex);
            text.append(buf, size_t(n));
            changed.notify_all();
        }
    }

    int fds[2] = {-1, -1};
    FILE* writer = nullptr;
    std::thread reader;
    std::mutex mutex;
    std::condition_variable changed;
    std::string text;
    size_t taken = 0;
};

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class UciFront : public ::testing::Test {
protected:
    void SetUp() override {
        Logger::setSink(nullptr);
        drv.boot();
        drv.setThreadCount(testThreadCount());
        game.attachBook(book);
        game.setUp(startFen());
        uci = std::make_unique<UciProtocol>(drv, game, settings, out.file());
    }
    void TearDown() override {
        drv.stopAndWait();
        uci.reset();
    }

    // One input line as the input loop hands it over.
    bool line(const std::string& text) {
        Tokenizer words(SharedString(text.c_str()), " \t");
        SharedString command = words.next();
        return uci->handleLine(command, words.rest());
    }
    // A search that runs to its end: the lines up to its answer.
    std::string searchToEnd(const std::string& go = "go depth 1") {
        line(go);
        EXPECT_TRUE(out.waitFor("bestmove")) << go;
        drv.stopAndWait();
        return out.take();
    }

    TransTable tt{1024};
    SearchDriver drv{tt};
    Game game;
    Book book{game.board()};
    ProtocolSettings settings;
    OutputPipe out;
    std::unique_ptr<UciProtocol> uci;
};

TEST_F(UciFront, CommandsAreTakenAndOthersPassedOn) {
    for (const char* known : {"isready", "ucinewgame", "position startpos", "stop", "ponderhit"})
        EXPECT_TRUE(line(known)) << known;
    // Outside UCI mode the protocol's debug and register belong to the console.
    for (const char* other : {"", "debug on", "register later", "ucinewgamex", "goo", "Go", "help"})
        EXPECT_FALSE(line(other)) << other;
    EXPECT_TRUE(out.waitFor("readyok\n"));
    EXPECT_EQ(out.take(), "readyok\n");
}

// "0000" passes as the search's null move does: the same position keys as the
// position set up directly, a 0 in the history, and nothing to repeat across it.
TEST_F(UciFront, NullMoveInAMoveList) {
    line("position startpos moves e2e4 d7d5 e4e5 f7f5 0000");
    const Board& b = game.board();
    Board expected;
    ASSERT_EQ(setFen(expected, "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"), 1);
    EXPECT_EQ(b.key, expected.key);
    EXPECT_EQ(b.key, b.computeKey());
    EXPECT_EQ(b.pawnKey, expected.pawnKey);
    EXPECT_EQ(b.sideToMove, 1u);
    EXPECT_EQ(b.epSquare, 0);
    ASSERT_EQ(b.historyCount, 5u);
    EXPECT_EQ(b.moveHistory[4], 0u);
    EXPECT_EQ(b.lastIrreversible, 5);
    EXPECT_EQ(b.gameLastMove(), 0u);

    // A move after the pass is read in the new position.
    line("position startpos moves e2e4 0000 d2d4");
    ASSERT_EQ(setFen(expected, "rnbqkbnr/pppppppp/8/8/3PP3/8/PPP2PPP/RNBQKBNR b KQkq - 0 1"), 1);
    EXPECT_EQ(game.board().key, expected.key);
    EXPECT_EQ(game.board().historyCount, 3u);
    std::string answer = searchToEnd("go depth 2");
    EXPECT_TRUE(contains(answer, "bestmove ")) << answer;
    // A pass out of check is refused and ends the list.
    line("position startpos moves e2e4 f7f6 d1h5 0000 e8f7");
    EXPECT_EQ(game.board().historyCount, 3u);
    EXPECT_EQ(game.board().sideToMove, 1u);
}

// The number of own moves since the book was left feeds the time levels; it
// follows the game across long move lists that the board re-bases.
TEST_F(UciFront, MovesOutOfBookFollowTheGame) {
    auto longGame = [](int cycles, const char* tail = "") {
        std::string moves = "position startpos moves e2e4 e7e5";
        for (int i = 0; i < cycles; ++i) moves += " g1f3 g8f6 f3g1 f6g8";
        return moves + tail;
    };
    line(longGame(219));  // 878 plies: the book is left just before the board re-bases
    searchToEnd();
    EXPECT_EQ(drv.searchLimits().movesOutOfBook, 1);
    line(longGame(224));  // 898 plies: re-based on the way
    EXPECT_LT(game.board().historyCount, 1024u - Board::HistoryReserve);
    searchToEnd();
    EXPECT_EQ(drv.searchLimits().movesOutOfBook, 11);
    line(longGame(300, " d2d4 d7d6"));  // 1204 plies
    searchToEnd();
    EXPECT_EQ(drv.searchLimits().movesOutOfBook, 164);
    // A game that never passes the recorded position is a new one.
    line("position startpos moves d2d4 d7d5");
    searchToEnd();
    EXPECT_EQ(drv.searchLimits().movesOutOfBook, 1);
    // The set-up position itself counts as passed.
    line("position startpos moves d2d4 d7d5 c2c4 e7e6");
    searchToEnd();
    EXPECT_EQ(drv.searchLimits().movesOutOfBook, 2);
    line("ucinewgame");
    searchToEnd();
    EXPECT_EQ(drv.searchLimits().movesOutOfBook, 1);
}

TEST_F(UciFront, BookAnswersAtOnceButNotForPonderOrInfinite) {
    ScratchDir dir;
    std::string path = dir / "one.tvk";
    bookfx::Rec rec{bookKey(game.board()), "e2e4"};
    rec.wins = 20;
    rec.draws = 5;
    {
        std::ofstream file(path, std::ios::binary);
        file << bookfx::bookBytes({rec}, BookCounters);
    }
    IniFile config;
    ASSERT_TRUE(bookfx::stdoutOf([&] { book.loadBook(path.c_str(), config); }).find("book found") !=
                std::string::npos);

    line("position startpos");
    line("go wtime 60000 btime 60000");
    ASSERT_TRUE(out.waitFor("bestmove"));
    EXPECT_EQ(out.take(), "bestmove e2e4\n");
    EXPECT_EQ(uci->status(), UciStatus::Idle);
    EXPECT_FALSE(drv.isSearching());

    for (const char* go : {"go ponder wtime 60000 btime 60000", "go infinite"}) {
        line("position startpos");
        line(go);
        std::this_thread::sleep_for(50ms);
        line("stop");
        line("isready");
        ASSERT_TRUE(out.waitFor("readyok"));
        std::string text = out.take();
        EXPECT_TRUE(contains(text, "info depth 1")) << go << ": searched\n" << text;
        EXPECT_TRUE(contains(text, "bestmove ")) << text;
    }
    // Nor for a search of chosen root moves.
    line("position startpos");
    std::string chosen = searchToEnd("go searchmoves d2d4 depth 2");
    EXPECT_TRUE(contains(chosen, "info depth 2")) << chosen;
    EXPECT_TRUE(contains(chosen, "bestmove d2d4")) << chosen;
    // The book is still asked: those searches did not leave it.
    line("position startpos");
    line("go depth 3");
    ASSERT_TRUE(out.waitFor("bestmove"));
    EXPECT_EQ(out.take(), "bestmove e2e4\n");

    line("setoption name OwnBook value false");
    std::string text = searchToEnd("go depth 2");
    EXPECT_TRUE(contains(text, "info depth 2")) << text;
    // Once out of book, the book is asked again only in a new game.
    line("setoption name OwnBook value true");
    line("position startpos");
    text = searchToEnd("go depth 2");
    EXPECT_TRUE(contains(text, "info depth 2")) << text;
    line("ucinewgame");
    line("position startpos");
    line("go depth 2");
    ASSERT_TRUE(out.waitFor("bestmove"));
    EXPECT_EQ(out.take(), "bestmove e2e4\n");
}

TEST_F(UciFront, OptionsTakeEffect) {
    line("setoption name Hash value 2");
    EXPECT_EQ(tt.kilobytes(), 2048u);
    line("setoption name Hash value");
    EXPECT_EQ(tt.kilobytes(), 32u * 1024);
    line("setoption name Hash value 0");
    EXPECT_EQ(tt.kilobytes(), 1024u);
    line("setoption name Hash value 8x");
    EXPECT_EQ(tt.kilobytes(), 8192u);

    line("setoption name Threads value 3");
    EXPECT_EQ(drv.threadCount(), 3);
    line("setoption name Threads value");
    EXPECT_EQ(drv.threadCount(), 1);

    // The switch reaches the time levels of the next search.
    line("position startpos");
    searchToEnd();
    EXPECT_FALSE(drv.searchLimits().ponderEnabled);
    line("setoption name Ponder value true");
    searchToEnd();
    EXPECT_TRUE(drv.searchLimits().ponderEnabled);
    line("setoption name Ponder value false");
    searchToEnd();
    EXPECT_FALSE(drv.searchLimits().ponderEnabled);

    testing::internal::CaptureStderr();
    line("setoption name Foo value 1");
    line("setoption name UCI_Opponent value GM 2800 human Some Player");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Option not supported: Foo\n");
    EXPECT_EQ(out.take(), "");
}

// The score and the counters of an info line, from the listener directly.
TEST_F(UciFront, ScoreTexts) {
    searchToEnd("go depth 2");
    const struct {
        int score;
        const char* text;
    } cases[] = {
        {30000 - 1, " score mate 1 "}, {30000 - 5, " score mate 3 "},   {29001, " score mate 500 "},
        {29000, " score cp 29000 "},   {-29000, " score cp -29000 "}, {-(30000 - 4), " score mate -2 "},
        {-(30000 - 2), " score mate -1 "}, {0, " score cp 0 "},       {-3, " score cp -3 "},
    };
    for (const auto& c : cases) {
        uci->pvInfo(60, c.score, drv.bestMove());
        ASSERT_TRUE(out.waitFor("\n"));
        std::string text = out.take();
        EXPECT_TRUE(contains(text, c.text)) << c.score << ": " << text;
        EXPECT_TRUE(text.rfind("info depth 60 seldepth ", 0) == 0) << text;
        EXPECT_TRUE(contains(text, " pv ")) << text;
    }
}

TEST_F(UciFront, StatusFollowsTheCommands) {
    EXPECT_EQ(uci->status(), UciStatus::Idle);
    line("position startpos");
    EXPECT_EQ(uci->status(), UciStatus::Position);
    line("go ponder depth 2");
    ASSERT_TRUE(out.waitFor("info depth 2"));
    for (int i = 0; i < 500 && drv.isSearching(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(uci->status(), UciStatus::Idle);
    EXPECT_TRUE(uci->answerHeldBack());
    EXPECT_FALSE(contains(out.take(), "bestmove"));
    line("ponderhit");
    EXPECT_FALSE(uci->answerHeldBack());
    EXPECT_TRUE(out.waitFor("bestmove "));
    out.take();

    line("position startpos");
    line("go ponder");
    EXPECT_EQ(uci->status(), UciStatus::Pondering);
    line("ponderhit");  // a search without a clock goes on
    EXPECT_EQ(uci->status(), UciStatus::Searching);
    line("stop");
    EXPECT_EQ(uci->status(), UciStatus::Idle);
    EXPECT_FALSE(drv.isSearching());
    line("isready");
    ASSERT_TRUE(out.waitFor("readyok"));
    std::string text = out.take();
    EXPECT_TRUE(contains(text, "bestmove ")) << text;
    EXPECT_EQ(text.find("bestmove"), text.rfind("bestmove")) << text;
}

// The races of a parallel search as a user interface provokes them, on eight
// threads: every "go" gets exactly one "bestmove", nothing hangs.
class UciThreads : public UciFront {
protected:
    void SetUp() override {
        UciFront::SetUp();
        ASSERT_EQ(drv.setThreadCount(8), 8);
    }
    static int count(const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
    // Waits for the answer of round i and checks it is the only one so far.
    void answered(int i, int& total) {
        ASSERT_TRUE(out.waitFor("bestmove", 30s)) << "round " << i;
        drv.stopAndWait();
        total += count(out.take(), "bestmove ");
        ASSERT_EQ(total, i + 1) << "round " << i;
    }
    static constexpr int Rounds = 200;
};

TEST_F(UciThreads, StopRightAfterGo) {
    int total = 0;
    line("position startpos moves e2e4 e7e5");
    for (int i = 0; i < Rounds; ++i) {
        line(i % 2 ? "go infinite" : "go wtime 100000 btime 100000");
        line("stop");
        answered(i, total);
    }
}

TEST_F(UciThreads, PonderhitRightAfterGoPonder) {
    int total = 0;
    for (int i = 0; i < Rounds; ++i) {
        line("position startpos moves d2d4 d7d5 c2c4");
        line("go ponder wtime 30 btime 30 movestogo 1");
        line("ponderhit");
        if (i % 2) line("stop");
        answered(i, total);
    }
}

TEST_F(UciThreads, ThreadCountChangesBetweenSearches) {
    int total = 0;
    line("position startpos moves g1f3");
    for (int i = 0; i < Rounds; ++i) {
        line("setoption name Threads value " + std::to_string(1 + i % 8));
        EXPECT_EQ(drv.threadCount(), 1 + i % 8);
        line("go depth 3");
        answered(i, total);
    }
}

TEST_F(UciThreads, NewGameStraightAfterBestmove) {
    int total = 0;
    for (int i = 0; i < Rounds; ++i) {
        line("position startpos moves e2e4");
        line("go depth 4");
        ASSERT_TRUE(out.waitFor("bestmove", 30s)) << "round " << i;
        line("ucinewgame");  // clears the table the workers have just used
        if (i % 4 == 0) line("setoption name Hash value " + std::to_string(1 + i % 3));
        answered(i, total);
    }
}

}  // namespace
