#pragma once

// Names and places a channel's record files: the file name and directory patterns expanded
// with the time and the channel's texts, the extension of the file format, unique paths, and
// the name of a record's side file.
//
// Pattern expansion: the time is formatted first (strftime, at most 1023 characters; an
// expansion that does not fit or that strftime refuses gives ""), every '/' of the result
// becomes '_', then "{c}" and "{d}" become the channel name, "{n}" the alias and, in file
// names only, each placeholder key (in key order) its value. Each replacement continues after
// the inserted text. Texts inserted into a path cannot leave the record directory: their '/'
// becomes '_' and a value that is "", "." or ".." becomes "_".
//
// Threading: RecordNaming is pure and may be used from any thread. ReservedPaths is locked and
// may be shared by every channel of a store.

#include <cstddef>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CriticalSection.h"

namespace av {

// Everything a file path depends on, apart from the time.
struct RecordNameParts {
    std::string name;                                  // channel name
    std::string alias;                                 // "{n}" and the per-device sub-directory
    std::string recordDir;                             // directory chosen for the file
    std::string dirPattern;                            // channel's; empty: none
    std::string fileNamePattern;                       // channel's; empty: storePattern
    std::string storePattern = "{c}_%Y%m%d_%H%M%S";    // store-wide file name pattern
    std::map<std::string, std::string> placeholders;   // key text "{x}" -> value
    int fileFormat = 0;                                // av::MediaFileFormat
    bool deviceSubDir = true;                          // per-device sub-directory setting
};

class RecordNaming {
public:
    // Longest path a record keeps (its file path field, as the old system's path limit).
    static constexpr size_t kMaxPathLength = 259;
    // Gives up looking for a free "_N" form after this many tries.
    static constexpr int kMaxUniqueTries = 10000;

    // ".raw", ".ts", ".mp4", ".ps" for formats 0 to 3, ".av" for any other.
    static std::string getFileExt(int fileFormat);

    // The text as it may enter a path: '/' -> '_'; "", "." and ".." -> "_".
    static std::string safeValue(const std::string& text);

    // strftime of the pattern with the local time, every '/' then replaced by '_'.
    static std::string expandTime(const std::string& pattern, const struct tm& localTime);

    // The dir pattern expanded ({c}, {d}, {n}).
    static std::string makeDirPath(const RecordNameParts& parts, const struct tm& localTime);
    // The file name pattern (the channel's, else the store-wide one) expanded, with the
    // extension of the file format appended unless the time expansion already holds a '.'.
    static std::string makeFileName(const RecordNameParts& parts, const struct tm& localTime);
    // recordDir / (dir path, or with the per-device setting the alias) / file name.
    static std::string makeFilePath(const RecordNameParts& parts, const struct tm& localTime);

    // The path with "_<n>" inserted before the extension of its file name (at the end when the
    // name has no '.').
    static std::string numberedPath(const std::string& path, int n);

    // The record's side file: the path with the extension of its file name replaced by ".json"
    // (".json" appended when the file name has none).
    static std::string sideFilePath(const std::string& filePath);
};

// Paths that channels are about to write or are writing, so that no two files share one.
class ReservedPaths {
public:
    // Reserves the first of path, path_1, path_2 ... (numberedPath) that neither exists on
    // disk nor is reserved. Result 0 (kOk) with out = the reserved path; 2 (kNotFound), nothing
    // reserved and out untouched, when that path is longer than kMaxPathLength or no free form
    // was found.
    int reserve(const std::string& path, std::string& out);
    // Ends a reservation (a finished file, or one that was never created).
    void release(const std::string& path);
    bool isReserved(const std::string& path) const;
    // Every reserved path.
    std::vector<std::string> list() const;

private:
    mutable comn::CriticalSection m_lock;
    std::set<std::string> m_paths;
};

}  // namespace av
