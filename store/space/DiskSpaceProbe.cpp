#include "DiskSpaceProbe.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace av {

namespace {

class StatvfsDiskSpaceProbe : public DiskSpaceProbe {
public:
    bool measure(const std::string& path, uint64_t& totalBytes, uint64_t& availableBytes) override
    {
        // A file in a directory's place, or one this process may not write into, holds no
        // records, however much room its disk has.
        struct stat info;
        if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            access(path.c_str(), W_OK | X_OK) != 0)
            return false;
        struct statvfs st;
        if (statvfs(path.c_str(), &st) != 0)
            return false;
        totalBytes = uint64_t(st.f_blocks) * st.f_frsize;
        availableBytes = uint64_t(st.f_bavail) * st.f_frsize;
        return true;
    }
};

}  // namespace

std::shared_ptr<DiskSpaceProbe> DiskSpaceProbe::system()
{
    static const std::shared_ptr<DiskSpaceProbe> probe = std::make_shared<StatvfsDiskSpaceProbe>();
    return probe;
}

}  // namespace av
