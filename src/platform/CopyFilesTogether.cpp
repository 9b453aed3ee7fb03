// Both systems: a set of copies goes in together (platform/FileReplacement.h says what a caller
// gets), in steps that each back end's StagedCopy takes for one copy.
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
    // Every new file is written beside its target before any target is touched. The staged
    // copies that end before they are put in place remove their new files and backups.
    std::vector<StagedCopy> staged(copies.size());
    auto failure = [&](std::size_t index, NativeError error) {
        // Every target already renamed over gets its old file back from its backup, the last
        // first, so that the targets hold the old set again.
        for (std::size_t i = staged.size(); i-- > 0;) {
            if (staged[i].replaced()) staged[i].undo();
        }
        if (failed != nullptr) *failed = index;
        return error;
    };

    for (std::size_t i = 0; i < copies.size(); ++i) {
        if (NativeError error = staged[i].stage(copies[i])) return failure(i, error);
    }
    // Only a set of more than one can end as a mix: a single rename that fails leaves its
    // target, and costs no check and no backup. In a larger set, a target that cannot be replaced
    // now is found before anything changes, where the system can tell it (the common failure on
    // Windows: a reader that holds a program); then every target is kept beside itself.
    if (staged.size() > 1) {
        for (std::size_t i = 0; i < staged.size(); ++i) {
            if (NativeError error = staged[i].probe()) return failure(i, error);
        }
        for (std::size_t i = 0; i < staged.size(); ++i) {
            if (NativeError error = staged[i].keepBackup()) return failure(i, error);
        }
    }
    // The renames, in the order given; then the folders are flushed, each rename made durable;
    // then the targets written in place, as a failure during such a write can leave a mix and so
    // comes last.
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
