#pragma once
// A shared library loaded at run time (the endgame bitbase library). Only a
// path holding a '/' is accepted, so the loader never searches the library
// path or system directories for a bare name, and only a regular file (after
// links): the loader would wait for ever on a pipe. Symbols are bound at load time
// (a library with unresolved symbols fails to open) and kept local.
#include <string>

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary() { close(); }
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Opens the library (closing one opened before); false with error() set.
    bool open(const char* path);
    // The address of a symbol, or null (error() then says why).
    void* symbol(const char* name);
    void close();
    bool isOpen() const { return handle_ != nullptr; }
    // The loader's message for the last failure, "" when none.
    const char* error() const { return error_.c_str(); }

private:
    void* handle_ = nullptr;
    std::string error_;
};
