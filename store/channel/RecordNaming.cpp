/*
 * Turns a channel's patterns and texts into a file path and keeps paths unique between files.
 * makeFilePath expands the file name and the directory pattern in the same order, time first and
 * channel texts after it, so a '%' in a channel name is never read as a time code. reserve then
 * takes such a path, or a numbered form of it, and the path it hands back stays blocked until
 * release. The naming functions keep no state; the reservations are one set behind a lock.
 */
#include "RecordNaming.h"

#include <algorithm>

#include "FileUtil.h"
#include "ResultCodes.h"

namespace av {

namespace {

// strftime's buffer; an expansion that does not fit gives "".
constexpr size_t kExpansionBufferSize = 1024;

// Replaces every occurrence of key, continuing after each inserted value.
void replaceAll(std::string& text, const std::string& key, const std::string& value)
{
    // An empty key is found at every position, so the loop below would not end.
    if (key.empty())
        return;
    for (size_t pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + value.size()))
        text.replace(pos, key.size(), value);
}

// The order of the calls shows in the result: a channel name holding "{n}" gets the alias inserted
// by the last call, while an alias holding "{c}" stays as it is.
void insertNames(std::string& text, const RecordNameParts& parts)
{
    const std::string name = RecordNaming::safeValue(parts.name);
    replaceAll(text, "{c}", name);
    replaceAll(text, "{d}", name);
    replaceAll(text, "{n}", RecordNaming::safeValue(parts.alias));
}

// Position of the '.' that starts the extension of the path's file name, or npos.
size_t extensionDot(const std::string& path)
{
    // A '.' in a directory does not count: in "/rec/v1.2/cam" the last '.' lies before the name,
    // so the answer is npos.
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    return dot != std::string::npos && dot >= nameStart ? dot : std::string::npos;
}

}  // namespace

std::string RecordNaming::getFileExt(int fileFormat)
{
    switch (fileFormat) {
    case 0: return ".raw";
    case 1: return ".ts";
    case 2: return ".mp4";
    case 3: return ".ps";
    default: return ".av";
    }
}

std::string RecordNaming::safeValue(const std::string& text)
{
    if (text.empty() || text == "." || text == "..")
        return "_";
    std::string safe = text;
    std::replace(safe.begin(), safe.end(), '/', '_');
    return safe;
}

std::string RecordNaming::expandTime(const std::string& pattern, const struct tm& localTime)
{
    if (pattern.empty())
        return std::string();
    char buffer[kExpansionBufferSize];
    // strftime returns 0 when the text does not fit and leaves the buffer undefined, so the string
    // is built from the returned length.
    const size_t length = std::strftime(buffer, sizeof(buffer), pattern.c_str(), &localTime);
    std::string text(buffer, length);
    // Slashes written in the pattern are replaced too, so "%H/%M" at 09:05 gives the single level
    // "09_05".
    std::replace(text.begin(), text.end(), '/', '_');
    return text;
}

std::string RecordNaming::makeDirPath(const RecordNameParts& parts, const struct tm& localTime)
{
    std::string text = expandTime(parts.dirPattern, localTime);
    insertNames(text, parts);
    return text;
}

// With the pattern "{c}_%H%M%S", channel "a.b" and format 2 at 09:05:07, the time step gives
// "{c}_090507", which holds no '.', so the name becomes "a.b_090507.mp4".
std::string RecordNaming::makeFileName(const RecordNameParts& parts, const struct tm& localTime)
{
    const std::string& pattern = parts.fileNamePattern.empty() ? parts.storePattern : parts.fileNamePattern;
    std::string text = expandTime(pattern, localTime);
    // Only the pattern itself decides whether it carries an extension: a dotted channel name
    // such as an IP address does not.
    const bool hasExtension = text.find('.') != std::string::npos;
    insertNames(text, parts);
    for (const auto& entry : parts.placeholders)
        replaceAll(text, entry.first, safeValue(entry.second));
    if (!hasExtension)
        text += getFileExt(parts.fileFormat);
    return text;
}

std::string RecordNaming::makeFilePath(const RecordNameParts& parts, const struct tm& localTime)
{
    const std::string name = makeFileName(parts, localTime);
    std::string dir = parts.recordDir;
    // A directory pattern wins over the per-device sub-directory; with neither, the file lies
    // directly in recordDir.
    if (!parts.dirPattern.empty())
        dir = comn::joinPath(dir, makeDirPath(parts, localTime));
    else if (parts.deviceSubDir)
        dir = comn::joinPath(dir, safeValue(parts.alias));
    return comn::joinPath(dir, name);
}

std::string RecordNaming::numberedPath(const std::string& path, int n)
{
    const std::string suffix = "_" + std::to_string(n);
    const size_t dot = extensionDot(path);
    if (dot == std::string::npos)
        return path + suffix;
    return path.substr(0, dot) + suffix + path.substr(dot);
}

std::string RecordNaming::sideFilePath(const std::string& filePath)
{
    const size_t dot = extensionDot(filePath);
    return (dot == std::string::npos ? filePath : filePath.substr(0, dot)) + ".json";
}

int ReservedPaths::reserve(const std::string& path, std::string& out)
{
    // Held across the disk check and the insert, so two channels cannot both find the same path
    // free.
    comn::AutoLock lock(m_lock);
    for (int n = 0; n <= RecordNaming::kMaxUniqueTries; ++n) {
        const std::string candidate = n == 0 ? path : RecordNaming::numberedPath(path, n);
        // Numbering only lengthens a path, so once one form is too long there is no point in
        // trying the next.
        if (candidate.empty() || candidate.size() > RecordNaming::kMaxPathLength)
            return result::kNotFound;
        // Both checks are needed: a reserved file may not exist on disk yet.
        if (m_paths.count(candidate) != 0 || comn::fileExists(candidate))
            continue;
        m_paths.insert(candidate);
        out = candidate;
        return result::kOk;
    }
    return result::kNotFound;
}

void ReservedPaths::release(const std::string& path)
{
    comn::AutoLock lock(m_lock);
    m_paths.erase(path);
}

bool ReservedPaths::isReserved(const std::string& path) const
{
    comn::AutoLock lock(m_lock);
    return m_paths.count(path) != 0;
}

std::vector<std::string> ReservedPaths::list() const
{
    comn::AutoLock lock(m_lock);
    return std::vector<std::string>(m_paths.begin(), m_paths.end());
}

}  // namespace av
