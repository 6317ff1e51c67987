#pragma once
// A manual-reset event: once set it stays set, releasing every waiter, until
// reset. The search threads sleep on one between searches. A mutex, a
// condition variable and a flag; set() notifies all waiters under the mutex so
// no wake-up is lost between a waiter's test and its sleep.
#include <condition_variable>
#include <cstdint>
#include <mutex>

class Event {
public:
    Event() = default;
    explicit Event(bool initiallySet) : set_(initiallySet) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    void wait();
    // Waits at most ms milliseconds; true when the event is set.
    bool waitFor(uint32_t ms);
    bool isSet() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};
