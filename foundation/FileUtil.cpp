/*
 * Builds, takes apart and checks path texts, and creates or deletes what they name. Pure text work
 * (splitting and joining) stays apart from the calls that ask the system, and the C string
 * overloads turn null into an empty text or false before they reach the string versions. The
 * search and the directory creation build on the small existence tests at the top.
 */
#include "FileUtil.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

namespace comn {

namespace {

bool isDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Accepts anything that already exists, even a plain file; makeDirectories relies on a later step
// to notice that. The process's umask still narrows the mode 0777.
bool makeOne(const std::string& dir) {
    if (exists(dir)) {
        return true;
    }
    // Another thread or process may create it between the test and the call.
    return mkdir(dir.c_str(), 0777) == 0 || (errno == EEXIST && isDirectory(dir));
}

}  // namespace

std::string getFullPath(const std::string& path) {
    if (path.empty()) {
        return std::string();
    }
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(path, ec);
    if (ec) {
        return std::string();
    }
    // Normalising works on the text alone: "/a/b/../c" becomes "/a/c" without a look at the disk,
    // so the path need not exist and symbolic links are not resolved.
    std::string text = full.lexically_normal().string();
    return text.size() < kMaxPath ? text : std::string();
}

std::string getFullPath(const char* path) { return getFullPath(std::string(path ? path : "")); }

bool makeFullPath(std::string& path) {
    std::string full = getFullPath(path);
    if (full.empty()) {
        return false;
    }
    path.swap(full);
    return true;
}

std::string getFileName(const std::string& path) {
    size_t pos = path.rfind('/');
    return pos == std::string::npos ? std::string() : path.substr(pos + 1);
}

std::string getFileName(const char* path) { return getFileName(std::string(path ? path : "")); }

std::string getDirectory(const std::string& path) {
    size_t pos = path.rfind('/');
    return pos == std::string::npos ? path : path.substr(0, pos);
}

std::string getDirectory(const char* path) { return getDirectory(std::string(path ? path : "")); }

std::string joinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) {
        return name;
    }
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string joinPath(const std::string& dir, const char* name) { return joinPath(dir, std::string(name ? name : "")); }

std::string joinPath(const char* dir, const char* name) {
    return joinPath(std::string(dir ? dir : ""), std::string(name ? name : ""));
}

std::string getModuleDirectory() {
    std::vector<char> buffer(kMaxPath);
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink neither ends the text with a zero nor reports a cut, so a result that fills the
    // buffer counts as too long, and the string is built from the length n.
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) {
        return std::string();
    }
    std::string path(buffer.data(), static_cast<size_t>(n));
    size_t pos = path.rfind('/');
    return pos == std::string::npos ? path : path.substr(0, pos);
}

std::string getCurrentDirectory() {
    std::vector<char> buffer(kMaxPath);
    return getcwd(buffer.data(), buffer.size()) ? std::string(buffer.data()) : std::string();
}

std::string findFirstExisting(const std::string* dirs, size_t count, const std::string& name) {
    // A null dirs skips the loop and gives the name back. An empty directory text joins to the
    // bare name, which getFullPath then resolves against the current directory.
    for (size_t i = 0; dirs && i < count; ++i) {
        std::string full = getFullPath(joinPath(dirs[i], name));
        if (!full.empty() && exists(full)) {
            return full;
        }
    }
    return name;
}

bool fileExists(const std::string& path) { return !path.empty() && exists(path); }

bool fileExists(const char* path) { return path && fileExists(std::string(path)); }

bool makeDirectories(const std::string& path) {
    if (path.empty() || path.size() >= kMaxPath) {
        return false;
    }
    // Parents must exist before their children, hence the walk from the left. For "/a//b" the
    // slash at 0 is skipped, the one at 2 creates "/a", the one at 3 is skipped because a slash
    // precedes it, and the whole path is created after the loop.
    for (size_t pos = path.find('/'); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        // The text before a leading "/" (or between two "/") is empty: nothing to create.
        if (pos > 0 && path[pos - 1] != '/' && !makeOne(path.substr(0, pos))) {
            return false;
        }
    }
    if (path.back() != '/' && !makeOne(path)) {
        return false;
    }
    // Needed because makeOne is content with an existing plain file: if the last part is one, this
    // test turns the answer into false.
    return isDirectory(path);
}

bool makeDirectories(const char* path) { return path && makeDirectories(std::string(path)); }

bool deleteFile(const std::string& path) { return !path.empty() && unlink(path.c_str()) == 0; }

bool deleteFile(const char* path) { return path && deleteFile(std::string(path)); }

bool isSafeName(const std::string& name) {
    if (name.empty() || name[0] == '.' || name[0] == '~') {
        return false;
    }
    return name.find("..") == std::string::npos;
}

}  // namespace comn
