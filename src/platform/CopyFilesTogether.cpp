// Both systems: the steps of copyFilesTogether, numbered and said once at its declaration
// (platform/FileReplacement.h), over each back end's StagedCopy.
#include <cstddef>
#include <vector>

#include "platform/FileReplacement.h"
#ifdef _WIN32
#include "platform/win32/FileReplacement.h"
#else
#include "platform/posix/FileReplacement.h"
#endif

namespace platform {

NativeError copyFilesTogether(const std::vector<FileCopy>& copies, std::size_t* failed) {
    // Step 1. The staged copies that end before they are put in place remove their new files and
    // backups.
    std::vector<StagedCopy> staged(copies.size());
    auto failure = [&](std::size_t index, NativeError error) {
        // Step 6, the last renamed first.
        for (std::size_t i = staged.size(); i-- > 0;) {
            if (staged[i].replaced()) staged[i].undo();
        }
        if (failed != nullptr) *failed = index;
        return error;
    };

    for (std::size_t i = 0; i < copies.size(); ++i) {
        if (NativeError error = staged[i].stage(copies[i])) return failure(i, error);
    }
    // Steps 2 and 3, for a set of more than one only.
    if (staged.size() > 1) {
        for (std::size_t i = 0; i < staged.size(); ++i) {
            if (NativeError error = staged[i].probe()) return failure(i, error);
        }
        for (std::size_t i = 0; i < staged.size(); ++i) {
            if (NativeError error = staged[i].keepBackup()) return failure(i, error);
        }
    }
    // Steps 4 and 5.
    for (bool inPlace : {false, true}) {
        for (std::size_t i = 0; i < staged.size(); ++i) {
            if (staged[i].inPlace() != inPlace) continue;
            if (NativeError error = staged[i].commit()) return failure(i, error);
        }
        if (!inPlace) {
            for (StagedCopy& copy : staged) {
                if (copy.replaced()) copy.flushFolder();
            }
        }
    }
    return 0;
}

}  // namespace platform
