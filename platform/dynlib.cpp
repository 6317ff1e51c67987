/*
 * Wraps one dlopen handle at a time: open() drops the old library and checks the path before the
 * loader sees it, symbol() looks names up in the handle, and both first clear the error text they
 * may then set.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

bool DynamicLibrary::open(const char* path) {
    close();
    error_.clear();
    if (!path || !std::strchr(path, '/')) {
        error_ = "library path must contain a '/'";
        return false;
    }
    struct stat st;
    if (stat(path, &st) != 0) {
        error_ = std::string(path) + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error_ = std::string(path) + ": not a regular file";
        return false;
    }
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* e = dlerror();
        error_ = e ? e : "dlopen failed";
        return false;
    }
    return true;
}

void* DynamicLibrary::symbol(const char* name) {
    error_.clear();
    if (!handle_ || !name) {
        error_ = "no library open";
        return nullptr;
    }
    // Discards any message left by an earlier call, so the text read after a failed lookup belongs
    // to this one.
    dlerror();
    void* address = dlsym(handle_, name);
    if (!address) {
        const char* e = dlerror();
        error_ = e ? e : "symbol not found";
    }
    return address;
}

void DynamicLibrary::close() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
}
