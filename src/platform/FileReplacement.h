#pragma once
// Replacing whole files: copies that go in together.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace platform {

// One file of a set that goes in together: source is copied over target (paths in the system's
// own form).
struct FileCopy {
    std::string source;
    std::string target;
};

// Copies every source over its target, as copyFile does each, so that the set goes in together:
// every new file is written and flushed beside its target first, and only when all are written
// are they put in place, in the order given. A failure while writing removes the new files
// written so far and leaves every target as it was. Returns 0, or the native error of the first
// failure, and stores the index of the copy that failed in failed when it is given. A target that
// Windows writes in place (see copyFile) is written last, after every other is in place.
NativeError copyFilesTogether(const std::vector<FileCopy>& copies, std::size_t* failed = nullptr);

}  // namespace platform
