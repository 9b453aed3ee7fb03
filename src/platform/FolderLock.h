#pragma once
// A lock that belongs to a folder and is held by one process at a time until that process ends.
// The system releases it when its holder ends in any way, killed included, so nothing is left
// behind that could keep a later process out. The lock is keyed by the folder's identity, not by
// the text of a path, so every spelling of one folder (another case, a link, a short name, a
// substituted drive) leads to one lock; and only those who may write the folder can take it, so
// a user who may merely read the folder cannot keep its writers out. No type of the system shows
// here.
#include "platform/Result.h"

namespace platform {

// CreateMutexA(nullptr, FALSE, "Local\\...") and WaitForSingleObject(mutex, 0): a mutex in the
// session's namespace whose name is made from the folder's volume serial number and file index
// (GetFileInformationByHandle on the folder opened with FILE_FLAG_BACKUP_SEMANTICS, which follows
// a junction to the folder it leads to). A mutex abandoned by a holder that died is taken as
// free, and the thread that holds the lock may take it again. Any process of the same session
// may create a mutex of that name, so there the lock keeps out other runs, not that session's
// other programs.
// Elsewhere a write lock (fcntl F_OFD_SETLK, F_WRLCK) on the file "update.lock" in the folder,
// opened for writing with O_NOFOLLOW and O_NONBLOCK, created with mode 0600 when missing and
// taken only when it is a regular file with one link: a read lock or an flock, which block the
// write lock, need a descriptor that only the file's owner can open. The file stays in the
// folder after the run: the lock is the system's, not the file's existence. A second lock of a
// folder is refused within one process as well, as the lock belongs to the open file.
// The handle or descriptor stays open until the process ends and is never inherited by its
// children.
// Returns 0 when this process now holds the lock, LOCK_HELD_ELSEWHERE when another one holds it,
// otherwise the native error number of the step that failed (the folder or the lock file cannot
// be opened, is of the wrong kind, or the system refuses the lock for another reason).
NativeError lockFolder(const char* folder);

// lockFolder's answer when another process holds the lock: WAIT_TIMEOUT, elsewhere EWOULDBLOCK.
extern const NativeError LOCK_HELD_ELSEWHERE;

}  // namespace platform
