#pragma once
// Where diagnostics go once a user interface announces itself, and the fixed
// line formats of the protocol logs.
//
// UCI: the Logger moves to a numbered file "torvan-NNNN.log" in the
// configured directory (or is switched off), standard error moves to the
// error log "torvan-0.5c-error.log" in the working directory, and every log
// line carries the tick count ("%010u:").
// WinBoard: the Logger and the WinBoard log move to a numbered file; WinBoard
// log lines are "%s%011u:[%s]: " (prefix, milliseconds since the log was
// opened, status) plus the text, written under the WinBoard log's own lock.
// Nothing here writes log text onto a protocol channel except the trace lines
// and the WinBoard "# redirecting ..." comment line. The WinBoard log lock is
// taken last: a caller may hold its output lock while logging, never the
// reverse (the front-end logs a sent line after releasing the output lock).
#include <cstdarg>
#include <cstdio>

#include "foundation/outputstream.h"
#include "platform/lock.h"

// Moves the Logger to a new numbered log file in logDir ('\\' read as '/').
// An empty or null logDir switches logging off. Failures print "could not
// create logdir: %s\n" or "redirect failed!\n" to standard error and switch
// logging off. The "redirecting output to %s, file=%s\n" line goes to the new
// file (to standard error when the file cannot be created). True when
// logging goes to the new file.
bool redirectUciLog(const char* logDir);

// Opens "torvan-0.5c-error.log" in the working directory for appending and
// only then moves standard error onto it; on failure standard error stays as
// it was. True on success.
bool openUciErrorLog();

// Logger::info("%010u:%s%s\n", ticks, a, b) and a flush of the sink; a null a
// is written as "?".
void uciLogLine(const char* a, const char* b = "");

// With traceOn, writes "trace %010u[%s]: %s\n" (ticks, status, text) to out
// under outLock and flushes it; in every case logs the text as a UCI log line.
void uciTrace(bool traceOn, OutputStream& out, Lock& outLock, const char* statusName, const char* text);

// Moves the Logger and the WinBoard log to a new numbered file in logDir.
// An empty or null logDir switches logging off and leaves the WinBoard log
// closed. Writes "# redirecting logging output to %s, file=%s\n" to
// protocolOut (a comment line for xboard). When the file cannot be created,
// prints "could not create logdir: %s\n" or "logging redirect failed!\n" to
// standard error and switches logging off. True when the log is open.
bool redirectWinboardLog(const char* logDir, FILE* protocolOut);

// One WinBoard log line: "%s%011u:[%s]: " then the formatted text, flushed,
// under the log lock. Nothing happens while the log is closed.
void winboardLog(const char* prefix, const char* statusName, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void winboardLogV(const char* prefix, const char* statusName, const char* format, va_list args);
// winboardLog with the prefix "   " (internal notes).
void winboardLogText(const char* statusName, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool winboardLogOpen();
