/*
 * Offers typed settings on top of an IniFile, addressed by one key text that is split into section
 * and entry name. Typed reads all pass through get, which calls find, and typed writes turn the
 * value into text and pass through set. Writes change memory only; save must be called to put them
 * on disk.
 */
#include "IniProperties.h"

#include <charconv>

#include "StringUtil.h"

namespace comn {

namespace {

const char kDefaultSection[] = "App";

template <typename T>
T readNumber(IniProperties& props, const std::string& key, T def) {
    std::string word;
    // Starting from def covers both a missing key and a text from which fromString sets nothing.
    T value = def;
    if (props.get(key, word)) {
        fromString(word, value);
    }
    return value;
}

}  // namespace

IniProperties::IniProperties() : ini_(new IniFile) {}

IniProperties::~IniProperties() = default;

bool IniProperties::splitKey(const std::string& key, std::string& section, std::string& name) {
    if (key.empty()) {
        return false;
    }
    // A key that splitFirst does not split belongs to the default section: "width" means the entry
    // "width" in "App".
    if (!splitFirst(key, '.', section, name)) {
        section = kDefaultSection;
        name = key;
    }
    return true;
}

bool IniProperties::load(const char* path) {
    // The name is remembered even when loading fails, so a later save with a null path can still
    // create that file. Saving under another path does not change it.
    fileName_ = path ? path : "";
    return ini_->load(path);
}

bool IniProperties::save(const char* path) { return ini_->save(path ? path : fileName_.c_str()); }

std::string IniProperties::getFileName() { return fileName_; }

// The empty key addresses the entry with an empty name in the section with an empty name.
const IniFile::Entry* IniProperties::find(const std::string& key) const {
    std::string section, name;
    splitKey(key, section, name);
    const IniFile::Section* found = ini_->findSection(section.c_str());
    return found ? found->findEntry(name.c_str()) : nullptr;
}

bool IniProperties::get(const std::string& key, std::string& value) {
    const IniFile::Entry* entry = find(key);
    if (!entry) {
        return false;
    }
    // Readers get only what firstWord takes from the value, getString included; the whole value
    // stays in the IniFile.
    value = firstWord(entry->value);
    return true;
}

bool IniProperties::set(const std::string& key, const std::string& value) {
    std::string section, name;
    splitKey(key, section, name);
    ini_->setValue(section.c_str(), name.c_str(), value);
    return true;
}

int IniProperties::getInt(const std::string& key, int def) { return readNumber(*this, key, def); }

double IniProperties::getDouble(const std::string& key, double def) { return readNumber(*this, key, def); }

int64_t IniProperties::getInt64(const std::string& key, int64_t def) { return readNumber(*this, key, def); }

bool IniProperties::getBool(const std::string& key, bool def) {
    std::string word;
    if (!get(key, word)) {
        return def;
    }
    // The comparison is exact: besides an empty word only "false" and "0" are false, so "yes" and
    // also "False" are true. A present but empty entry gives false, not def.
    return !(word.empty() || word == "false" || word == "0");
}

std::string IniProperties::getString(const std::string& key, const std::string& def) {
    std::string word;
    return get(key, word) ? word : def;
}

bool IniProperties::setInt(const std::string& key, int value) { return set(key, std::to_string(value)); }

bool IniProperties::setBool(const std::string& key, bool value) { return set(key, toString(value)); }

bool IniProperties::setInt64(const std::string& key, int64_t value) { return set(key, std::to_string(value)); }

bool IniProperties::setDouble(const std::string& key, double value) {
    char text[64];
    // to_chars ignores the locale and writes the shortest text that reads back as the same double,
    // such as "0.1". It adds no closing zero, so the string is built from the range up to r.ptr.
    std::to_chars_result r = std::to_chars(text, text + sizeof(text), value);
    return set(key, r.ec == std::errc() ? std::string(text, r.ptr) : std::string("0"));
}

bool IniProperties::exist(const std::string& key) { return find(key) != nullptr; }

unsigned IniProperties::getKeys(const std::string& section, std::vector<std::string>& out) {
    const IniFile::Section* found = ini_->findSection(section.c_str());
    if (!found) {
        return 0;
    }
    for (const IniFile::Entry& entry : found->entries) {
        // Names are appended without clearing out, while the result counts this section alone:
        // with 2 names already in out and 3 entries here, out ends with 5 and the answer is 3.
        out.push_back(entry.key);
    }
    return static_cast<unsigned>(found->entries.size());
}

void IniProperties::getSections(std::vector<std::string>& out) {
    for (unsigned i = 0; i < ini_->getSectionCount(); ++i) {
        out.push_back(ini_->getSectionAt(i)->name);
    }
}

}  // namespace comn
