#pragma once
// A lock with a condition to wait on, for hand-overs between threads that
// wait for a state rather than for one signal (the search driver's main
// search thread and the worker pool's sleeping workers). hold() takes the
// lock for a scope; wait(held, condition) sleeps until the condition holds,
// the lock released meanwhile; notifyAll() wakes every waiter to test its
// condition again (called after the change, the lock held or not).
#include <condition_variable>
#include <mutex>

class Monitor {
public:
    using Guard = std::unique_lock<std::mutex>;

    Monitor() = default;
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    [[nodiscard]] Guard hold() { return Guard(mutex_); }
    template <typename Condition>
    void wait(Guard& held, Condition condition) {
        changed_.wait(held, condition);
    }
    void notifyAll() { changed_.notify_all(); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};
