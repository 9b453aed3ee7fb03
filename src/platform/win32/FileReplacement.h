#pragma once
// Only Win32 code. The Windows replacement unit: one copy of a set (copyFilesTogether, and so
// copyFile) on its way from its source to its target, in the steps that platform/
// CopyFilesTogether.cpp takes for every copy of the set. posix/FileReplacement.h declares the same
// unit for Linux. What a caller gets is said once in platform/FileReplacement.h.
//
// The new file beside a target, and a backup of it, are named as on every system
// (ReplacementName.h). A new file's writer holds it open from its creation until after the move;
// a backup is dead once the process named in its name has ended.
#include <string>

#include "platform/FileReplacement.h"
#include "platform/Result.h"
#include "platform/win32/Support.h"

namespace platform {

class StagedCopy {
  public:
    StagedCopy() = default;
    // A new file not moved into place, and a backup not put back, are removed.
    ~StagedCopy();
    StagedCopy(const StagedCopy&) = delete;
    StagedCopy& operator=(const StagedCopy&) = delete;

    // Opens the source and checks the target; then writes the new file beside the target, flushed
    // and held open, or, where the folder takes no new file, leaves the target to be written in
    // place by commit(). Nothing is in place yet; a failure leaves nothing beside the target.
    NativeError stage(const FileCopy& copy);
    // Whether commit() writes the target in place.
    bool inPlace() const { return writeInPlace; }
    // Whether commit() could replace the target now: it is opened as the move (or the write in
    // place) opens it, with every sharing, and let go, waiting for a holder as any call does. 0
    // for a target that is not there yet.
    NativeError probe();
    // Keeps the target as a backup beside it, a hard link or else a flushed copy; nothing to keep
    // for a target that is not there yet or that goes in place.
    NativeError keepBackup();
    // Moves the new file over the target, or writes the target in place.
    NativeError commit();
    // Whether commit() has moved the new file over the target, so that undo() can put the old one
    // back.
    bool replaced() const { return moved; }
    // Whether undo() can put the old target back: it was there, and its backup is kept.
    bool backedUp() const { return !backup.empty(); }
    // Makes the moves durable: each one already is (MOVEFILE_WRITE_THROUGH).
    void flushFolder() {}
    // Puts the backup back over the target, as the move put the new file there.
    NativeError undo();
    // Lets the backup go without removing it: it stays beside the target under its name, a dead
    // writer's once this process has ended (copyFilesTogether's step 6, a target not put back).
    void leaveBackup() { backup.clear(); }

  private:
    NativeError openSource(const char* sourcePath);
    NativeError moveIntoPlace();
    NativeError overwrite();
    NativeError copyBackup();
    NativeError moveOver(const std::string& from);

    Handle source;
    BY_HANDLE_FILE_INFORMATION sourceInformation{};
    std::string folder;  // the target's, with the closing separator
    std::string name;    // the target's
    std::string target;  // full path
    bool targetExists = false;
    DWORD targetAttributes = 0;
    Handle written;  // the new file beside the target
    std::string writtenPath;
    bool writeInPlace = false;
    std::string backup;  // full path; empty while there is none
    bool moved = false;
};

}  // namespace platform
