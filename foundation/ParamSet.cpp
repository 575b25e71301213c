/*
 * Keeps text pairs in an ordered map and converts them to and from a single line of text. Each
 * access to the map happens under the set's lock, and results leave as copies, so no caller holds
 * a reference into the map. Two calls in a row are not atomic together: the content may change
 * between size() and getAt().
 */
#include "ParamSet.h"

#include <iterator>
#include <utility>
#include <vector>

#include "StringUtil.h"

namespace util {

// Replaces null before the std::string is built, since constructing one from a null pointer is
// undefined.
void ParamSet::set(const char* key, const char* value) {
    set(std::string(key ? key : ""), std::string(value ? value : ""));
}

void ParamSet::set(const std::string& key, const std::string& value) {
    comn::AutoLock guard(lock_);
    entries_[key] = value;
}

bool ParamSet::get(const std::string& key, std::string& value) {
    comn::AutoLock guard(lock_);
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        return false;
    }
    value = it->second;
    return true;
}

bool ParamSet::exist(const std::string& key) {
    comn::AutoLock guard(lock_);
    return entries_.count(key) > 0;
}

size_t ParamSet::size() {
    comn::AutoLock guard(lock_);
    return entries_.size();
}

bool ParamSet::getAt(size_t index, std::string& key, std::string& value) {
    comn::AutoLock guard(lock_);
    if (index >= entries_.size()) {
        return false;
    }
    // Map iterators only step one by one, so the cost grows with index, and a loop over all
    // positions is quadratic.
    auto it = std::next(entries_.begin(), static_cast<std::ptrdiff_t>(index));
    key = it->first;
    value = it->second;
    return true;
}

void ParamSet::clear() {
    comn::AutoLock guard(lock_);
    entries_.clear();
}

std::string ParamSet::toString(char keySep, char pairSep) {
    comn::AutoLock guard(lock_);
    std::string text;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it != entries_.begin()) {
            text += pairSep;
        }
        text += it->first;
        text += keySep;
        text += it->second;
    }
    return text;
}

bool ParamSet::parse(const std::string& text, char keySep, char pairSep) {
    comn::AutoLock guard(lock_);
    entries_.clear();
    std::string key;
    size_t start = 0;
    // One pass, with start marking where the current piece begins. For a=1;b the "=" stores key a
    // and moves start to 2, the ";" files value 1, and b never becomes a key, so it is dropped.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == keySep) {
            key = text.substr(start, i - start);
            start = i + 1;
        } else if (text[i] == pairSep) {
            if (!key.empty()) {
                entries_[key] = text.substr(start, i - start);
            }
            key.clear();
            start = i + 1;
        }
    }
    // The last pair has no separator behind it and is filed here. For "a=" start equals the text's
    // length, where substr still gives an empty value.
    if (!key.empty()) {
        entries_[key] = text.substr(start);
    }
    return true;
}

int ParamSet::extract(const std::string& prefix, ParamSet& target) {
    // The matches are gathered first because the target may be this very set, whose map must not
    // change while it is walked. Other threads can see the target half filled, as each set() locks
    // separately. With prefix "a", keys a.x and ab.x both land on x: the later one wins, yet the
    // result is 2.
    std::vector<std::pair<std::string, std::string>> matches;
    {
        comn::AutoLock guard(lock_);
        for (const auto& entry : entries_) {
            if (comn::startsWith(entry.first, prefix)) {
                std::string head, tail;
                comn::splitFirst(entry.first, '.', head, tail);
                matches.emplace_back(std::move(tail), entry.second);
            }
        }
    }
    for (const auto& match : matches) {
        target.set(match.first, match.second);
    }
    return static_cast<int>(matches.size());
}

}  // namespace util
