/*
 * Keeps one parsed ini file for the process and looks up its entries under a lock.
 */
#include "AppConfig.h"

AppConfig& AppConfig::instance()
{
    static AppConfig* config = new AppConfig;
    return *config;
}

bool AppConfig::load(const std::string& path)
{
    // Parsed into a local first, so a failed load keeps the earlier values and path, and readers
    // do not wait for the file.
    comn::IniFile ini;
    if (!ini.load(path.c_str()))
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    m_ini = ini;
    m_path = path;
    return true;
}

std::string AppConfig::getPath() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_path;
}

bool AppConfig::getValue(const std::string& key, std::string& out) const
{
    std::string section = "App";
    std::string entry = key;
    // The first dot splits: "A.b.c" is entry "b.c" in section "A".
    const size_t dot = key.find('.');
    if (dot != std::string::npos) {
        section = key.substr(0, dot);
        entry = key.substr(dot + 1);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    return m_ini.getValue(section, entry.c_str(), out);
}

std::string AppConfig::getString(const std::string& key, const std::string& defaultValue) const
{
    std::string value;
    return getValue(key, value) ? value : defaultValue;
}
