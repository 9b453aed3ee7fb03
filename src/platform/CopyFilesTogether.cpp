// Both systems: the steps of copyFilesTogether, numbered and said once at its declaration
// (platform/FileReplacement.h), over each back end's StagedCopy.
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/FileReplacement.h"
#include "platform/Files.h"
#ifdef _WIN32
#include "platform/win32/FileReplacement.h"
#else
#include "platform/linux/FileReplacement.h"
#endif

namespace platform {

namespace {

// The pause that a test asks for through UPDATER_TEST_SET_PAUSE (see copyFilesTogether): the file
// that it names is made, and waited for until it is gone, for SET_PAUSE_MOST_MS at most. The wait
// only looks at the name and never opens the file: on Windows an open file cannot be deleted, and
// the test's removal would fail whenever it met one of the looks.
void pauseForTest() {
    const char* path = std::getenv("UPDATER_TEST_SET_PAUSE");
    if (path == nullptr || *path == '\0') return;
    std::FILE* mark = std::fopen(path, "wb");
    if (mark == nullptr) return;
    std::fclose(mark);
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(SET_PAUSE_MOST_MS);
    while (std::chrono::steady_clock::now() < end) {
        if (pathKind(path) == PathKind::Missing) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Steps 1 to 6 over staged, one StagedCopy a copy; the backups stay in staged, for the caller to
// drop or put back. keepEvery keeps a backup for a set of one too.
NativeError placeTogether(const std::vector<FileCopy>& copies, std::vector<StagedCopy>& staged,
                          bool keepEvery, std::size_t* failed,
                          std::vector<std::size_t>* notPutBack) {
    if (notPutBack != nullptr) notPutBack->clear();
    // Step 1. The staged copies that end before they are put in place remove their new files and
    // backups.
    auto failure = [&](std::size_t index, NativeError error) {
        // Step 6, the last renamed first. A target that cannot be put back keeps its backup
        // beside it, for the caller to finish the set with.
        for (std::size_t i = staged.size(); i-- > 0;) {
            if (!staged[i].replaced() || staged[i].undo() == 0) continue;
            staged[i].leaveBackup();
            if (notPutBack != nullptr) notPutBack->insert(notPutBack->begin(), i);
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
    bool paused = staged.size() < 2;
    for (bool inPlace : {false, true}) {
        for (std::size_t i = 0; i < staged.size(); ++i) {
            if (staged[i].inPlace() != inPlace) continue;
            if (NativeError error = staged[i].commit()) return failure(i, error);
            if (!paused && staged[i].replaced()) {
                paused = true;
                pauseForTest();
            }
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

// A set of one; what it gives is said in platform/Files.h.
NativeError copyFile(const char* source, const char* target) {
    // A null name names no file: the copy fails as the system's calls answer the empty name.
#ifdef _WIN32
    const NativeError NAMES_NO_FILE = ERROR_PATH_NOT_FOUND;
#else
    const NativeError NAMES_NO_FILE = ENOENT;
#endif
    if (source == nullptr || target == nullptr) return NAMES_NO_FILE;
    return copyFilesTogether({FileCopy{source, target}});
}

NativeError copyFilesTogether(const std::vector<FileCopy>& copies, std::size_t* failed,
                              std::vector<std::size_t>* notPutBack) {
    // The backups go with staged.
    std::vector<StagedCopy> staged(copies.size());
    return placeTogether(copies, staged, false, failed, notPutBack);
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
                // Kept beside the target, as step 6 keeps it, for the next run to put back.
                copy.leaveBackup();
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
                                    std::size_t* failed, std::vector<std::size_t>* notPutBack) {
    placed.drop();
    auto held = new PlacedFiles::Copies;
    held->staged = std::vector<StagedCopy>(copies.size());
    if (NativeError error = placeTogether(copies, held->staged, true, failed, notPutBack)) {
        delete held;
        return error;
    }
    placed.copies = held;
    return 0;
}

}  // namespace platform
