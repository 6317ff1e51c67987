/*
 * The flag is read and written under the mutex, and both waits use it as their predicate: a
 * spurious wake-up sleeps again, and an event already set returns without sleeping.
 */
#include "platform/event.h"

#include <chrono>

void Event::set() {
    std::lock_guard<std::mutex> guard(mutex_);
    set_ = true;
    changed_.notify_all();
}

void Event::reset() {
    std::lock_guard<std::mutex> guard(mutex_);
    set_ = false;
}

void Event::wait() {
    std::unique_lock<std::mutex> guard(mutex_);
    changed_.wait(guard, [this] { return set_; });
}

bool Event::waitFor(uint32_t ms) {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return set_; });
}

bool Event::isSet() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return set_;
}
