#pragma once
// Where the messages of an operation go, one line at a time (without its
// line end): the console prints each line as it is, a protocol front-end
// wraps it in its own form ("info string ...", "# ..."). Opening a book or
// the bitbases reports through one.
#include <utility>

class LineSink {
public:
    virtual ~LineSink() = default;
    // One message line, without its line end.
    virtual void line(const char* text) = 0;
    // Formats one line as printf does (without the line end) and hands it on.
    void say(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// The console's sink: each line on standard output, ended by '\n'.
LineSink& consoleLines();

// A sink that hands each line to fn (a front-end's own form of a message).
template <typename Fn>
class LinesTo : public LineSink {
public:
    explicit LinesTo(Fn fn) : fn_(std::move(fn)) {}
    void line(const char* text) override { fn_(text); }

private:
    Fn fn_;
};
