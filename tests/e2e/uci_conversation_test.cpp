// UCI conversations with the engine binary through its pipes, as a user
// interface holds them: the handshake, positions, every kind of "go", stop and
// ponderhit in each status, the stop race, quit. Each case runs the engine in
// a fresh working directory with a small torvan.ini (one search thread, a log
// directory), so the position set up can be read back from the board picture
// the front-end writes to its log, and the warnings from the error log.
//
// Every "info" line that carries a principal variation is checked against the
// protocol's form in TearDown, and the answers of the searches are checked for
// legality with stockfish as the referee where it is installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "book/bookfixture.h"
#include "support/process.h"
#include "support/testdata.h"
#include "support/threads.h"

namespace {

using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int TimingSlack = 1500;  // sanitizer builds search several times slower
#else
constexpr int TimingSlack = 0;
#endif
constexpr int Long = 60000;  // a time-out for what must happen

// The thread count comes from TORVAN_TEST_THREADS (one when unset).
const std::string DefaultIni = threadsIniLine() + "uci.logdir=logs\nuci.timegap=0\n";
constexpr const char* StartFenFields = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -";

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }
bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

int elapsedMs(Clock::time_point since) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string x; in >> x;) w.push_back(x);
    return w;
}

int countPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    int n = 0;
    for (const auto& l : lines) n += startsWith(l, prefix);
    return n;
}

// The value after `key` in an info line, or -1.
long long infoValue(const std::string& line, const std::string& key) {
    auto w = words(line);
    for (size_t i = 0; i + 1 < w.size(); ++i)
        if (w[i] == key) return std::stoll(w[i + 1]);
    return -1;
}

// stockfish as the referee of legal moves ("go perft 1" lists them).
class Referee {
public:
    bool start(const std::string& path) { return p.start({path}); }

    // position: the text after "position " ("startpos moves e2e4", "fen ...").
    std::set<std::string> legalMoves(const std::string& position) {
        std::set<std::string> moves;
        p.send("position " + position);
        p.send("go perft 1");
        std::string line;
        while (p.readLine(line, 10000)) {
            if (startsWith(line, "Nodes searched")) break;
            auto colon = line.find(": ");
            if (colon != std::string::npos && colon >= 4 && colon <= 5) moves.insert(line.substr(0, colon));
        }
        return moves;
    }

private:
    ChildProcess p;
};

std::string withMove(const std::string& position, const std::string& move) {
    return position + (contains(position, " moves ") || startsWith(position, "startpos moves") ? " " : " moves ") + move;
}

class UciConversation : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(torvanBinary().empty()) << "TORVAN_BINARY not set";
        ASSERT_EQ(access(torvanBinary().c_str(), X_OK), 0) << "engine binary missing: " << torvanBinary();
        ASSERT_TRUE(dir.ok());
    }

    void TearDown() override {
        // The engine ends cleanly; a sanitizer report (written to standard
        // error, which is the error log in UCI mode) fails the test.
        if (engine.running()) {
            engine.send("quit");
            EXPECT_EQ(engine.wait(Long), 0) << "exit status";
        }
        std::string errors = errorLog() + engine.stderrText();
        for (const char* report : {"ThreadSanitizer", "AddressSanitizer", "LeakSanitizer", "runtime error:"})
            EXPECT_FALSE(contains(errors, report)) << errors;

        // Every line with a principal variation has the protocol's form.
        static const std::regex pvLine(
            R"(^info depth \d+ seldepth \d+( multipv \d+)? score (cp -?\d+|mate -?\d+) time \d+ nodes \d+( nps \d+)? pv( [a-h][1-8][a-h][1-8][nbrq]?)+ ?$)");
        for (const auto& l : seen)
            if (startsWith(l, "info") && contains(l, " pv ")) {
                EXPECT_TRUE(std::regex_match(l, pvLine)) << l;
            }
    }

    // Starts the engine and completes the handshake.
    void open(const std::string& ini = DefaultIni) {
        ASSERT_TRUE(dir.write("torvan.ini", ini));
        ASSERT_TRUE(engine.start({torvanBinary()}, dir.path())) << engine.error();
        send("uci");
        ASSERT_TRUE(until("uciok", nullptr, Long)) << engine.output();
    }

    void send(const std::string& line) { ASSERT_TRUE(engine.send(line)) << "engine stopped reading: " << line; }

    // Reads lines until one equals or starts with `prefix`; the lines read
    // go to *got (when given) and to `seen`.
    bool until(const std::string& prefix, std::vector<std::string>* got, int timeoutMs) {
        std::vector<std::string> lines;
        bool ok = engine.waitFor([&](const std::string& l) { return startsWith(l, prefix); }, nullptr, timeoutMs,
                                 &lines);
        seen.insert(seen.end(), lines.begin(), lines.end());
        if (got) got->insert(got->end(), lines.begin(), lines.end());
        return ok;
    }

    // isready and its answer: the lines that came before "readyok".
    std::vector<std::string> sync() {
        std::vector<std::string> lines;
        send("isready");
        EXPECT_TRUE(until("readyok", &lines, Long)) << "no readyok";
        if (!lines.empty()) lines.pop_back();
        return lines;
    }

    // The next "bestmove" line ("" on time-out); the lines up to it go to *got.
    std::string bestmove(std::vector<std::string>* got = nullptr, int timeoutMs = Long) {
        std::vector<std::string> lines;
        if (!until("bestmove", &lines, timeoutMs)) return "";
        if (got) *got = lines;
        return lines.back();
    }

    // Nothing but what `lines` holds arrives before the engine answers isready.
    void expectNoBestmove(const std::string& why) {
        auto lines = sync();
        EXPECT_EQ(countPrefix(lines, "bestmove"), 0) << why;
    }

    std::string errorLog() { return readFile(dir.file("torvan-0.5c-error.log")); }

    // one.tvk in the working directory: d2d4 from the start position.
    void writeStartBook() {
        Board start;
        ASSERT_EQ(setFen(start, startFen()), 1);
        bookfx::Rec rec{bookKey(start), "d2d4"};
        rec.wins = 20;
        ASSERT_TRUE(dir.write("one.tvk", bookfx::bookBytes({rec}, BookCounters)));
    }

    std::string logText() {
        std::string text;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir.file("logs"), ec)) text += readFile(e.path());
        return text;
    }

    // The first four FEN fields of the board picture the last "position"
    // wrote to the log.
    std::string loggedPosition() {
        sync();  // the log is flushed after every command
        static const std::regex fenLine(R"(^([1-8pnbrqkPNBRQK/]+ [wb] [KQkqA-Ha-h-]+ [-a-h1-8]+) \d+ \d+$)");
        std::istringstream in(logText());
        std::string last;
        std::smatch m;
        for (std::string l; std::getline(in, l);)
            if (std::regex_match(l, m, fenLine)) last = m[1];
        return last;
    }

    // Checks the move of a bestmove line (and its ponder move) for legality.
    void expectLegal(const std::string& position, const std::string& answer) {
        auto w = words(answer);
        ASSERT_GE(w.size(), 2u) << answer;
        ASSERT_EQ(w[0], "bestmove") << answer;
        if (w.size() > 2) {
            ASSERT_EQ(w.size(), 4u) << answer;
            EXPECT_EQ(w[2], "ponder") << answer;
        }
        if (!referee) {
            std::string path = testdata::peerPath("stockfish");
            if (path.empty()) {
                if (testdata::envFlag("REQUIRE_PEERS")) ADD_FAILURE() << "peer program missing: stockfish";
                return;  // the form of the answer is checked all the same
            }
            referee = std::make_unique<Referee>();
            ASSERT_TRUE(referee->start(path));
        }
        auto legal = referee->legalMoves(position);
        ASSERT_FALSE(legal.empty()) << "the referee found no move in " << position;
        EXPECT_TRUE(legal.count(w[1])) << w[1] << " is not legal in " << position;
        if (w.size() == 4) {
            auto replies = referee->legalMoves(withMove(position, w[1]));
            EXPECT_TRUE(replies.count(w[3])) << w[3] << " is not legal after " << w[1] << " in " << position;
        }
    }

    // go, the answer, its legality; returns the lines up to the answer. The
    // referee is given refereePosition when the engine's text is not its own
    // (stockfish reads no "0000").
    std::vector<std::string> goAndCheck(const std::string& position, const std::string& go,
                                        const std::string& refereePosition = "") {
        send("position " + position);
        send(go);
        std::vector<std::string> lines;
        std::string answer = bestmove(&lines);
        EXPECT_FALSE(answer.empty()) << go << ": no bestmove";
        if (!answer.empty()) expectLegal(refereePosition.empty() ? position : refereePosition, answer);
        return lines;
    }

    TempDir dir;
    ChildProcess engine;
    std::vector<std::string> seen;
    std::unique_ptr<Referee> referee;
};

// ---- handshake and line handling -----------------------------------------------------

TEST_F(UciConversation, HandshakeListsIdAndOptionsInOrder) {
    // One thread: the configured count is cut to the processors there are,
    // and one is there on every machine.
    open("search.nthreads=1\ntt.cachemb=16\nuci.logdir=logs\n");
    const std::vector<std::string> block = {
        "id name torvan-0.5c",
        "id author Velmorand",
        "option name Hash type spin default 16 min 1 max 4096",
        "option name Ponder type check default false",
        "option name OwnBook type check default true",
        "option name MultiPV type spin default 1 min 1 max 64",
        "option name Threads type spin default 1 min 1 max 8",
        "option name Move Overhead type spin default 3000 min 0 max 2000000000",
        "option name Clear Hash type button",
        "option name BookFile type string default <empty>",
        "option name EgbbDir type string default <empty>",
        "option name UCI_Chess960 type check default false",
        "option name UCI_Opponent type string",
        "option name UCI_EngineAbout type string default torvan by Velmorand",
        "uciok",
    };
    auto tail = [&](size_t n) { return std::vector<std::string>(seen.end() - long(n), seen.end()); };
    ASSERT_GE(seen.size(), block.size() + 1);
    EXPECT_EQ(tail(block.size()), block);
    // The empty line before the block ends the console prompt.
    std::string before = seen[seen.size() - block.size() - 1];
    EXPECT_TRUE(before == "" || before == "% ") << before;

    // A second uci answers alike and keeps the one log file.
    seen.clear();
    send("uci");
    ASSERT_TRUE(until("uciok", nullptr, Long));
    EXPECT_EQ(tail(block.size()), block);
    EXPECT_EQ(seen[seen.size() - block.size() - 1], "");
    size_t logs = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("logs"))) logs += e.is_regular_file();
    EXPECT_EQ(logs, 1u);

    EXPECT_TRUE(sync().empty());
    // Known to the protocol, no answer; an unknown word reaches the console.
    send("debug on");
    send("register later");
    EXPECT_TRUE(sync().empty());
    send("frobnicate");
    auto lines = sync();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(contains(lines[0], "frobnicate")) << lines[0];
    send("setoption name Foo value 1");
    EXPECT_TRUE(sync().empty());
    EXPECT_TRUE(contains(errorLog(), "Option not supported: Foo\n")) << errorLog();
    for (const auto& l : seen) EXPECT_FALSE(startsWith(l, "trace")) << l;
}

TEST_F(UciConversation, CrLfLineEndsAndTabs) {
    ASSERT_TRUE(dir.write("torvan.ini", DefaultIni));
    ASSERT_TRUE(engine.start({torvanBinary()}, dir.path()));
    ASSERT_TRUE(engine.sendRaw("uci\r\nisready\r\nposition startpos\r\n\tgo\tdepth 1\r\n"));
    ASSERT_TRUE(until("uciok", nullptr, Long));
    ASSERT_TRUE(until("readyok", nullptr, Long));
    std::string answer = bestmove();
    EXPECT_TRUE(std::regex_match(answer, std::regex("bestmove [a-h][1-8][a-h][1-8]( ponder [a-h][1-8][a-h][1-8])?")))
        << answer;
    EXPECT_TRUE(sync().empty());
}

// The commands work at the console too, before any "uci".
TEST_F(UciConversation, GoAndQuitAtTheConsole) {
    ASSERT_TRUE(dir.write("torvan.ini", DefaultIni));
    ASSERT_TRUE(engine.start({torvanBinary()}, dir.path()));
    send("position startpos moves e2e4");
    send("go depth 2");
    // The console prompt may stand before a line of the search.
    std::string answer;
    ASSERT_TRUE(engine.waitFor([](const std::string& l) { return contains(l, "bestmove "); }, &answer, Long));
    expectLegal("startpos moves e2e4", answer.substr(answer.find("bestmove ")));
    send("quit");
    EXPECT_EQ(engine.wait(Long), 0);
}

TEST_F(UciConversation, TraceLinesWhenSwitchedOn) {
    open(threadsIniLine() + "uci.trace=1\n");
    send("ucinewgame");
    send("position startpos");
    auto lines = sync();
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    EXPECT_TRUE(std::regex_search(text, std::regex(R"((^|\n)trace \d{10}\[_idle_\]: newgame!\n)"))) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"((^|\n)trace \d{10}\[pos\]: position\(\) ok\n)"))) << text;
}

// ---- positions ----------------------------------------------------------------------

TEST_F(UciConversation, PositionsSetUpTheBoard) {
    open();
    struct Case {
        const char* command;
        const char* fen;  // the first four fields afterwards
    };
    const Case cases[] = {
        {"position startpos", StartFenFields},
        {"position startpos moves e2e4 e7e5 g1f3", "rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq -"},
        {"position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1 moves e1g1",
         "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R4RK1 b kq -"},
        // Promotion letters of either case are read.
        {"position fen 8/4P1k1/8/8/8/8/8/K7 w - - 0 1 moves e7e8Q", "4Q3/6k1/8/8/8/8/8/K7 b - -"},
        {"position fen 8/4P1k1/8/8/8/8/8/K7 w - - 0 1 moves e7e8n", "4N3/6k1/8/8/8/8/8/K7 b - -"},
        // A move that is not legal ends the list; the moves before it stay.
        {"position startpos moves e2e4 e7e5 e1e3 g1f3", "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq -"},
        // "0000" passes: the side flips and the en-passant square goes.
        {"position startpos moves e2e4 0000 d2d4", "rnbqkbnr/pppppppp/8/8/3PP3/8/PPP2PPP/RNBQKBNR b KQkq -"},
        {"position startpos moves e2e4 d7d5 e4e5 f7f5", "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6"},
        {"position startpos moves e2e4 d7d5 e4e5 f7f5 0000", "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR b KQkq -"},
        // ... but not out of check.
        {"position startpos moves e2e4 f7f6 d1h5 0000 e8f7", "rnbqkbnr/ppppp1pp/5p2/7Q/4P3/8/PPPP1PPP/RNB1KBNR b KQkq -"},
        // Continuation words are skipped.
        {"position startpos moves e2e4 ... e7e5", "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq -"},
    };
    for (const Case& c : cases) {
        send(c.command);
        EXPECT_EQ(loggedPosition(), c.fen) << c.command;
    }
    std::string errors = errorLog();
    EXPECT_TRUE(contains(errors, "WARNING invalid move from GUI: e1e3\n")) << errors;
    EXPECT_TRUE(contains(errors, "illegal move: 0000\n")) << errors;

    // A search after passing moves sees the right side to move.
    goAndCheck("startpos moves e2e4 0000 d2d4", "go depth 3",
               "fen rnbqkbnr/pppppppp/8/8/3PP3/8/PPP2PPP/RNBQKBNR b KQkq - 0 1");
    goAndCheck("startpos moves e2e4 d7d5 e4e5 f7f5 0000", "go depth 3",
               "fen rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
}

TEST_F(UciConversation, RefusedFenAnswersNullMoveUntilAValidPosition) {
    open();
    send("position startpos moves e2e4");
    EXPECT_EQ(loggedPosition(), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -");
    send("position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR/8 w - - moves e2e4");
    send("go depth 2");
    std::vector<std::string> lines;
    EXPECT_EQ(bestmove(&lines), "bestmove 0000");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(startsWith(lines[lines.size() - 2], "info string ")) << lines[lines.size() - 2];
    send("go depth 2");
    EXPECT_EQ(bestmove(), "bestmove 0000");
    send("position fen"); // no FEN at all
    send("go depth 1");
    EXPECT_EQ(bestmove(), "bestmove 0000");
    goAndCheck("startpos moves d2d4", "go depth 2");
}

// A game far longer than the board's history: the front-end re-bases it.
TEST_F(UciConversation, LongMoveLists) {
    open();
    for (int cycles : {150, 300}) {  // 604 and 1204 plies
        std::string moves = "startpos moves e2e4 e7e5";
        for (int i = 0; i < cycles; ++i) moves += " g1f3 g8f6 f3g1 f6g8";
        moves += " d2d4";
        send("position " + moves);
        EXPECT_EQ(loggedPosition(), "rnbqkbnr/pppp1ppp/8/4p3/3PP3/8/PPP2PPP/RNBQKBNR b KQkq -") << cycles;
        goAndCheck(moves, "go depth 3");
    }
    EXPECT_FALSE(contains(errorLog(), "illegal move")) << errorLog();
}

// Lines of a megabyte are read whole and give the same answer as short ones.
TEST_F(UciConversation, LinesOfAMegabyte) {
    open();
    // A go line of 1 MB whose last words set the depth.
    std::string go = "go";
    while (go.size() < 1000000) go += " wtime 1000";
    go += " depth 2";
    send("position startpos");
    send(go);
    std::vector<std::string> lines;
    std::string answer = bestmove(&lines);
    ASSERT_FALSE(answer.empty()) << "no bestmove after the long go line";
    expectLegal("startpos", answer);
    EXPECT_GT(countPrefix(lines, "info depth 2 "), 0);
    EXPECT_EQ(countPrefix(lines, "info depth 3 "), 0);

    // A position line of 1 MB: 200,000 moves and one more.
    std::string moves = "startpos moves";
    for (int i = 0; i < 50000; ++i) moves += " g1f3 g8f6 f3g1 f6g8";
    moves += " e2e4";
    ASSERT_GT(moves.size(), 1000000u);
    send("position " + moves);
    EXPECT_EQ(loggedPosition(), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -");
    send("go depth 1");
    answer = bestmove();
    ASSERT_FALSE(answer.empty()) << "no bestmove after the long position line";
    expectLegal("startpos moves e2e4", answer);
    EXPECT_FALSE(contains(errorLog(), "illegal move")) << errorLog();
}

// The half-move clock of a FEN counts: with 99 reversible plies played, any
// move of White's draws by the fifty-move rule, however much Black is ahead.
TEST_F(UciConversation, FenHalfMoveClockDrawsByTheFiftyMoveRule) {
    open();
    const struct {
        const char* fen;
        bool drawn;
    } cases[] = {
        {"7k/8/8/8/8/6q1/8/K7 w - - 99 120", true},
        {"7k/8/8/8/8/6q1/8/K7 w - - 0 120", false},
        {"7k/8/8/8/8/6q1/8/K7 w - - 90 120", false},
        // A pawn move starts the count again: White draws by not making one.
        {"7k/8/8/8/8/6q1/P7/K7 w - - 99 120", true},
        // Moves after the FEN count on from its clock.
        {"7k/8/8/8/8/6q1/8/K7 w - - 97 120 moves a1b1 h8h7", true},
    };
    for (const auto& c : cases) {
        std::string position = std::string("fen ") + c.fen;
        auto lines = goAndCheck(position, "go depth 8");
        ASSERT_GE(lines.size(), 2u) << c.fen;
        const std::string& last = lines[lines.size() - 2];
        long long cp = infoValue(last, "cp");
        if (c.drawn) {
            EXPECT_EQ(cp, 0) << c.fen << "\n" << last;
        } else {
            EXPECT_TRUE(cp < -500 || contains(last, "score mate -")) << c.fen << "\n" << last;
        }
    }
}

// ---- go ---------------------------------------------------------------------------------

TEST_F(UciConversation, DepthAndNodeLimits) {
    open();
    auto lines = goAndCheck("startpos", "go depth 4");
    EXPECT_GT(countPrefix(lines, "info depth 4 seldepth"), 0);
    EXPECT_EQ(countPrefix(lines, "info depth 5"), 0);

    lines = goAndCheck("startpos moves e2e4", "go nodes 3000");
    ASSERT_GE(lines.size(), 2u);
    long long nodes = infoValue(lines[lines.size() - 2], "nodes");
    EXPECT_GT(nodes, 0);
    EXPECT_LT(nodes, 3000 + 3000) << lines[lines.size() - 2];

    // A depth search is not cut short by the time levels of the search before.
    goAndCheck("startpos", "go movetime 5");
    lines = goAndCheck("startpos", "go depth 7");
    EXPECT_GT(countPrefix(lines, "info depth 7 seldepth"), 0);
}

TEST_F(UciConversation, MoveTimeIsKept) {
    open();
    send("position startpos");
    auto start = Clock::now();
    send("go movetime 500");
    std::string answer = bestmove();
    int t = elapsedMs(start);
    expectLegal("startpos", answer);
    EXPECT_GE(t, 450);
    EXPECT_LE(t, 500 + 250 + TimingSlack);
}

TEST_F(UciConversation, ClocksOfTheSideToMove) {
    open();
    // Black to move with one second left answers fast although White has ten minutes.
    send("position startpos moves e2e4");
    auto start = Clock::now();
    send("go wtime 600000 btime 1000 winc 0 binc 0");
    std::string answer = bestmove();
    EXPECT_LE(elapsedMs(start), 1000 + TimingSlack);
    expectLegal("startpos moves e2e4", answer);

    // White with ten minutes does not.
    send("position startpos");
    send("go wtime 600000 btime 1000");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    expectNoBestmove("ten minutes on the clock");
    send("stop");
    expectLegal("startpos", bestmove());

    // Moves to go and an increment: past level 1, within the clock.
    send("position startpos");
    start = Clock::now();
    send("go wtime 3000 btime 3000 winc 100 binc 100 movestogo 2");
    answer = bestmove();
    int t = elapsedMs(start);
    EXPECT_GE(t, 550);
    EXPECT_LT(t, 3000 + 300 + TimingSlack);  // level 3 may take the whole clock
    expectLegal("startpos", answer);

    // A clock that has run below zero counts as empty.
    send("position startpos moves d2d4");
    start = Clock::now();
    send("go wtime -200 btime -200");
    answer = bestmove();
    EXPECT_LE(elapsedMs(start), 500 + TimingSlack);
    expectLegal("startpos moves d2d4", answer);
}

TEST_F(UciConversation, PlainGoRunsUntilStop) {
    open();
    send("position startpos");
    send("go");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    expectNoBestmove("a plain go has no limit");
    send("stop");
    expectLegal("startpos", bestmove());
    EXPECT_TRUE(sync().empty());
    EXPECT_TRUE(contains(errorLog(), "go(): no time/depth/node limit\n")) << errorLog();
}

TEST_F(UciConversation, InfiniteWaitsForStop) {
    open();
    send("position startpos");
    send("go infinite");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    expectNoBestmove("go infinite");
    send("stop");
    expectLegal("startpos", bestmove());
    EXPECT_TRUE(sync().empty());

    // Also when the search ends by itself: the answer waits for stop.
    send("position startpos moves e2e4");
    send("go infinite depth 2");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    expectNoBestmove("go infinite that reached its depth");
    send("ponderhit");  // not a ponder search: ignored
    expectNoBestmove("ponderhit after go infinite");
    send("stop");
    std::vector<std::string> lines = sync();
    ASSERT_EQ(countPrefix(lines, "bestmove"), 1);
    EXPECT_EQ(words(lines.back()).size(), 2u) << "no ponder move after stop: " << lines.back();
    expectLegal("startpos moves e2e4", lines.back());
    send("stop");
    expectNoBestmove("second stop");
}

TEST_F(UciConversation, Pondering) {
    open(threadsIniLine() + "uci.logdir=logs\nuci.timegap=0\n");
    send("setoption name Ponder value true");
    // ponderhit while the ponder search runs: it goes on timed and answers once.
    send("position startpos moves e2e4");
    send("go ponder wtime 2000 btime 2000");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    expectNoBestmove("pondering");
    send("ponderhit");
    std::string answer = bestmove(nullptr, 3000 + TimingSlack + 2000);
    expectLegal("startpos moves e2e4", answer);
    expectNoBestmove("one answer per go");

    // The ponder search ends first: nothing until ponderhit, then the
    // answer at once, with its ponder move.
    send("position startpos moves e2e4 e7e5");
    send("go ponder depth 3");
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + TimingSlack));
    expectNoBestmove("finished ponder search");
    send("ponderhit");
    auto lines = sync();
    ASSERT_EQ(countPrefix(lines, "bestmove"), 1);
    EXPECT_EQ(words(lines.back()).size(), 4u) << lines.back();
    expectLegal("startpos moves e2e4 e7e5", lines.back());
    send("ponderhit");
    expectNoBestmove("second ponderhit");

    // stop ends a ponder search with its answer.
    send("position startpos moves d2d4");
    send("go ponder wtime 10000 btime 10000");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    send("stop");
    lines = sync();
    ASSERT_EQ(countPrefix(lines, "bestmove"), 1);
    expectLegal("startpos moves d2d4", lines.back());
}

// ---- stop and ponderhit in every status ------------------------------------------------

TEST_F(UciConversation, StopAndPonderhitWithNothingToAnswer) {
    open();
    const std::vector<std::vector<std::string>> scripts = {
        {"stop"},
        {"ponderhit"},
        {"position startpos", "stop"},
        {"position startpos", "ponderhit"},
        {"position startpos", "stop", "stop", "ponderhit"},
    };
    for (const auto& script : scripts) {
        for (const auto& c : script) send(c);
        expectNoBestmove(script.back());
    }
    // After an answered search nothing is held back.
    goAndCheck("startpos", "go depth 2");
    send("stop");
    send("ponderhit");
    expectNoBestmove("stop after the answer");
}

TEST_F(UciConversation, CommandsDuringASearchStopItFirst) {
    open();
    // ponderhit while searching is ignored; the search answers once.
    send("position startpos");
    send("go wtime 400 btime 400");
    send("ponderhit");
    expectLegal("startpos", bestmove());

    // A new position: the running search answers for its own position.
    send("position startpos");
    send("go infinite");
    send("position startpos moves e2e4");
    std::vector<std::string> lines = sync();
    ASSERT_EQ(countPrefix(lines, "bestmove"), 1);
    expectLegal("startpos", lines.back());
    EXPECT_TRUE(contains(errorLog(), "uci::position(): search still running? status=2\n")) << errorLog();
    goAndCheck("startpos moves e2e4", "go depth 2");

    // go, Hash, Clear Hash and Threads stop a running search, which answers.
    for (std::string command : {"go depth 1", "setoption name Hash value 8", "setoption name Clear Hash",
                                "setoption name Threads value 2"}) {
        send("position startpos moves g1f3");
        send("go infinite");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        send(command);
        // The stopped search answers before the command is done, so before
        // readyok; a new go answers on its own time.
        int expected = startsWith(command, "go") ? 2 : 1;
        lines = sync();
        int answers = countPrefix(lines, "bestmove");
        if (answers < expected) {
            std::string extra = bestmove();
            if (!extra.empty()) lines.push_back(extra);
            answers = countPrefix(lines, "bestmove");
        }
        EXPECT_EQ(answers, expected) << command;
        for (const auto& l : lines)
            if (startsWith(l, "bestmove")) expectLegal("startpos moves g1f3", l);
        expectNoBestmove(command);
    }

    // A ponder answer held back is given when the next position arrives.
    send("position startpos moves e2e4");
    send("go ponder depth 2");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    send("position startpos moves e2e4 e7e5");
    lines = sync();
    ASSERT_EQ(countPrefix(lines, "bestmove"), 1);
    expectLegal("startpos moves e2e4", lines.back());
}

// "stop" right after "go", over and over: never a hang, always one answer.
TEST_F(UciConversation, StopRightAfterGo) {
    open();
    const char* goes[] = {"go infinite", "go ponder wtime 5000 btime 5000", "go depth 60", "go infinite"};
    for (int round = 0; round < 1000; ++round) {
        std::string script = std::string("position startpos\n") + goes[round % 4] + "\nstop\nisready\n";
        ASSERT_TRUE(engine.sendRaw(script));
        std::vector<std::string> lines;
        ASSERT_TRUE(until("readyok", &lines, 10000)) << "round " << round << ": hang";
        ASSERT_EQ(countPrefix(lines, "bestmove"), 1) << "round " << round;
        if (round % 100 == 0) expectLegal("startpos", *std::find_if(lines.begin(), lines.end(), [](auto& l) {
            return startsWith(l, "bestmove");
        }));
    }
    expectNoBestmove("after the rounds");
}

TEST_F(UciConversation, QuitDuringASearchExitsAtOnce) {
    open();
    send("position startpos");
    send("go infinite");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto start = Clock::now();
    send("quit");
    EXPECT_EQ(engine.wait(10000), 0);
    EXPECT_LE(elapsedMs(start), 2000 + TimingSlack);
    EXPECT_TRUE(contains(logText(), "exit()!")) << logText();
}

// ---- answers in special positions --------------------------------------------------

TEST_F(UciConversation, MatesStalematesPromotionsAndSingleMoves) {
    open();
    struct Case {
        const char* fen;
        const char* go;
        const char* answer;  // the bestmove line begins with it
        const char* info;    // some info line contains it ("" for none)
    };
    const Case cases[] = {
        {"6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", "go depth 5", "bestmove a1a8", " score mate 1 "},
        {"7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", "go depth 3", "bestmove 0000", ""},
        {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "go depth 3", "bestmove 0000", " score cp 0 "},
        {"8/4P1k1/8/8/8/8/8/K7 w - - 0 1", "go depth 5", "bestmove e7e8q", " pv e7e8q "},
        {"7k/8/8/8/8/8/1q6/K7 w - - 0 1", "go wtime 60000 btime 60000", "bestmove a1b2", ""},
    };
    for (const Case& c : cases) {
        send(std::string("position fen ") + c.fen);
        auto start = Clock::now();
        send(c.go);
        std::vector<std::string> lines;
        std::string answer = bestmove(&lines);
        EXPECT_TRUE(startsWith(answer, c.answer)) << c.fen << ": " << answer;
        if (*c.info) {
            bool found = false;
            for (const auto& l : lines) found |= startsWith(l, "info") && contains(l + " ", c.info);
            EXPECT_TRUE(found) << c.fen << ": no info line with '" << c.info << "'";
        }
        if (!std::string(c.answer).ends_with("0000")) expectLegal(std::string("fen ") + c.fen, answer);
        if (std::string(c.go).starts_with("go wtime")) {
            EXPECT_LE(elapsedMs(start), 1000 + TimingSlack) << c.fen;
        }
    }
}

// Searches in positions of a real game, with more threads and a larger table.
TEST_F(UciConversation, EveryAnswerIsLegal) {
    open("search.nthreads=4\nuci.logdir=logs\n");
    send("setoption name Threads value 4");
    send("setoption name Hash value 32");
    std::string game = "startpos moves";
    const char* moves[] = {"e2e4", "c7c5", "g1f3", "d7d6", "d2d4", "c5d4", "f3d4", "g8f6", "b1c3", "a7a6",
                           "c1e3", "e7e5", "d4b3", "c8e6", "f2f3", "f8e7", "d1d2", "e8g8", "e1c1", "b8d7"};
    for (const char* m : moves) {
        game += std::string(" ") + m;
        goAndCheck(game, "go depth 5");
    }
}

// ---- limits a GUI may get wrong, root moves, option case, move text --------------------

// A limit that cannot limit anything is the smallest one, so the search ends
// by itself; each is noted in the error log.
TEST_F(UciConversation, UnusableGoLimitsStillEndTheSearch) {
    open();
    struct Case {
        const char* go;
        const char* note;  // in the error log
    };
    const Case cases[] = {
        {"go depth 0", "go(): depth 0 is not a usable limit, taken as 1"},
        {"go depth -1", "go(): depth -1 is not a usable limit, taken as 1"},
        {"go depth abc", "go(): depth abc is not a usable limit, taken as 1"},
        {"go depth", "go(): depth (missing) is not a usable limit, taken as 1"},
        {"go nodes 0", "go(): nodes 0 is not a usable limit, taken as 1"},
        {"go nodes -5", "go(): nodes -5 is not a usable limit, taken as 1"},
        {"go movetime -1", "go(): movetime -1 is not a usable limit, taken as 1"},
        {"go movetime", "go(): movetime (missing) is not a usable limit, taken as 1"},
        {"go movetime 0", "go(): movetime 0 is not a usable limit, taken as 1"},
        {"go mate 0", "go(): mate 0 is not a usable limit, taken as 1"},
        {"go mate -1", "go(): mate -1 is not a usable limit, taken as 1"},
        {"go mate abc", "go(): mate abc is not a usable limit, taken as 1"},
        // A missing value before the next keyword leaves that keyword in force.
        {"go depth nodes 1000", "go(): depth (missing) is not a usable limit, taken as 1"},
    };
    for (const Case& c : cases) {
        auto start = Clock::now();
        goAndCheck("startpos moves e2e4", c.go);
        EXPECT_LE(elapsedMs(start), 3000 + TimingSlack) << c.go;
        EXPECT_TRUE(contains(errorLog(), std::string(c.note) + "\n")) << c.go << "\n" << errorLog();
    }
    // Too large for the type: the largest value it holds (here: no limit in practice).
    send("position startpos");
    send("go nodes 18446744073709551616");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(countPrefix(sync(), "bestmove"), 0);
    send("stop");
    EXPECT_FALSE(bestmove().empty());
    EXPECT_TRUE(contains(errorLog(), "go(): nodes 18446744073709551616 is too large, taken as 18446744073709551615\n"))
        << errorLog();
}

TEST_F(UciConversation, GoMateEndsOnTheMateOrAtItsDepth) {
    open();
    // No mate: the search ends after the iteration of 2N+1 plies.
    std::vector<std::string> lines = goAndCheck("startpos", "go mate 2");
    EXPECT_GT(countPrefix(lines, "info depth 5 seldepth"), 0);
    EXPECT_EQ(countPrefix(lines, "info depth 6"), 0);
    // A mate in 2 (1. Nf6+ gxf6 2. Bxf7#) ends the search as soon as it is found.
    const std::string puzzle = "fen r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 1 1";
    lines = goAndCheck(puzzle, "go mate 2");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back().substr(0, 13), "bestmove d5f6") << lines.back();
    EXPECT_TRUE(contains(lines[lines.size() - 2], " score mate 2 ")) << lines[lines.size() - 2];
    // Other limits given with it still apply.
    lines = goAndCheck("startpos", "go mate 10 depth 2");
    EXPECT_EQ(countPrefix(lines, "info depth 3"), 0);
    auto start = Clock::now();
    goAndCheck("startpos", "go mate 30 movetime 200");
    EXPECT_LE(elapsedMs(start), 200 + 500 + TimingSlack);
}

TEST_F(UciConversation, SearchmovesSearchesOnlyTheListedMoves) {
    open();
    struct Case {
        const char* go;
        std::set<std::string> answers;
    };
    const Case cases[] = {
        {"go searchmoves e2e4 depth 3", {"e2e4"}},
        {"go depth 3 searchmoves a2a3 h2h3", {"a2a3", "h2h3"}},
        {"go searchmoves g1f3 e2e5 b1c3 movetime 100", {"g1f3", "b1c3"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines = goAndCheck("startpos", c.go);
        auto w = words(lines.back());
        ASSERT_GE(w.size(), 2u);
        EXPECT_TRUE(c.answers.count(w[1])) << c.go << ": " << lines.back();
        for (const auto& l : lines)
            if (startsWith(l, "info") && contains(l, " pv ")) {
                EXPECT_TRUE(c.answers.count(words(l.substr(l.find(" pv ")))[1])) << c.go << ": " << l;
            }
    }
    // One listed move is still searched as deep as asked.
    std::vector<std::string> lines = goAndCheck("startpos", "go searchmoves e2e4 depth 3");
    EXPECT_GT(countPrefix(lines, "info depth 3 seldepth"), 0);
    EXPECT_TRUE(contains(errorLog(), "go(): searchmoves: not a legal move, ignored: e2e5\n")) << errorLog();
    // None legal: answered as a position without moves.
    send("position startpos");
    send("go searchmoves e2e5 e7e5 depth 3");
    EXPECT_EQ(bestmove(), "bestmove 0000");
}

// With UCI_Chess960 on, castling is read and written as the king taking its
// own rook and FENs name rooks by file; off, the same texts mean what they
// mean in standard chess.
TEST_F(UciConversation, Chess960CastlingIsTheKingTakingItsRook) {
    open();
    struct Case {
        const char* position;
        const char* fen;  // the position then on the board
    } on[] = {
        {"fen 4k3/8/8/8/8/8/8/1K5R w H - 0 1 moves b1h1", "4k3/8/8/8/8/8/8/5RK1 b - -"},
        {"fen 4k3/8/8/8/8/8/8/4KR2 w F - 0 1 moves e1f1", "4k3/8/8/8/8/8/8/5RK1 b - -"},
        {"fen 4k3/8/8/8/8/8/8/2RK4 w C - 0 1 moves d1c1", "4k3/8/8/8/8/8/8/2KR4 b - -"},
        {"fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1 moves e1h1 e8a8", "2kr3r/8/8/8/8/8/8/R4RK1 w - -"},
        // a king's move of two files is taken for castling too
        {"fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1 moves e1g1", "r3k2r/8/8/8/8/8/8/R4RK1 b kq -"},
        // Shredder-FEN in, X-FEN out (an inner rook keeps its file letter)
        {"fen nnrbkrbq/pppppppp/8/8/8/8/PPPPPPPP/NNRBKRBQ w FCfc - 0 1",
         "nnrbkrbq/pppppppp/8/8/8/8/PPPPPPPP/NNRBKRBQ w KQkq -"},
        {"fen 1r2k2r/8/8/8/8/8/8/RR2K3 w Bh - 0 1", "1r2k2r/8/8/8/8/8/8/RR2K3 w Bk -"},
        {"startpos moves e2e4", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -"},
    };
    auto answered = [&] {
        auto w = words(bestmove());
        return w.size() > 1 ? w[1] : std::string("no answer");
    };
    send("setoption name UCI_Chess960 value true");
    for (const Case& c : on) {
        send(std::string("position ") + c.position);
        EXPECT_EQ(loggedPosition(), c.fen) << c.position;
    }
    // Castling sent: the only mate (the king already on g1), and a listed castling.
    send("position fen 4rkr1/4p1p1/8/8/8/8/8/6KR w H - 0 1");
    send("go depth 3");
    EXPECT_EQ(answered(), "g1h1");
    send("position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
    send("go depth 2 searchmoves e1h1");
    EXPECT_EQ(answered(), "e1h1");

    // Off again: today's texts. Rook files are no castling rights, e1g1 castles, e1h1 is no move.
    send("setoption name UCI_Chess960 value false");
    Case off[] = {
        {"fen 4k3/8/8/8/8/8/8/1K5R w H - 0 1", "4k3/8/8/8/8/8/8/1K5R w - -"},
        {"fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1 moves e1g1", "r3k2r/8/8/8/8/8/8/R4RK1 b kq -"},
        {"fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1 moves e1h1", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -"},
    };
    for (const Case& c : off) {
        send(std::string("position ") + c.position);
        EXPECT_EQ(loggedPosition(), c.fen) << c.position;
    }
    send("position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
    send("go depth 2 searchmoves e1g1");
    EXPECT_EQ(answered(), "e1g1");
}

TEST_F(UciConversation, OptionNamesAndValuesIgnoreCase) {
    open();
    for (const char* line : {"setoption name hash value 8", "setoption NAME PONDER VALUE True",
                             "setoption name ownbook value FALSE", "setoption name threads value 1",
                             "setoption name clear hash"})
        send(line);
    sync();
    EXPECT_FALSE(contains(errorLog(), "Option not supported")) << errorLog();
    std::string log = logText();
    for (const char* effect : {"resizing hash to 8Mb", "canponder=1", "usebook=0", "setting cpus=1", "tt cleared"})
        EXPECT_TRUE(contains(log, effect)) << effect << "\n" << log;
}

// Move Overhead is the gap kept from the clock, within a twentieth of the
// clock and never below the 60 ms reserve; the log's nominal-time line shows
// the margin used. A 15-minute clock keeps the whole 3 s: its nominal time is
// what it always was (897 s / 41 * 1.5, doubled on the first move out of book).
TEST_F(UciConversation, MoveOverheadIsTheMarginOffTheClock) {
    open(threadsIniLine() + "uci.logdir=logs\n");
    struct Case {
        const char* setoption;  // "" for none
        const char* go;
        const char* nominal;    // the log line's figures
    };
    const Case cases[] = {
        {"", "go wtime 900000 btime 900000", "65.63 seconds, infinite=0, nodes=0, timegap=3000ms"},
        {"", "go wtime 10000 btime 10000", "0.69 seconds, infinite=0, nodes=0, timegap=500ms"},
        {"setoption name Move Overhead value 100", "go wtime 10000 btime 10000",
         "0.72 seconds, infinite=0, nodes=0, timegap=100ms"},
        {"", "go wtime 10000 btime 10000 movestogo 10", "2.70 seconds, infinite=0, nodes=0, timegap=100ms"},
        {"setoption name move overhead value 0", "go btime 10000 wtime 10000",
         "0.73 seconds, infinite=0, nodes=0, timegap=60ms"},
        // Out of range: clamped as the other spins, to 2000000000 and to 0.
        {"setoption name Move Overhead value 99999999999", "go wtime 10000 btime 10000",
         "0.69 seconds, infinite=0, nodes=0, timegap=500ms"},
        {"setoption name Move Overhead value -7", "go wtime 1000 btime 1000",
         "0.07 seconds, infinite=0, nodes=0, timegap=60ms"},
        // No value: the configured gap again.
        {"setoption name Move Overhead value", "go wtime 900000 btime 900000",
         "65.63 seconds, infinite=0, nodes=0, timegap=3000ms"},
        {"", "go movetime 500", "0.50 seconds, infinite=0, nodes=0, timegap=0ms"},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        if (*c.setoption) send(c.setoption);
        send("position startpos");
        send(c.go);
        send("stop");
        expectLegal("startpos", bestmove());
        expected.push_back(std::string("Nominal search time is ") + c.nominal);
    }
    sync();
    std::vector<std::string> logged;
    std::istringstream in(logText());
    for (std::string l; std::getline(in, l);)
        if (startsWith(l, "Nominal search time is")) logged.push_back(l);
    EXPECT_EQ(logged, expected);
    std::string log = logText();
    for (const char* effect : {"move overhead=100ms", "move overhead=0ms", "move overhead=2000000000ms",
                               "move overhead=3000ms"})
        EXPECT_TRUE(contains(log, effect)) << effect;
    EXPECT_FALSE(contains(errorLog(), "Option not supported")) << errorLog();
}

// Clear Hash between searches: the next search of a position searched before
// starts from nothing, as the first did, so it counts the same nodes.
TEST_F(UciConversation, ClearHashBetweenSearchesForgetsThem) {
    open("search.nthreads=1\nuci.logdir=logs\n");
    auto nodesOf = [&](const std::vector<std::string>& lines) {
        long long nodes = -1;
        for (const auto& l : lines)
            if (startsWith(l, "info depth")) nodes = infoValue(l, "nodes");
        return nodes;
    };
    const std::string position = "startpos moves e2e4 e7e5 g1f3";
    long long first = nodesOf(goAndCheck(position, "go depth 8"));
    long long again = nodesOf(goAndCheck(position, "go depth 8"));
    EXPECT_LT(again, first);  // the table remembered the first search
    send("setoption name Clear Hash");
    long long cleared = nodesOf(goAndCheck(position, "go depth 8"));
    EXPECT_GT(first, 0);
    EXPECT_EQ(cleared, first);
    EXPECT_TRUE(contains(logText(), "tt cleared"));
}

// Coordinate text may end only in the promotion letter of a promoting move;
// anything else ends the list as an illegal move does. SAN keeps its rules.
TEST_F(UciConversation, CoordinateMovesEndOnlyInAPromotionLetter) {
    open();
    const std::string before = "fen 5n2/6P1/8/8/8/8/8/K6k w - - 0 1";
    const std::string unchanged = "5n2/6P1/8/8/8/8/8/K6k w - -";
    struct Case {
        const char* moves;
        std::string fen;  // the first four fields afterwards
    };
    const Case cases[] = {
        {"g7f8x", unchanged},
        {"g7f8qq", unchanged},
        {"g7f8k", unchanged},
        {"g7f8=q", unchanged},
        {"g7f8q+", unchanged},
        {"a1a2q", unchanged},  // a promotion letter on a move that does not promote
        {"a1b1x a8g8", unchanged},
        {"g7f8Q", "5Q2/8/8/8/8/8/8/K6k b - -"},
        {"g7f8n", "5N2/8/8/8/8/8/8/K6k b - -"},
        {"g7f8r h1h2", "5R2/8/8/8/8/8/7k/K7 w - -"},
        {"gxf8=B", "5B2/8/8/8/8/8/8/K6k b - -"},  // SAN
        {"Kb1", "5n2/6P1/8/8/8/8/8/1K5k b - -"},
    };
    for (const Case& c : cases) {
        send("position " + before + " moves " + c.moves);
        EXPECT_EQ(loggedPosition(), c.fen) << c.moves;
    }
    EXPECT_TRUE(contains(errorLog(), "WARNING invalid move from GUI: g7f8x\n")) << errorLog();
}

// ---- several best lines ----------------------------------------------------------

// A score of an info line as one comparable number (mates beyond any cp).
int lineScore(const std::string& line) {
    auto w = words(line);
    for (size_t i = 0; i + 2 < w.size(); ++i) {
        if (w[i] != "score") continue;
        int v = std::stoi(w[i + 2]);
        if (w[i + 1] == "cp") return v;
        return v > 0 ? 100000 - v : -100000 - v;
    }
    return INT_MIN;
}

std::string firstPvMove(const std::string& line) {
    auto w = words(line);
    for (size_t i = 0; i + 1 < w.size(); ++i)
        if (w[i] == "pv") return w[i + 1];
    return "";
}

// The "multipv" lines of each depth, in the order they came.
std::map<long long, std::vector<std::string>> linesByDepth(const std::vector<std::string>& lines) {
    std::map<long long, std::vector<std::string>> byDepth;
    for (const auto& l : lines)
        if (startsWith(l, "info depth") && contains(l, " multipv ")) byDepth[infoValue(l, "depth")].push_back(l);
    return byDepth;
}

TEST_F(UciConversation, MultiPvShowsTheBestLinesOfEachDepth) {
    open();
    send("setoption name MultiPV value 3");
    send("position startpos moves e2e4 e7e5 g1f3");
    send("go depth 6");
    std::vector<std::string> got;
    ASSERT_FALSE(bestmove(&got).empty());
    auto byDepth = linesByDepth(got);
    ASSERT_EQ(byDepth.size(), 6u);
    for (const auto& [depth, lines] : byDepth) {
        ASSERT_EQ(lines.size(), 3u) << "depth " << depth;
        std::set<std::string> moves;
        for (size_t k = 0; k < lines.size(); ++k) {
            EXPECT_EQ(infoValue(lines[k], "multipv"), long(k + 1)) << lines[k];
            moves.insert(firstPvMove(lines[k]));
            if (k) {
                EXPECT_LE(lineScore(lines[k]), lineScore(lines[k - 1])) << lines[k];
            }
        }
        EXPECT_EQ(moves.size(), 3u) << "depth " << depth;
    }
    // The answer is the first line's move.
    EXPECT_EQ(words(got.back())[1], firstPvMove(byDepth.rbegin()->second[0]));
}

TEST_F(UciConversation, MultiPvFindsEveryMateAndEachLegalMoveOnce) {
    open();
    // Ra8 and Re8 both mate.
    send("setoption name multipv value 3");
    send("setoption name MultiPV value 3");
    send("position fen 6k1/5ppp/8/8/8/8/5PPP/R3R1K1 w - - 0 1");
    send("go depth 3");
    std::vector<std::string> got;
    ASSERT_FALSE(bestmove(&got).empty());
    auto first = linesByDepth(got).begin()->second;
    ASSERT_GE(first.size(), 2u);
    std::set<std::string> mates;
    for (const auto& l : first)
        if (contains(l, "score mate 1 ")) mates.insert(firstPvMove(l));
    EXPECT_EQ(mates, (std::set<std::string>{"a1a8", "e1e8"}));

    // More lines asked for than there are moves: each legal move once.
    send("setoption name MultiPV value 64");
    send("position fen 7k/8/8/8/8/8/8/K7 w - - 0 1");
    send("go depth 3");
    ASSERT_FALSE(bestmove(&got).empty());
    for (const auto& [depth, lines] : linesByDepth(got)) {
        std::set<std::string> moves;
        for (const auto& l : lines) moves.insert(firstPvMove(l));
        EXPECT_EQ(moves, (std::set<std::string>{"a1a2", "a1b1", "a1b2"})) << "depth " << depth;
        EXPECT_EQ(lines.size(), 3u);
    }
}

// Where no other root move comes close, the first line is the one-line
// search's answer, with its score.
TEST_F(UciConversation, MultiPvFirstLineIsTheSingleLineAnswer) {
    struct Case {
        const char* fen;
        int depth;
    };
    const Case cases[] = {
        {"rnb1kbnr/pppp1ppp/8/4p3/4P2q/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3", 6},  // Nxh4 wins the queen
        {"2rr3k/pp3pp1/1nnqbN1p/3pN3/2pP4/2P3Q1/PPB4P/R4RK1 w - - 0 1", 5},     // Qg6 mates in two
        {"rnbqkb1r/pppp1ppp/5n2/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq - 4 4", 1},  // Qxf7 mates
    };
    // Same depth, same score: only a search on one thread is repeatable.
    open("search.nthreads=1\nuci.logdir=logs\nuci.timegap=0\n");
    for (const Case& c : cases) {
        send("setoption name MultiPV value 1");
        send("ucinewgame");
        send(std::string("position fen ") + c.fen);
        send("go depth " + std::to_string(c.depth));
        std::vector<std::string> single;
        std::string answer = bestmove(&single);
        ASSERT_FALSE(answer.empty()) << c.fen;
        // The last line with a result (a mate found ends the search early).
        std::string lastInfo;
        for (const auto& l : single)
            if (startsWith(l, "info depth ") && contains(l, " pv ")) lastInfo = l;
        ASSERT_FALSE(lastInfo.empty()) << c.fen;
        long long depth = infoValue(lastInfo, "depth");

        send("setoption name MultiPV value 3");
        send("ucinewgame");
        send(std::string("position fen ") + c.fen);
        send("go depth " + std::to_string(c.depth));
        std::vector<std::string> multi;
        std::string multiAnswer = bestmove(&multi);
        auto byDepth = linesByDepth(multi);
        ASSERT_TRUE(byDepth.count(depth)) << c.fen;
        const std::string& top = byDepth[depth][0];
        EXPECT_EQ(words(multiAnswer)[1], words(answer)[1]) << c.fen;
        EXPECT_EQ(firstPvMove(top), words(answer)[1]) << c.fen;
        EXPECT_EQ(lineScore(top), lineScore(lastInfo)) << c.fen << "\n" << top << "\n" << lastInfo;
    }
}

// A Chess960 game never asks the book (its keys know only standard castling),
// even from the standard start; with the option off again the book answers.
TEST_F(UciConversation, Chess960GamesAskNoBook) {
    ASSERT_NO_FATAL_FAILURE(writeStartBook());
    open();
    std::vector<std::string> got;
    send("setoption name BookFile value " + dir.file("one.tvk"));
    sync();
    send("setoption name UCI_Chess960 value true");
    send("ucinewgame");
    send("position startpos");
    send("go depth 2");
    ASSERT_FALSE(bestmove(&got).empty());
    EXPECT_GT(countPrefix(got, "info depth 2"), 0) << "searched, not taken from the book";

    send("setoption name UCI_Chess960 value false");
    send("ucinewgame");
    send("position startpos");
    send("go wtime 60000 btime 60000");
    EXPECT_EQ(bestmove(&got), "bestmove d2d4");
    EXPECT_EQ(got.size(), 1u) << "the book answers without searching";
}

// ---- paths from the interface ---------------------------------------------------

TEST_F(UciConversation, BookFileAndEgbbDirOptionsOpenThemBetweenSearches) {
    ASSERT_NO_FATAL_FAILURE(writeStartBook());
    open();
    std::vector<std::string> got;

    send("setoption name BookFile value " + dir.file("one.tvk"));
    got = sync();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(startsWith(got[0], "info string book found: " + dir.file("one.tvk"))) << got[0];
    send("position startpos");
    send("go wtime 60000 btime 60000");
    EXPECT_EQ(bestmove(&got), "bestmove d2d4");
    EXPECT_EQ(got.size(), 1u) << "the book answers without searching";

    // An empty value closes the book: the engine searches.
    send("setoption name BookFile value");
    EXPECT_TRUE(sync().empty());
    send("ucinewgame");
    send("position startpos");
    send("go depth 2");
    ASSERT_FALSE(bestmove(&got).empty());
    EXPECT_GT(countPrefix(got, "info depth 2"), 0);

    // A path that cannot be used says so, and the engine plays on.
    for (const std::string& bad : {dir.file("missing.tvk")}) {
        send("setoption name BookFile value " + bad);
        got = sync();
        ASSERT_EQ(got.size(), 1u) << bad;
        EXPECT_EQ(got[0], "info string could not read book file: " + bad);
    }
    send("setoption name EgbbDir value " + dir.file("nothing-here"));
    for (const auto& l : sync()) EXPECT_TRUE(startsWith(l, "info string EGBB: ")) << l;
    send("position startpos moves e2e4");
    send("go depth 2");
    std::string answer = bestmove();
    EXPECT_TRUE(startsWith(answer, "bestmove ")) << answer;

    // The project's bitbases load as at start-up, and the search uses them.
    const char* tables = std::getenv("TORVAN_EGBB_DIR");
    if (!tables || !*tables) GTEST_SKIP() << "no bitbases: set TORVAN_EGBB_DIR (./run-tests generates them)";
    send(std::string("setoption name EgbbDir value ") + tables);
    got = sync();
    EXPECT_NE(std::find(got.begin(), got.end(), "info string EGBB: loaded, maxmen=4, ram=4"), got.end())
        << (got.empty() ? "" : got.back());
    send("position fen 8/8/8/4k3/8/8/8/3QK3 w - - 0 1");
    send("go depth 6");
    answer = bestmove(&got);
    EXPECT_TRUE(startsWith(answer, "bestmove ")) << answer;
}

}  // namespace
