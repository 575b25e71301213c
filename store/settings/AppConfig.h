#pragma once

// The store's configuration file ("Dorvane.ini"), read once at start-up. A key names a
// section and an entry joined by a dot; a key without a dot lives in section "App".
//
// Threading: load runs at start-up; the readers may then be called from any thread (they are
// guarded by the object's lock, so a late load is safe too).

#include <memory>
#include <mutex>
#include <string>

#include "IniFile.h"

class AppConfig {
public:
    // The process-wide configuration; never destroyed, so a store closed at exit may read it.
    static AppConfig& instance();

    // True, with the path kept, when the file could be read.
    bool load(const std::string& path);
    std::string getPath() const;

    // True, out = the whole value, when the entry exists and is not empty.
    bool getValue(const std::string& key, std::string& out) const;
    std::string getString(const std::string& key, const std::string& defaultValue) const;

private:
    AppConfig() = default;

    mutable std::mutex m_lock;
    std::string m_path;
    comn::IniFile m_ini;
};
