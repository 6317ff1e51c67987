#include "platform/thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

Thread::~Thread() { join(); }

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        join();
        thread_ = std::move(other.thread_);
    }
    return *this;
}

void Thread::start(std::function<void()> body) {
    join();
    thread_ = std::thread([body = std::move(body)]() {
        lowerPriority();
        if (body) body();
    });
}

void Thread::join() {
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();  // a thread cannot wait for itself
    else
        thread_.join();
}

void Thread::detach() {
    if (thread_.joinable()) thread_.detach();
}

void Thread::lowerPriority() {
    // On Linux the nice value of PRIO_PROCESS with a thread id is per thread.
    id_t tid = id_t(syscall(SYS_gettid));
    errno = 0;
    int current = getpriority(PRIO_PROCESS, tid);
    if (current == -1 && errno != 0) return;
    if (current >= 19) return;
    (void)setpriority(PRIO_PROCESS, tid, current + 1);
}
