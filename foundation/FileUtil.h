#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

// File and path helpers. Paths are narrow strings; the separator is "/" and only "/" separates
// (a backslash is an ordinary character). The functions keep no state and may be called from
// any thread; relative paths depend on the process-wide current directory. Nothing throws:
// failures give an empty text or false.
namespace comn {

// Paths at least this long are refused where the system would refuse them anyway.
constexpr size_t kMaxPath = 4096;

// The absolute, lexically normalised form of the path; empty for an empty path, on failure or
// when the result would be kMaxPath characters or more.
std::string getFullPath(const char* path);
std::string getFullPath(const std::string& path);
// Replaces the path with its absolute form; false (path unchanged) on failure.
bool makeFullPath(std::string& path);

// The text after the last "/"; empty when the path is empty or holds no "/".
std::string getFileName(const char* path);
std::string getFileName(const std::string& path);

// The text before the last "/" (empty when that "/" is the first character); the whole path when
// it holds no "/".
std::string getDirectory(const char* path);
std::string getDirectory(const std::string& path);

// The directory, a "/" unless the directory is empty or already ends with one, then the name.
std::string joinPath(const std::string& dir, const std::string& name);
std::string joinPath(const std::string& dir, const char* name);
std::string joinPath(const char* dir, const char* name);

// The directory of the running program (from /proc/self/exe); empty when the system fails.
std::string getModuleDirectory();

// The process's current directory; empty on failure.
std::string getCurrentDirectory();

// For each directory in order, the absolute form of joinPath(directory, name); the first that
// exists is the result. When none exists, the name as given.
std::string findFirstExisting(const std::string* dirs, size_t count, const std::string& name);

// A file or directory exists at the path.
bool fileExists(const char* path);
bool fileExists(const std::string& path);

// Creates every missing directory of the path, from the root: for each "/" the text before it,
// then the whole path unless it ends with "/". False at the first directory that cannot be
// created (nothing further is tried) and for a path of kMaxPath characters or more; true when
// all exist afterwards.
bool makeDirectories(const char* path);
bool makeDirectories(const std::string& path);

// Deletes the file (not a directory).
bool deleteFile(const char* path);
bool deleteFile(const std::string& path);

// False for an empty name, a name that begins with "." or "~" and a name containing "..".
bool isSafeName(const std::string& name);

// Owner of a C stdio stream: closes it when it goes. A caller that must know whether the
// close flushed everything closes it itself with fclose(file.release()).
struct FileCloser {
    void operator()(std::FILE* file) const {
        if (file) std::fclose(file);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace comn
