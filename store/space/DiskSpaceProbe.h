#pragma once

// Measures the disk that holds a path. Tests hand in a fake, so every free-space rule runs
// without filling a disk.
//
// Threading: an implementation is called from any store thread at once.

#include <cstdint>
#include <memory>
#include <string>

namespace av {

class DiskSpaceProbe {
public:
    virtual ~DiskSpaceProbe() = default;

    // True, with the disk's size and the bytes this process may still use, when the path is a
    // directory this process can write into and its disk can be measured; false leaves both
    // untouched.
    virtual bool measure(const std::string& path, uint64_t& totalBytes, uint64_t& availableBytes) = 0;

    // The system's probe (statvfs); one shared instance.
    static std::shared_ptr<DiskSpaceProbe> system();
};

}  // namespace av
