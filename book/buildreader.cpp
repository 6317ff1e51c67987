#include "book/buildreader.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

#include "foundation/logger.h"
#include "foundation/textfile.h"
#include "pgn/reader.h"
#include "platform/clock.h"
#include "platform/fsys.h"
#include "platform/thread.h"

namespace {

// The dot of every 1000 games when standard output is not a terminal; on a
// terminal, one line rewritten at most every RefreshMs.
class BuildProgress {
public:
    // The first line is shown at once.
    BuildProgress() : terminal_(isTerminal(stdout)), start_(tickCount()), last_(start_ - RefreshMs) {}
    ~BuildProgress() { clear(); }

    bool terminal() const { return terminal_; }
    // After the game numbered games (from 1) was read.
    void gameRead(int games, int runs) {
        if (!terminal_) {
            if (games % 1000 == 0) {
                putchar('.');
                fflush(stdout);
            }
        } else if (games % 256 == 0) {
            show(games, runs);
        }
    }
    void show(int games, int runs) {
        if (!terminal_) return;
        uint32_t now = tickCount();
        if (uint32_t(now - last_) < RefreshMs) return;
        last_ = now;
        double seconds = std::max(uint32_t(now - start_), 1u) / 1000.0;
        printf("\r\033[K%d games read, %.0f games/s, %d runs written", games, games / seconds, runs);
        fflush(stdout);
        shown_ = true;
    }
    // Takes the line away before other output.
    void clear() {
        if (!shown_) return;
        printf("\r\033[K");
        fflush(stdout);
        shown_ = false;
    }

private:
    static constexpr uint32_t RefreshMs = 250;
    bool terminal_;
    uint32_t start_, last_;
    bool shown_ = false;
};

}  // namespace

int readGames(FILE* pgn, int maxGames, BookBuilder& builder) {
    BuildProgress progress;
    TextFile text(pgn);
    PgnReader reader(text);
    // On a terminal a game's messages are held until the progress line is
    // taken away; elsewhere they are printed as they come.
    char* heldText = nullptr;
    size_t heldSize = 0;
    FILE* held = progress.terminal() ? open_memstream(&heldText, &heldSize) : nullptr;
    FILE* out = held ? held : stdout;
    builder.setOutput(out);
    reader.setMessages(out);
    int gamesRead = 0;
    while (maxGames <= 0 || gamesRead < maxGames) {
        PgnGame* game = reader.nextGame();
        if (!game) break;
        int index = gamesRead++;
        if (!builder.growIfNeeded()) break;
        progress.gameRead(gamesRead, builder.spilledRuns());
        if (!builder.addGame(*game)) fprintf(out, "-->error in line %i, game %i\n", int(reader.lineNumber), index);
        if (held) {
            fflush(held);  // heldSize: what the game printed
            if (heldSize > 0) {
                progress.clear();
                fwrite(heldText, 1, heldSize, stdout);
                fflush(stdout);
                rewind(held);  // the next game's messages start again at 0
                fflush(held);
            }
        }
        if (builder.tableFull()) break;
    }
    builder.setOutput(stdout);
    if (held) {
        fclose(held);
        free(heldText);
    }
    return gamesRead;
}

namespace {

// A part of the file: whole games, and what reading them printed.
struct GamePart {
    std::string text;    // the bytes of its games, as in the file
    uint32_t firstLine;  // lines of the file before it
    int firstGame;       // index of its first game
    int games;
    bool startsFile;
    // What reading a game logged on the way (its index in the part, the lines).
    std::vector<std::pair<int, std::string>> logs;
    // Filled by the worker.
    std::string output;
    int worker = -1, runs = 0;
    bool done = false;
};

// The parts in file order, taken by the workers and printed in order.
class PartQueue {
public:
    explicit PartQueue(size_t limit) : limit_(limit) {}

    void push(std::unique_ptr<GamePart> part) {
        std::unique_lock<std::mutex> lock(mutex_);
        parts_.push_back(std::move(part));
        changed_.notify_all();
    }
    // The next part no worker has taken; null once closed and none is left.
    GamePart* take() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || nextToTake_ < parts_.size(); });
        if (nextToTake_ >= parts_.size()) return nullptr;
        return parts_[nextToTake_++].get();
    }
    void finished(GamePart* part) {
        std::lock_guard<std::mutex> lock(mutex_);
        part->done = true;
        changed_.notify_all();
    }
    // The oldest part once it is done; waits for it when the queue is full
    // (or always, with all set). Null when there is nothing to wait for.
    std::unique_ptr<GamePart> popDone(bool all) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (parts_.empty()) return nullptr;
        if (!parts_.front()->done) {
            if (!all && parts_.size() < limit_) return nullptr;
            changed_.wait(lock, [&] { return parts_.front()->done; });
        }
        std::unique_ptr<GamePart> part = std::move(parts_.front());
        parts_.pop_front();
        --nextToTake_;
        return part;
    }
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<GamePart>> parts_;
    size_t nextToTake_ = 0;  // index in parts_
    size_t limit_;
    bool closed_ = false;
};

constexpr size_t PartBytes = 256 << 10;

// Reads one part's games into builder, the messages into the part.
void readPart(GamePart& part, BookBuilder& builder, bool dots, bool& failed) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    FILE* in = openMemoryFile(part.text.data(), part.text.size());
    if (!out || !in) {
        // Only when memory ran out.
        if (out) fclose(out);
        if (in) fclose(in);
        free(buffer);
        part.output = "could not read the games for the book build\n";
        failed = true;
        return;
    }
    builder.setOutput(out);
    TextFile text(in);
    text.setQuiet(true);  // the splitting reader has logged what there was to log
    PgnReader reader(text);
    reader.setMessages(out);
    if (!part.startsFile) reader.continueAt(part.firstLine);
    size_t nextLog = 0;
    for (int i = 0; i < part.games; ++i) {
        for (; nextLog < part.logs.size() && part.logs[nextLog].first == i; ++nextLog)
            fputs(part.logs[nextLog].second.c_str(), out);
        PgnGame* game = reader.nextGame();
        if (!game) break;
        int index = part.firstGame + i;
        if (!builder.growIfNeeded()) {
            failed = true;
            break;
        }
        if (dots && (index + 1) % 1000 == 0) fputc('.', out);
        if (!builder.addGame(*game)) fprintf(out, "-->error in line %i, game %i\n", int(reader.lineNumber), index);
        if (builder.tableFull()) {
            failed = true;
            break;
        }
    }
    builder.setOutput(stdout);
    fclose(in);
    fclose(out);
    part.output.assign(buffer, size);
    free(buffer);
}

}  // namespace

int readGamesInParallel(FILE* pgn, int maxGames, const BookBuildSettings& settings, BookBuilder& builder,
                        std::vector<std::unique_ptr<BookBuilder>>& parts) {
    const int threads = std::clamp(settings.threads, 1, MaxBuildThreads);
    const int partGames = std::max(settings.partGames, 1);
    BookBuildSettings share = settings;
    share.tableBytes = (uint64_t(std::max(settings.memoryMb, 1)) << 20) / uint64_t(threads);
    parts.clear();
    for (int i = 0; i < threads; ++i) parts.push_back(std::make_unique<BookBuilder>(share));

    BuildProgress progress;
    PartQueue queue(size_t(threads) * 4);
    std::atomic<bool> stop{false};
    std::vector<Thread> workers(threads);
    for (int w = 0; w < threads; ++w)
        workers[w].start([&, w] {
            BookBuilder& mine = *parts[w];
            bool failed = false;
            while (GamePart* part = queue.take()) {
                if (!failed) readPart(*part, mine, !progress.terminal(), failed);
                part->worker = w;
                part->runs = mine.spilledRuns();
                if (failed) stop = true;
                queue.finished(part);
            }
            mine.sortForMerge();
        });

    std::vector<int> runsOf(threads, 0);
    int gamesPrinted = 0;
    auto print = [&](std::unique_ptr<GamePart> part) {
        gamesPrinted += part->games;
        if (part->worker >= 0) runsOf[part->worker] = part->runs;
        if (!part->output.empty()) {
            progress.clear();
            fwrite(part->output.data(), 1, part->output.size(), stdout);
            fflush(stdout);
        }
        int runs = 0;
        for (int r : runsOf) runs += r;
        progress.show(gamesPrinted, runs);
    };

    // The splitting reader keeps the bytes of every line it reads; a part
    // ends after a game, without the line a game may hand back to the next.
    std::string raw;
    TextFile text(pgn);
    text.captureInto(&raw);
    // Its log lines go with the games, when they go where the messages go.
    std::string gameLog;
    if (Logger::sink() == stdout) text.logInto(&gameLog);
    std::vector<std::pair<int, std::string>> logs;
    PgnReader skimmer(text);
    skimmer.setSkim(true);
    int gamesRead = 0, inPart = 0;
    uint32_t partLine = 0;
    bool startsFile = true;
    auto emit = [&](size_t end) {
        auto part = std::make_unique<GamePart>();
        part->text.assign(raw, 0, end);
        raw.erase(0, end);
        part->firstLine = partLine;
        part->firstGame = gamesRead - inPart;
        part->games = inPart;
        part->startsFile = startsFile;
        part->logs.swap(logs);
        startsFile = false;
        partLine = skimmer.lineNumber - (skimmer.handedBackLine() ? 1 : 0);
        inPart = 0;
        queue.push(std::move(part));
        while (auto done = queue.popDone(false)) print(std::move(done));
    };
    while ((maxGames <= 0 || gamesRead < maxGames) && !stop) {
        if (!skimmer.nextGame()) break;
        ++gamesRead;
        ++inPart;
        if (!gameLog.empty()) {
            logs.emplace_back(inPart - 1, gameLog);
            gameLog.clear();
        }
        size_t end = skimmer.handedBackLine() ? text.lastLineStart() : raw.size();
        if (end >= PartBytes || inPart >= partGames) emit(end);
    }
    if (inPart > 0) emit(skimmer.handedBackLine() ? text.lastLineStart() : raw.size());
    text.captureInto(nullptr);
    text.logInto(nullptr);
    queue.close();
    while (auto done = queue.popDone(true)) print(std::move(done));
    for (Thread& t : workers) t.join();
    progress.clear();

    for (auto& part : parts) builder.absorb(*part);
    return gamesRead;
}
