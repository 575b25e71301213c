#include "DiskSpaceProbe.h"

#include <sys/statvfs.h>

namespace av {

namespace {

class StatvfsDiskSpaceProbe : public DiskSpaceProbe {
public:
    bool measure(const std::string& path, uint64_t& totalBytes, uint64_t& availableBytes) override
    {
        struct statvfs st;
        if (path.empty() || statvfs(path.c_str(), &st) != 0)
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
