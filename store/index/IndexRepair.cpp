/*
 * Brings the index back in line with the record files on disk. completeUnfinishedRows fills in
 * rows that have no stop time, and addMissingRows walks the record directory and inserts rows for
 * files the index does not know. Both gather facts with inspectFile, turn them into row values and
 * write through the DataStore, and both ask the busy callback first so that files in use are left
 * alone.
 */
#include "IndexRepair.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

extern "C" {
#include <libavformat/avformat.h>
}

#include "FfmpegUtil.h"
#include "FileUtil.h"
#include "Log.h"
#include "StoreText.h"

namespace av {
namespace indexrepair {

namespace {

// Unfinished rows read per query.
constexpr int kPage = 256;

// Compared exactly, dot and lower case included, so "a.TS" is not taken for a record file.
const char* const kRecordExtensions[] = {".raw", ".ts", ".mp4", ".ps", ".av"};

std::string extensionOf(const std::string& path)
{
    // A dot before the last slash belongs to a directory: "/rec.d/file" has no extension, while
    // "/rec/a.b.ts" gives ".ts".
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    return path.substr(dot);
}

size_t commonPrefix(const std::string& a, const std::string& b)
{
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n])
        ++n;
    return n;
}

// Media duration from the file's timestamps; -1 when FFmpeg cannot read the file or guesses
// the duration from its bit rate only.
int64_t mediaDuration_s(const std::string& path)
{
    // avformat_open_input frees the context itself when it fails, so the owning pointer takes over
    // only after success and closes the file on every later return.
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0)
        return -1;
    ffmpeg::AVFormatInputPtr input(raw);
    // Some containers, such as TS, store no duration; FFmpeg works it out here from the packets it
    // reads.
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return -1;
    if (input->duration == AV_NOPTS_VALUE || input->duration < 0 ||
        input->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
        return -1;
    // Whole seconds, the fraction dropped: 12900000 / 1000000 gives 12.
    return input->duration / AV_TIME_BASE;
}

}  // namespace

// True means the file exists and is a regular one, not that its media can be read; duration_s is
// -1 in that case and for an empty file. On false facts is unchanged.
bool inspectFile(const std::string& path, RecordFileFacts& facts)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    facts.size = static_cast<int64_t>(info.st_size);
    facts.modified_s = static_cast<int64_t>(info.st_mtime);
    facts.duration_s = info.st_size > 0 ? mediaDuration_s(path) : -1;
    return true;
}

void completeRow(StoreRecord& row, const RecordFileFacts& facts)
{
    // Keeps the row's start and derives the stop. With start 1000 and modified 1090, a media
    // duration of 60 gives stop 1060; an unknown one gives 90 and stop 1090. A file modified
    // before its start time gets duration 0.
    int64_t duration = facts.duration_s >= 0 ? facts.duration_s : facts.modified_s - row.startTime;
    duration = std::max<int64_t>(0, std::min<int64_t>(duration, INT32_MAX));
    row.duration = static_cast<int32_t>(duration);
    row.stopTime = row.startTime + duration;
    row.fileSize = facts.size;
}

StoreRecord rowForFile(const std::string& path, const std::string& device, const RecordFileFacts& facts)
{
    StoreRecord row;
    std::memset(&row, 0, sizeof(row));
    copyText(row.device, device);
    // Here the start is unknown, so it is counted back from the last modification: modified 5000
    // and duration 120 give start 4880. An unknown duration, -1, becomes 0, and start equals stop.
    const int64_t duration = std::max<int64_t>(0, std::min<int64_t>(facts.duration_s, INT32_MAX));
    row.stopTime = facts.modified_s;
    row.startTime = facts.modified_s - duration;
    row.duration = static_cast<int32_t>(duration);
    row.fileSize = facts.size;
    copyText(row.fileName, comn::getFileName(path));
    copyText(row.filePath, path);
    copyText(row.url, path);
    return row;
}

bool isRecordFile(const std::string& path)
{
    const std::string ext = extensionOf(path);
    for (const char* known : kRecordExtensions) {
        if (ext == known)
            return true;
    }
    return false;
}

std::string guessDevice(const std::string& path, const std::string& recordDir,
                        const std::map<std::string, std::string>& devicesByPath)
{
    const std::string dir = comn::getDirectory(path);
    const std::string name = comn::getFileName(path);
    size_t best = 0;
    std::string device;
    // The known file in the same directory with the longest common name start lends its device.
    // For "cam2_0900.ts", "cam1_0800.ts" shares 3 characters and "cam2_0800.ts" shares 6, so the
    // second wins. The test for an empty device admits a first candidate that shares nothing.
    for (const auto& known : devicesByPath) {
        if (comn::getDirectory(known.first) != dir)
            continue;
        const size_t shared = commonPrefix(comn::getFileName(known.first), name);
        if (shared > best || device.empty()) {
            best = shared;
            device = known.second;
        }
    }
    if (!device.empty())
        return device;
    // The closing slash keeps "/rec2/x" from passing as a folder below "/rec". A file directly in
    // the record directory gets no device from its folder.
    const std::string root = recordDir.empty() || recordDir.back() == '/' ? recordDir : recordDir + "/";
    if (!root.empty() && dir.size() > root.size() && dir.compare(0, root.size(), root) == 0)
        return comn::getFileName(dir);
    return std::string();
}

int completeUnfinishedRows(DataStore& store, const std::function<bool(const std::string&)>& busy)
{
    // All pages are read before any row is updated: a completed row leaves the query's selection,
    // which would shift the offsets and make the next page skip rows.
    std::vector<StoreRecord> unfinished;
    for (int offset = 0;;) {
        std::vector<StoreRecord> page(kPage);
        const int n = store.findUnfinishedRecords(offset, page.data(), kPage);
        if (n <= 0)
            break;
        unfinished.insert(unfinished.end(), page.begin(), page.begin() + n);
        offset += n;
    }
    int completed = 0;
    for (StoreRecord& row : unfinished) {
        RecordFileFacts facts;
        // The costly step, opening the file, comes last. A row whose file is gone or busy stays
        // unfinished.
        if (!row.filePath[0] || busy(row.filePath) || !inspectFile(row.filePath, facts))
            continue;
        completeRow(row, facts);
        // The row carries its database id, so exactly this row is updated, even if others share
        // its path.
        if (store.updateRecord(&row))
            ++completed;
    }
    return completed;
}

int addMissingRows(DataStore& store, const std::string& recordDir, const std::function<bool(const std::string&)>& busy)
{
    std::vector<std::string> files;
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(
        recordDir, std::filesystem::directory_options::skip_permission_denied, error);
    // The error-code forms do not throw. A directory that cannot be opened yields no files, and an
    // error on the way ends the walk but keeps the files found so far.
    for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const std::string path = it->path().string();
        if (it->is_regular_file(error) && isRecordFile(path))
            files.push_back(path);
    }
    if (files.empty())
        return 0;
    // Read after the walk, so a row inserted while it ran is seen and its file is not added twice.
    const std::map<std::string, std::string> known = store.recordDevicesByPath();
    int added = 0;
    for (const std::string& path : files) {
        RecordFileFacts facts;
        // Paths are matched as plain text, so recordDir must be spelled as it is in the stored
        // FILE_PATH values.
        if (known.count(path) != 0 || busy(path) || !inspectFile(path, facts))
            continue;
        StoreRecord row = rowForFile(path, guessDevice(path, recordDir, known), facts);
        if (store.insertRecord(&row))
            ++added;
    }
    return added;
}

}  // namespace indexrepair
}  // namespace av
