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
// a junction to the folder it leads to). Where the volume has no serial number (0), the name adds
// a hash of the folder's final path (GetFinalPathNameByHandleA, which resolves links): under Wine
// every folder on a host file system of which Wine knows no disk (a tmpfs, for one) has serial 0,
// and two such file systems number their files alike. What remains there: one folder reached
// through two host mounts (a bind mount) has two final paths, and so two locks. A mutex abandoned
// by a holder that died is taken as free, and the thread that holds the lock may take it again.
// Any process of the same session may create a mutex of that name (the name is no secret), so
// there the lock keeps out other runs, not that session's other programs; a process of another
// session, and another user's process, cannot.
// Elsewhere a write lock (fcntl F_OFD_SETLK, F_WRLCK) on the file "update.lock" in the folder,
// opened for writing with O_NOFOLLOW and O_NONBLOCK, created with mode 0600 when missing. Only a
// file that is the run's own is locked: a regular file with one link, owned by the process's user,
// that no one else may read or write. Only then can no reader hold a descriptor of it, so only a
// write lock on it means another process of ours (F_OFD_GETLK tells a reader's read lock from a
// write lock; a reader's flock does not touch the write lock at all). Anything else in its place
// (a file of another owner or of a wider mode, a link, a FIFO, a second name), and our own file
// while a read lock holds it, never means another holder: a new file of mode 0600 is made beside
// it, locked and renamed over it, so that no descriptor that a reader opened earlier refers to the
// lock file any more (a change of mode would leave those). Processes replace the file one at a
// time under an flock of the folder and look again under it, so a lock file that another has just
// put in place is never replaced; anyone who may read the folder can hold that flock, which delays
// the replacement a second at most and then fails it. A process that has taken its lock checks
// that the file is still the folder's. A folder at "update.lock" is left in place and fails the
// lock. The file stays in the folder after the run: the lock is the system's, not the file's
// existence. A second lock of a folder is refused within one process as well, as the lock belongs
// to the open file.
// The handle or descriptor stays open until the process ends and is never inherited by its
// children.
// Returns 0 when this process now holds the lock, LOCK_HELD_ELSEWHERE when another one holds it,
// otherwise the native error number of the step that failed (the folder or the lock file cannot
// be opened, is of the wrong kind, or the system refuses the lock for another reason).
NativeError lockFolder(const char* folder);

// lockFolder's answer when another process holds the lock: WAIT_TIMEOUT, elsewhere EWOULDBLOCK.
extern const NativeError LOCK_HELD_ELSEWHERE;

}  // namespace platform
