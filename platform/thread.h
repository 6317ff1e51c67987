#pragma once
// A search or worker thread. The body is a std::function started at once on a
// std::thread; before running it the new thread lowers its own scheduling
// priority by one nice step, so the engine's helpers never starve the input
// thread or the user interface. Failures to change the priority are ignored.
//
// Destroying a Thread that is still joinable joins it (as std::jthread does);
// threads meant to live until the process ends are detached by their owner.
#include <functional>
#include <thread>

class Thread {
public:
    Thread() = default;
    explicit Thread(std::function<void()> body) { start(std::move(body)); }
    ~Thread();

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    Thread(Thread&&) noexcept = default;
    Thread& operator=(Thread&& other) noexcept;

    // Starts the body on a new thread; a thread already running is joined first.
    void start(std::function<void()> body);
    bool joinable() const { return thread_.joinable(); }
    void join();
    void detach();

    // Lowers the calling thread's priority by one nice step (errors ignored).
    static void lowerPriority();

private:
    std::thread thread_;
};
