#pragma once

#include <map>
#include <string>

#include "CriticalSection.h"

namespace util {

// A small locked dictionary of text keys and values with a one-line text form: key, "=" and
// value per pair, pairs joined by ";" (for example a=1;max_delay=500000). Keys are ordered byte
// by byte as unsigned values. Nothing is escaped: keys and values holding a separator do not
// survive a round trip through the text form.
//
// Every operation holds the set's own recursive lock for its whole duration, so any thread may
// use a set at any time; parse replaces the whole content under one holding of the lock.
class ParamSet {
public:
    ParamSet() = default;
    virtual ~ParamSet() = default;

    ParamSet(const ParamSet&) = delete;
    ParamSet& operator=(const ParamSet&) = delete;

    // Inserts the entry or replaces its value; a null C string is taken as empty.
    void set(const char* key, const char* value);
    void set(const std::string& key, const std::string& value);

    // True with the value copied out when the key exists; else false and value untouched.
    bool get(const std::string& key, std::string& value);
    bool exist(const std::string& key);
    size_t size();

    // The entry at that position in key order; false (nothing copied) when index >= size().
    bool getAt(size_t index, std::string& key, std::string& value);

    void clear();

    // The pairs in key order, separated by pairSep, with no separator at the end.
    std::string toString(char keySep = '=', char pairSep = ';');

    // Replaces the content with the pairs of the text. Nothing is trimmed; a pair without a key
    // separator or with an empty key is dropped; a later pair with the same key wins; a second
    // key separator in one pair makes the text between the two separators the key. Always true.
    bool parse(const std::string& text, char keySep = '=', char pairSep = ';');

    // Copies every entry whose key begins with prefix into target, under the part of the key
    // after its first "." (the empty key when it has none). Result: the number of entries
    // copied. This set's lock is released before the target's is taken, so two sets may copy
    // into each other from different threads; a set may be its own target.
    int extract(const std::string& prefix, ParamSet& target);

private:
    comn::CriticalSection lock_;
    std::map<std::string, std::string> entries_;
};

}  // namespace util
