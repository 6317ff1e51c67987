#pragma once
// Locks. `Lock` guards the front-ends' status, output and log: it is
// recursive, so a thread that holds it may take it again (a trace line written
// while the output lock is held does not deadlock). `LockGuard` holds a Lock
// for a scope. `SpinLock` is the parallel search's lock: an atomic word taken
// by exchange, spinning on plain loads with the processor's pause hint, for
// sections of a few instructions only.
#include <atomic>
#include <mutex>

class Lock {
public:
    Lock() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool tryLock() { return mutex_.try_lock(); }

private:
    std::recursive_mutex mutex_;
};

class LockGuard {
public:
    explicit LockGuard(Lock& lock) : lock_(lock) { lock_.lock(); }
    ~LockGuard() { lock_.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Lock& lock_;
};

inline void cpuPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield");
#endif
}

class SpinLock {
public:
    SpinLock() = default;
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

    void acquire() {
        while (word_.exchange(1, std::memory_order_acquire)) {
            while (word_.load(std::memory_order_relaxed)) cpuPause();
        }
    }
    bool tryAcquire() { return !word_.load(std::memory_order_relaxed) && !word_.exchange(1, std::memory_order_acquire); }
    void release() { word_.store(0, std::memory_order_release); }
    bool isLocked() const { return word_.load(std::memory_order_relaxed) != 0; }

private:
    std::atomic<int> word_{0};
};

class SpinGuard {
public:
    explicit SpinGuard(SpinLock& lock) : lock_(lock) { lock_.acquire(); }
    ~SpinGuard() { lock_.release(); }
    SpinGuard(const SpinGuard&) = delete;
    SpinGuard& operator=(const SpinGuard&) = delete;

private:
    SpinLock& lock_;
};
