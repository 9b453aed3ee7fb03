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

namespace {

// Steps 1 to 6 over staged, one StagedCopy a copy; the backups stay in staged, for the caller to
// drop or put back. keepEvery keeps a backup for a set of one too.
NativeError placeTogether(const std::vector<FileCopy>& copies, std::vector<StagedCopy>& staged,
                          bool keepEvery, std::size_t* failed) {
    // Step 1. The staged copies that end before they are put in place remove their new files and
    // backups.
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
    // Steps 2 and 3, for a set of more than one only; step 3 for a set of one whose backups are
    // kept as well.
    if (staged.size() > 1) {
        for (std::size_t i = 0; i < staged.size(); ++i) {
            if (NativeError error = staged[i].probe()) return failure(i, error);
        }
    }
    if (staged.size() > 1 || keepEvery) {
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

}  // namespace

NativeError copyFilesTogether(const std::vector<FileCopy>& copies, std::size_t* failed) {
    // The backups go with staged.
    std::vector<StagedCopy> staged(copies.size());
    return placeTogether(copies, staged, false, failed);
}

struct PlacedFiles::Copies {
    std::vector<StagedCopy> staged;
};

PlacedFiles::PlacedFiles() = default;

PlacedFiles::~PlacedFiles() {
    drop();
}

bool PlacedFiles::held() const {
    return copies != nullptr;
}

bool PlacedFiles::restorable() const {
    if (copies == nullptr) return false;
    for (const StagedCopy& copy : copies->staged) {
        if (!copy.replaced() || !copy.backedUp()) return false;
    }
    return true;
}

NativeError PlacedFiles::restore() {
    NativeError first = 0;
    if (copies != nullptr) {
        // As step 6, the last placed first.
        for (std::size_t i = copies->staged.size(); i-- > 0;) {
            StagedCopy& copy = copies->staged[i];
            if (!copy.replaced()) continue;
            if (NativeError error = copy.undo()) {
                if (first == 0) first = error;
            }
        }
    }
    drop();
    return first;
}

void PlacedFiles::drop() {
    delete copies;
    copies = nullptr;
}

NativeError copyFilesKeepingBackups(const std::vector<FileCopy>& copies, PlacedFiles& placed,
                                    std::size_t* failed) {
    placed.drop();
    auto held = new PlacedFiles::Copies;
    held->staged = std::vector<StagedCopy>(copies.size());
    if (NativeError error = placeTogether(copies, held->staged, true, failed)) {
        delete held;
        return error;
    }
    placed.copies = held;
    return 0;
}

}  // namespace platform
