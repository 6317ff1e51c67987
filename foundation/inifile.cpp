/*
 * Parses key=value lines into a hand-grown array of entries, with a hash map from key text to
 * array position. load() trims each usable line and hands it to put(), which overwrites through
 * the map or appends; get() looks up through the same map. All capacity_ slots hold constructed
 * entries, even those past count_, so growth and destruction run over capacity_.
 */
#include "foundation/inifile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/memory.h"
#include "foundation/textfile.h"

IniFile::~IniFile() {
    for (int i = 0; i < capacity_; ++i) entries_[i].~Entry();
    free(entries_);
}

void IniFile::reserveOneMore() {
    if (count_ < capacity_) return;
    // Capacity goes 0, 4, 8, 16, so the cost of moving entries stays constant per append on
    // average.
    int bigger = capacity_ * 2;
    if (bigger < count_ + 1) bigger = count_ + 1;
    if (bigger < 4) bigger = 4;
    Entry* fresh = static_cast<Entry*>(checkedMalloc(sizeof(Entry) * size_t(bigger)));
    for (int i = 0; i < bigger; ++i) {
        if (i < capacity_)
            new (&fresh[i]) Entry(std::move(entries_[i]));
        else
            new (&fresh[i]) Entry();
    }
    for (int i = 0; i < capacity_; ++i) entries_[i].~Entry();
    free(entries_);
    entries_ = fresh;
    capacity_ = bigger;
}

void IniFile::put(const SharedString& key, const SharedString& value) {
    // A new key is mapped to count_ before its slot is filled, which holds because the append
    // below uses that same index.
    auto [slot, added] = index_.try_emplace(std::string(key.chars()), count_);
    if (!added) {
        entries_[slot->second].value = value;
        return;
    }
    reserveOneMore();
    entries_[count_].key = key;
    entries_[count_].value = value;
    ++count_;
}

namespace {
// The text [begin, end) without leading and trailing space characters.
SharedString trimmed(const char* begin, const char* end) {
    while (begin < end && *begin == ' ') ++begin;
    while (end > begin && end[-1] == ' ') --end;
    return SharedString(begin, uint32_t(end - begin));
}
}  // namespace

bool IniFile::load(const char* path) {
    FILE* f = path ? fopen(path, "r") : nullptr;
    if (!f) return false;
    {
        TextFile text(f);
        while (char* line = text.readline()) {
            if (line[0] == 0 || line[0] == '#') continue;
            char* equals = strchr(line, '=');
            // Tested before trimming: "a=" is skipped, while "a= " stores an empty value.
            if (!equals || equals[1] == 0) continue;
            put(trimmed(line, equals), trimmed(equals + 1, equals + strlen(equals)));
        }
    }
    fclose(f);
    return true;
}

SharedString IniFile::get(const char* key) const {
    auto found = index_.find(key ? key : "");
    return found == index_.end() ? SharedString() : entries_[found->second].value;
}
