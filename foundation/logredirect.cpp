#include "foundation/logredirect.h"

#include <string>

#include "foundation/filesystem.h"
#include "foundation/logger.h"
#include "foundation/numberedfilename.h"
#include "foundation/version.h"
#include "platform/clock.h"
#include "platform/fsys.h"

namespace {
// The WinBoard log: its file, the tick at which it was opened and the lock
// that keeps its lines whole. Files opened as log sinks are never closed
// (another thread may still be writing to an older sink).
struct WinboardLogState {
    Lock lock;
    FILE* file = nullptr;
    uint32_t openTick = 0;
};

WinboardLogState& winboardState() {
    static WinboardLogState state;
    return state;
}

std::string logFilePrefix() { return std::string(ProgramName) + "-"; }

// Creates the log directory and the next numbered log file in it. Reports
// failures to standard error; returns null when there is no file.
FILE* createLogFile(const std::string& dir, SharedString& path, bool& dirFailed) {
    dirFailed = false;
    if (!FileSystem::makeDirs(dir.c_str())) {
        fprintf(stderr, "could not create logdir: %s\n", dir.c_str());
        dirFailed = true;
        return nullptr;
    }
    NumberedFileName name(dir.c_str(), logFilePrefix().c_str(), ".log");
    FILE* f = name.createNext();
    path = name.path();
    return f;
}

// The common start of both redirections: no configured directory, or one that
// cannot be created, switches logging off (returns false). Otherwise f is the
// new log file, or null when it could not be created.
bool openLogFile(const char* logDir, FILE*& f, SharedString& path) {
    f = nullptr;
    std::string dir = slashPath(logDir);
    bool dirFailed = true;
    if (!dir.empty()) f = createLogFile(dir, path, dirFailed);
    if (dirFailed) Logger::setSink(nullptr);
    return !dirFailed;
}
}  // namespace

bool redirectUciLog(const char* logDir) {
    SharedString path;
    FILE* f;
    if (!openLogFile(logDir, f, path)) return false;
    std::string cwd = FileSystem::currentDir();
    if (!f) {
        fprintf(stderr, "redirecting output to %s, file=%s\n", cwd.c_str(), path.chars());
        fprintf(stderr, "redirect failed!\n");
        Logger::setSink(nullptr);
        return false;
    }
    Logger::setSink(f);
    Logger::info("redirecting output to %s, file=%s\n", cwd.c_str(), path.chars());
    Logger::flush();
    return true;
}

bool openUciErrorLog() {
    std::string name = std::string(ProgramName) + "-" + ProgramVersion + "-error.log";
    FILE* f = fopen(name.c_str(), "a");
    if (!f) return false;
    bool moved = redirectStandardError(f);
    fclose(f);
    return moved;
}

void uciLogLine(const char* a, const char* b) {
    Logger::info("%010u:%s%s\n", tickCount(), a ? a : "?", b ? b : "");
    Logger::flush();
}

void uciTrace(bool traceOn, OutputStream& out, Lock& outLock, const char* statusName, const char* text) {
    if (traceOn) {
        LockGuard guard(outLock);
        out.printf("trace %010u[%s]: %s\n", tickCount(), statusName ? statusName : "?", text ? text : "?");
        out.flush();
    }
    uciLogLine(text ? text : "?", "");
}

bool redirectWinboardLog(const char* logDir, FILE* protocolOut) {
    WinboardLogState& state = winboardState();
    {
        // An earlier log is no longer written (but stays open: see above).
        LockGuard guard(state.lock);
        state.file = nullptr;
    }
    SharedString path;
    FILE* f;
    if (!openLogFile(logDir, f, path)) return false;
    if (protocolOut) {
        fprintf(protocolOut, "# redirecting logging output to %s, file=%s\n", FileSystem::currentDir().c_str(),
                path.chars());
        fflush(protocolOut);
    }
    if (!f) {
        fprintf(stderr, "logging redirect failed!\n");
        Logger::setSink(nullptr);
        return false;
    }
    {
        LockGuard guard(state.lock);
        state.file = f;
        state.openTick = tickCount();
    }
    Logger::setSink(f);
    return true;
}

void winboardLogV(const char* prefix, const char* statusName, const char* format, va_list args) {
    WinboardLogState& state = winboardState();
    LockGuard guard(state.lock);
    if (!state.file) return;
    fprintf(state.file, "%s%011u:[%s]: ", prefix ? prefix : "", uint32_t(tickCount() - state.openTick),
            statusName ? statusName : "?");
    vfprintf(state.file, format, args);
    fflush(state.file);
}

void winboardLog(const char* prefix, const char* statusName, const char* format, ...) {
    va_list args;
    va_start(args, format);
    winboardLogV(prefix, statusName, format, args);
    va_end(args);
}

void winboardLogText(const char* statusName, const char* format, ...) {
    va_list args;
    va_start(args, format);
    winboardLogV("   ", statusName, format, args);
    va_end(args);
}

bool winboardLogOpen() {
    WinboardLogState& state = winboardState();
    LockGuard guard(state.lock);
    return state.file != nullptr;
}
