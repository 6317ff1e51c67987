// The platform layer: threads, events, locks, processor count, signals and
// exit, shared libraries and file calls.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "platform/event.h"
#include "platform/fsys.h"
#include "platform/lock.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "scratch.h"

using namespace std::chrono_literals;

// On Linux the nice value belongs to a single thread, so both readings use the kernel's thread id.
// A higher value means lower priority, and the body must see its creator's value plus one.
TEST(Thread, RunsTheBodyOneNiceStepLower) {
    errno = 0;
    int mine = getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
    // -100 lies outside the nice range of -20 to 19, so a body that did not run cannot pass by
    // chance.
    std::atomic<int> seen{-100};
    Thread t([&] { seen = getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid))); });
    t.join();
    EXPECT_FALSE(t.joinable());
    // 19 is the highest nice value; a creator already there gets a thread with the same value.
    EXPECT_EQ(seen.load(), mine < 19 ? mine + 1 : mine);
}

TEST(Event, ManualResetReleasesEveryWaiterUntilReset) {
    Event go;
    EXPECT_FALSE(go.isSet());
    EXPECT_FALSE(go.waitFor(20));
    std::atomic<int> woke{0};
    std::vector<Thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            go.wait();
            ++woke;
        });
    // The pause gives the waiters time to reach wait(). A slow machine cannot cause a false
    // failure, because none of them may pass before go is set.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(woke.load(), 0);
    go.set();
    for (auto& w : waiters) w.join();
    EXPECT_EQ(woke.load(), 3);
    EXPECT_TRUE(go.isSet());
    go.wait();  // stays set
    // A zero timeout only asks for the state: true while the event is set, with no waiting.
    EXPECT_TRUE(go.waitFor(0));
    go.reset();
    EXPECT_FALSE(go.waitFor(5));
}

TEST(Event, HandshakeLosesNoWakeUp) {
    // The search threads' pattern: the main side sets go and waits for idle,
    // the worker resets go, sets idle and sleeps on go again.
    Event go, idle;
    std::atomic<int> rounds{0};
    std::atomic<bool> quit{false};
    Thread worker([&] {
        for (;;) {
            go.wait();
            if (quit) return;
            ++rounds;
            // go must be reset before idle is set. In the other order the main thread could see
            // idle and set go for the next round, and the late reset would then wipe out that
            // signal and leave both sides waiting.
            go.reset();
            idle.set();
        }
    });
    for (int i = 0; i < 500; ++i) {
        // idle is cleared before the worker is released; clearing it after go.set() could erase an
        // answer that had already come.
        idle.reset();
        go.set();
        ASSERT_TRUE(idle.waitFor(5000)) << "round " << i;
    }
    // quit is stored before go is set, so the woken worker sees it and returns before counting.
    // That keeps rounds at exactly 500.
    quit = true;
    go.set();
    worker.join();
    EXPECT_EQ(rounds.load(), 500);
}

TEST(Lock, IsRecursiveForItsOwner) {
    Lock lock;
    LockGuard outer(lock);
    LockGuard inner(lock);
    // Starting from true, a false at the end can only come from tryLock(). The attempt is made on
    // another thread because the owner itself would succeed.
    std::atomic<bool> other{true};
    Thread t([&] { other = lock.tryLock(); });
    t.join();
    EXPECT_FALSE(other.load());
}

TEST(SpinLock, ExcludesOtherThreads) {
    SpinLock lock;
    long counter = 0;  // guarded by the lock only
    std::vector<Thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50000; ++i) {
                SpinGuard guard(lock);
                ++counter;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 200000);
    // Unlike Lock, this lock is not recursive: a second attempt fails even on the thread that
    // holds it.
    EXPECT_TRUE(lock.tryAcquire());
    EXPECT_FALSE(lock.tryAcquire());
    lock.release();
    EXPECT_FALSE(lock.isLocked());
}

// The expected number is the count of processors this process may run on, which is smaller than
// the machine's total when its affinity is restricted.
TEST(System, ProcessorCountFollowsTheAffinityMask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(processorCount(), CPU_COUNT(&set));
    EXPECT_GE(processorCount(), 1);
}

TEST(SystemDeathTest, IgnoredSignalsDoNotEndTheProcess) {
    // The block runs in a child process, so the changed signal handling does not reach the other
    // tests. By default either signal would kill the child, and exit code 7 shows that it got past
    // both.
    EXPECT_EXIT(
        {
            ignoreSignals();
            raise(SIGPIPE);
            raise(SIGINT);
            _exit(7);
        },
        testing::ExitedWithCode(7), "");
}

TEST(SystemDeathTest, QuickExitFlushesBufferedOutput) {
    ScratchDir dir;
    std::string path = dir / "out.txt";
    EXPECT_EXIT(
        {
            FILE* f = fopen(path.c_str(), "w");
            fprintf(f, "buffered line\n");
            quickExit(3);
        },
        testing::ExitedWithCode(3), "");
    // The child neither flushed nor closed the file, so the line was still in the stdio buffer
    // when quickExit() was called. Leaving through _exit() alone would have lost it.
    EXPECT_EQ(readFile(path), "buffered line\n");
}

// The path of a shared library this process has loaded (the C library).
static std::string loadedLibrary(const char* name) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // In a maps line the path comes last and the fields before it contain no slash, so
        // everything from the first slash on is the path. An empty result means that no mapping
        // matched.
        size_t slash = line.find('/');
        if (slash != std::string::npos && line.find(name) != std::string::npos) return line.substr(slash);
    }
    return "";
}

TEST(DynamicLibrary, OpensOnlyPathsAndFindsSymbols) {
    DynamicLibrary lib;
    EXPECT_FALSE(lib.open("libc.so.6"));  // a bare name would search the system
    EXPECT_NE(std::string(lib.error()), "");
    EXPECT_FALSE(lib.open(nullptr));
    EXPECT_FALSE(lib.open("./no-such-library.so"));
    EXPECT_FALSE(lib.isOpen());
    // Asking a library that is not open for a symbol gives null, so callers need no separate
    // check.
    EXPECT_EQ(lib.symbol("strlen"), nullptr);

    // Since bare names are refused, the success case needs a full path, taken from a library that
    // is certain to load because this process already uses it.
    std::string libc = loadedLibrary("libc.so");
    if (libc.empty()) GTEST_SKIP() << "C library not found in /proc/self/maps";
    ASSERT_TRUE(lib.open(libc.c_str())) << lib.error();
    auto length = reinterpret_cast<size_t (*)(const char*)>(lib.symbol("strlen"));
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("probe"), 5u);
    EXPECT_EQ(lib.symbol("no_such_symbol_at_all"), nullptr);
    EXPECT_NE(std::string(lib.error()), "");
    lib.close();
    EXPECT_FALSE(lib.isOpen());
}

TEST(Files, DirectoriesAndExclusiveCreation) {
    ScratchDir dir;
    int error = -1;
    EXPECT_TRUE(makeDirectory((dir / "d").c_str(), &error));
    EXPECT_TRUE(makeDirectory((dir / "d").c_str(), &error));  // existing is fine
    // makeDirectory creates a single level: the parent x does not exist, so the call fails with
    // ENOENT. FileSystem::makeDirs is the one that creates parents.
    EXPECT_FALSE(makeDirectory((dir / "x/y").c_str(), &error));
    EXPECT_EQ(error, ENOENT);

    std::string path = dir / "log";
    FILE* first = createExclusive(path.c_str());
    ASSERT_NE(first, nullptr);
    fputs("mine", first);
    fclose(first);
    // errno is cleared so that EEXIST must stem from the second creation. The content check after
    // it shows that the refused call did not truncate the file.
    errno = 0;
    EXPECT_EQ(createExclusive(path.c_str()), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(readFile(path), "mine");
    EXPECT_TRUE(fileReadable(path.c_str()));
    EXPECT_FALSE(fileReadable((dir / "none").c_str()));
}

TEST(Files, MemoryFileReadsEveryByte) {
    // The zero byte in the middle must come through as data, and the size alone decides where the
    // stream ends. A size of zero gives no stream at all.
    const char bytes[] = {'a', 0, 'b', '\n'};
    FILE* f = openMemoryFile(bytes, sizeof bytes);
    ASSERT_NE(f, nullptr);
    std::string seen;
    for (int c; (c = fgetc(f)) != EOF;) seen.push_back(char(c));
    fclose(f);
    EXPECT_EQ(seen, std::string(bytes, sizeof bytes));
    EXPECT_EQ(openMemoryFile(bytes, 0), nullptr);
}
