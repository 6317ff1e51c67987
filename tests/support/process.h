#pragma once
// A child process on pipes, for tests that drive the engine binary (or any
// program) through its standard streams.
//
// stdin, stdout and stderr are pipes. stdout is read line by line (with a
// time-out for every read); stderr is drained into a buffer whenever the
// harness waits, so a chatty child never blocks on a full pipe. The child runs
// in its own process group, which is killed when the object is destroyed, so a
// hung engine never outlives its test.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// The engine binary under test: $TORVAN_BINARY, else the path the build
// compiled in, else "".
inline std::string torvanBinary() {
    if (const char* v = std::getenv("TORVAN_BINARY"); v && *v) return v;
#ifdef TORVAN_BINARY
    return TORVAN_BINARY;
#else
    return "";
#endif
}

// Number of processors this process may run on (its affinity mask).
inline int allowedCpuCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return CPU_COUNT(&set);
}

// The first n processors of this process's affinity mask as a taskset list
// ("0,1"), or "" when fewer are allowed.
inline std::string allowedCpuList(int n) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return "";
    std::string list;
    for (int cpu = 0; cpu < CPU_SETSIZE && n > 0; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) continue;
        if (!list.empty()) list += ',';
        list += std::to_string(cpu);
        --n;
    }
    return n == 0 ? list : "";
}

// A private temporary directory, removed with everything in it on destruction.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/torvan-test-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data())) path_ = buf.data();
    }
    ~TempDir() {
        if (!path_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Writes name (relative to the directory) with exactly the given bytes.
    bool write(const std::string& name, const std::string& text) const {
        std::ofstream out(file(name), std::ios::binary);
        out << text;
        return bool(out);
    }

private:
    std::string path_;
};

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { kill(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (searched on PATH when it has no '/') with the given
    // arguments, working directory and extra "NAME=value" environment entries
    // (which replace inherited ones of the same name). False when the program
    // cannot be started; the reason is then in error().
    bool start(std::vector<std::string> argv, const std::string& workdir = "",
               std::vector<std::string> extraEnv = {}) {
        kill();
        reset();
        if (argv.empty()) {
            error_ = "empty argv";
            return false;
        }
        ignoreSigpipe();

        // Everything the child needs is prepared here: after fork() it only
        // makes system calls.
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        std::vector<std::string> envStore = mergedEnvironment(extraEnv);
        std::vector<char*> envp;
        for (auto& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);
        const char* dir = workdir.empty() ? nullptr : workdir.c_str();

        int in[2], out[2], err[2], status[2];
        if (!makePipe(in)) return false;
        if (!makePipe(out)) return closeAll({in[0], in[1]});
        if (!makePipe(err)) return closeAll({in[0], in[1], out[0], out[1]});
        if (!makePipe(status)) return closeAll({in[0], in[1], out[0], out[1], err[0], err[1]});

        pid_t pid = fork();
        if (pid < 0) {
            error_ = std::string("fork: ") + std::strerror(errno);
            return closeAll({in[0], in[1], out[0], out[1], err[0], err[1], status[0], status[1]});
        }
        if (pid == 0) {
            setpgid(0, 0);
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            sigaction(SIGPIPE, &dfl, nullptr);
            int e = 0;
            if (dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) e = errno;
            if (!e && dir && chdir(dir) != 0) e = errno;
            if (!e) {
                execvpe(args[0], args.data(), envp.data());
                e = errno;
            }
            ssize_t ignored = ::write(status[1], &e, sizeof e);
            (void)ignored;
            _exit(127);
        }

        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        ::close(status[1]);
        int childErrno = 0;
        ssize_t n;
        do n = ::read(status[0], &childErrno, sizeof childErrno);
        while (n < 0 && errno == EINTR);
        ::close(status[0]);
        if (n == sizeof childErrno) {
            error_ = "cannot start " + argv[0] + ": " + std::strerror(childErrno);
            ::close(in[1]);
            ::close(out[0]);
            ::close(err[0]);
            int st;
            while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
            return false;
        }
        pid_ = pid;
        inFd_ = in[1];
        outFd_ = out[0];
        errFd_ = err[0];
        fcntl(inFd_, F_SETFL, fcntl(inFd_, F_GETFL) | O_NONBLOCK);
        fcntl(outFd_, F_SETFL, fcntl(outFd_, F_GETFL) | O_NONBLOCK);
        fcntl(errFd_, F_SETFL, fcntl(errFd_, F_GETFL) | O_NONBLOCK);
        return true;
    }

    // Writes line and a line-feed to the child's stdin. False when the child
    // no longer reads (closed stdin, exited) or stays blocked for 10 s.
    bool send(const std::string& line) { return sendRaw(line + "\n"); }

    // Writes the bytes as they are. While the pipe is full the child's output
    // is drained, so a child that echoes everything cannot deadlock us.
    bool sendRaw(const std::string& text) {
        if (inFd_ < 0) return false;
        size_t done = 0;
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (done < text.size()) {
            ssize_t n = ::write(inFd_, text.data() + done, text.size() - done);
            if (n > 0) {
                done += size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;  // EPIPE
            if (Clock::now() >= deadline) return false;
            pump(10, true);
        }
        return true;
    }

    // Closes the child's stdin: it sees the end of input.
    void closeStdin() { closeFd(inFd_); }

    // The next line of stdout without its line-feed. At the end of output a
    // last unterminated piece is returned as a line. False on time-out or when
    // the output has ended.
    bool readLine(std::string& out, int timeoutMs) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            size_t nl = out_.find('\n', pos_);
            if (nl != std::string::npos) {
                out.assign(out_, pos_, nl - pos_);
                pos_ = nl + 1;
                return true;
            }
            if (outFd_ < 0) {
                if (pos_ < out_.size()) {
                    out.assign(out_, pos_, std::string::npos);
                    pos_ = out_.size();
                    return true;
                }
                return false;
            }
            int left = remainingMs(deadline);
            if (left <= 0 && !pump(0, false)) return false;
            if (left > 0) pump(left, false);
        }
    }

    // Reads lines until pred accepts one (stored in *matched). Every line read,
    // the accepted one included, is appended to *seen. False on time-out or
    // at the end of output.
    bool waitFor(const std::function<bool(const std::string&)>& pred, std::string* matched,
                 int timeoutMs, std::vector<std::string>* seen = nullptr) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string line;
        while (readLine(line, std::max(0, remainingMs(deadline)))) {
            if (seen) seen->push_back(line);
            if (pred(line)) {
                if (matched) *matched = line;
                return true;
            }
            if (remainingMs(deadline) <= 0) break;
        }
        return false;
    }

    // Waits until the unread stdout contains text, which need not end a line
    // (a prompt such as "% "), and consumes the output up to and including it.
    bool waitForText(const std::string& text, int timeoutMs) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            size_t at = out_.find(text, pos_);
            if (at != std::string::npos) {
                pos_ = at + text.size();
                return true;
            }
            if (outFd_ < 0) return false;
            int left = remainingMs(deadline);
            if (left <= 0 && !pump(0, false)) return false;
            if (left > 0) pump(left, false);
        }
    }

    // Waits for the child to end and returns its exit status (0-255), or 128 +
    // the signal number when a signal ended it. On time-out the child is
    // killed and -1 returned. Output keeps being collected meanwhile.
    int wait(int timeoutMs) {
        if (exited_) return status_;
        if (pid_ <= 0) return -1;
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (reap(false)) {
                drain();
                return status_;
            }
            int left = remainingMs(deadline);
            if (left <= 0) {
                kill();
                return -1;
            }
            pump(std::min(left, 5), true);
        }
    }

    // Kills the child's process group, whatever it left behind included.
    void kill() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            if (!exited_) {
                ::kill(pid_, SIGKILL);
                reap(true);
                drain();
            }
        }
        closeFd(inFd_);
        closeFd(outFd_);
        closeFd(errFd_);
    }

    bool running() {
        if (pid_ <= 0 || exited_) return false;
        return !reap(false);
    }

    pid_t pid() const { return pid_; }
    const std::string& error() const { return error_; }

    // Everything the child has written to stderr so far.
    std::string stderrText() {
        pump(0, true);
        return err_;
    }

    // Everything the child has written to stdout so far (read or not), for
    // failure messages.
    const std::string& output() const { return out_; }

    // The part of stdout not yet consumed by readLine/waitFor/waitForText.
    std::string unread() const { return out_.substr(pos_); }

private:
    using Clock = std::chrono::steady_clock;

    static int remainingMs(Clock::time_point deadline) {
        auto d = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        return int(std::max<long long>(0, d.count()));
    }

    static void ignoreSigpipe() {
        // A write to a child that has gone away must fail with EPIPE, not end
        // the test process. The child gets the default action back.
        static const bool done = [] {
            struct sigaction ign {};
            ign.sa_handler = SIG_IGN;
            sigaction(SIGPIPE, &ign, nullptr);
            return true;
        }();
        (void)done;
    }

    static std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
        std::vector<std::string> env;
        auto nameOf = [](const std::string& e) { return e.substr(0, e.find('=')); };
        for (char** e = environ; e && *e; ++e) {
            std::string entry = *e;
            bool replaced = false;
            for (const auto& x : extra)
                if (nameOf(x) == nameOf(entry)) replaced = true;
            if (!replaced) env.push_back(entry);
        }
        for (const auto& x : extra) env.push_back(x);
        return env;
    }

    bool makePipe(int fds[2]) {
        if (pipe2(fds, O_CLOEXEC) == 0) return true;
        error_ = std::string("pipe: ") + std::strerror(errno);
        return false;
    }

    static bool closeAll(std::initializer_list<int> fds) {
        for (int fd : fds) ::close(fd);
        return false;
    }

    static void closeFd(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    void reset() {
        pid_ = -1;
        exited_ = false;
        status_ = -1;
        out_.clear();
        err_.clear();
        pos_ = 0;
        error_.clear();
    }

    // Collects the exit status; true once the child has ended.
    bool reap(bool block) {
        if (exited_) return true;
        int st = 0;
        pid_t r;
        do r = waitpid(pid_, &st, block ? 0 : WNOHANG);
        while (r < 0 && errno == EINTR);
        if (r != pid_) return false;
        exited_ = true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
        return true;
    }

    // Reads whatever can be read without waiting (after the child ended).
    void drain() {
        while (pump(0, true)) {}
    }

    // Reads stdout (and stderr) data that arrives within timeoutMs. True when
    // something was read or a stream ended. With anyStream false it returns as
    // soon as stdout has data; stderr is read along the way.
    bool pump(int timeoutMs, bool anyStream) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            pollfd fds[2];
            int n = 0;
            if (outFd_ >= 0) fds[n++] = {outFd_, POLLIN, 0};
            if (errFd_ >= 0) fds[n++] = {errFd_, POLLIN, 0};
            if (n == 0) {
                if (timeoutMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 5)));
                return false;
            }
            int r = poll(fds, nfds_t(n), remainingMs(deadline));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            bool gotOut = false, gotAny = false;
            for (int i = 0; i < n; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                bool isOut = fds[i].fd == outFd_;
                if (readAvailable(isOut ? outFd_ : errFd_, isOut ? out_ : err_)) {
                    gotAny = true;
                    gotOut |= isOut;
                }
            }
            if (gotOut || (anyStream && gotAny)) return true;
            if (remainingMs(deadline) <= 0) return gotAny;
        }
    }

    // Appends what fd holds; closes it at its end. True when data or the end
    // was seen.
    static bool readAvailable(int& fd, std::string& into) {
        char buf[4096];
        bool any = false;
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                into.append(buf, size_t(n));
                any = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                closeFd(fd);
                return true;
            }
            return any;
        }
    }

    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = -1;
    int inFd_ = -1, outFd_ = -1, errFd_ = -1;
    std::string out_, err_, error_;
    size_t pos_ = 0;
};
