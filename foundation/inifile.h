#pragma once
// A configuration file of key=value lines, kept as an ordered list of
// entries in file order. Lines that are empty, start with '#' in the first
// column, hold no '=' or have nothing after the first '=' are skipped. Key and
// value are the texts before and after the first '=', with leading and
// trailing spaces removed (spaces only; inner spaces and later '=' stay). A
// key seen again replaces the earlier value. No sections, quoting or escapes.
//
// A hash index from key to entry keeps put() and get() at constant cost, so a
// file of any length loads in time proportional to its size.
#include <string>
#include <unordered_map>

#include "foundation/sharedstring.h"

class IniFile {
public:
    IniFile() = default;
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // Adds the file's entries; false (no message) when it cannot be opened.
    bool load(const char* path);
    // A copy of the value for key, or the empty string.
    SharedString get(const char* key) const;
    // Replaces the value of key, or appends the pair.
    void put(const SharedString& key, const SharedString& value);

    int count() const { return count_; }
    const SharedString& key(int i) const { return entries_[i].key; }
    const SharedString& value(int i) const { return entries_[i].value; }

private:
    struct Entry {
        SharedString key;
        SharedString value;
    };
    void reserveOneMore();

    Entry* entries_ = nullptr;
    int count_ = 0;
    int capacity_ = 0;
    std::unordered_map<std::string, int> index_;  // key -> entry number
};
