#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IniFile.h"

namespace comn {

// A typed property set stored in an ini file. A key joins the section and the entry name with a
// dot ("video.scale"); a key without a dot lives in section "App". Reads take the first
// blank-delimited word of a value. Every typed read goes through the virtual get and every typed
// write through the virtual set, so a subclass that overrides those two changes all of them.
//
// Not locked: a set is loaded once and then read; callers that share one between threads do not
// write it while others read.
class IniProperties {
public:
    IniProperties();
    virtual ~IniProperties();

    IniProperties(const IniProperties&) = delete;
    IniProperties& operator=(const IniProperties&) = delete;

    // Remembers the path, then loads it. False (content unchanged) when it cannot be read.
    virtual bool load(const char* path);
    // Saves to the path, or to the loaded path when it is null. False when it cannot be written.
    virtual bool save(const char* path);
    virtual std::string getFileName();

    // True with the first word of the value when the entry exists; else false, value unchanged.
    virtual bool get(const std::string& key, std::string& value);
    // Sets the value, creating the section and the entry when missing. True.
    virtual bool set(const std::string& key, const std::string& value);

    // The number at the start of the word; the default when the key is absent or the word does
    // not start with a number.
    virtual int getInt(const std::string& key, int def);
    // The default when the key is absent; false for an empty word, "false" and "0"; else true.
    virtual bool getBool(const std::string& key, bool def);
    virtual double getDouble(const std::string& key, double def);
    virtual int64_t getInt64(const std::string& key, int64_t def);
    virtual std::string getString(const std::string& key, const std::string& def);

    virtual bool setInt(const std::string& key, int value);
    // "1" or "0".
    virtual bool setBool(const std::string& key, bool value);
    virtual bool setInt64(const std::string& key, int64_t value);
    // The shortest text that reads back to the same double.
    virtual bool setDouble(const std::string& key, double value);

    // The section exists and has an entry of that name.
    bool exist(const std::string& key);
    // Appends the entry names of the section to out; their number, or 0 when it does not exist.
    unsigned getKeys(const std::string& section, std::vector<std::string>& out);
    // Appends the names of all sections, in order.
    void getSections(std::vector<std::string>& out);

    // Section and entry name of a key: before and after the first "."; "App" and the whole key
    // without a dot. False for an empty key (section and name untouched).
    static bool splitKey(const std::string& key, std::string& section, std::string& name);

private:
    // The entry a key addresses, or null.
    const IniFile::Entry* find(const std::string& key) const;

    std::string fileName_;
    std::unique_ptr<IniFile> ini_;
};

}  // namespace comn
