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

// CreateMutexA(attributes, FALSE, "Global\\...") and WaitForSingleObject(mutex, 0): a mutex in
// the machine's namespace, where the runs of every session and every user meet (a service's and a
// user's), whose name is made from the folder's volume serial number and file index
// (GetFileInformationByHandle on the folder opened with FILE_FLAG_BACKUP_SEMANTICS, which follows
// a junction to the folder it leads to). Where the volume has no serial number (0), the name adds
// a hash of the folder's final path (GetFinalPathNameByHandleA, which resolves links): under Wine
// every folder on a host file system of which Wine knows no disk (a tmpfs, for one) has serial 0,
// and two such file systems number their files alike. What remains there: one folder reached
// through two host mounts (a bind mount) has two final paths, and so two locks. A mutex abandoned
// by a holder that died is taken as free, and the thread that holds the lock may take it again.
// Anyone may make a mutex of any name, so a mutex counts only when its owner (GetSecurityInfo) is
// one who may write the folder: the system (S-1-5-18), the administrators (S-1-5-32-544), the
// folder's owner, or this process's own user, whose runs change nothing where it may not write.
// The mutex that a run makes may be opened by those alone (a protected DACL), so that no one else
// can take it once its maker has let it go. A mutex of another owner, one that we may not open
// (ERROR_ACCESS_DENIED: a writer's whom the DACL leaves out, or a mutex that its maker keeps from
// us), and a machine's namespace that refuses us, fall back to the same name in the session's
// namespace ("Local\\..."), under the same rule, so that the runs of the session at least exclude
// each other; a mutex of another owner there fails the lock (ERROR_INVALID_OWNER), so that the run
// goes on without it. Another object of that name gives ERROR_INVALID_HANDLE. What remains: writers
// who are neither the folder's owner nor administrators (a group that may write it) are not told
// apart from anyone else, as no list of who may write the folder is read; and without the security
// functions (ADVAPI32, loaded from the system folder when first needed) the lock is the session's
// mutex alone, which any program of the session may hold.
// Elsewhere a write lock (fcntl F_OFD_SETLK, F_WRLCK) on the file "update.lock" in the folder,
// opened with O_NOFOLLOW and O_NONBLOCK, for reading and writing where this user may, else for
// reading; created with mode 0644 when missing. Runs of every user who may write the folder meet
// at that one file: root, the folder's owner, and whom the folder's group or other bits let write
// (its group by the user's groups in the user database; access control lists are not read).
// Only a lock file that a run may hold is locked or seen as held: a regular file with one link,
// whose owner may write the folder, and which no one else may write (mode & 022 == 0). Only its
// owner and root can open it for writing, and a write lock needs such a descriptor, so a write
// lock on it is a run's (F_OFD_GETLK, through a descriptor for reading where this user may not
// write it, tells a run's write lock from a reader's read lock; a reader's flock does not touch
// the write lock at all). Its readers can hold only read locks, which are never a run's. Anything
// else in its place (a file of an owner who may not write the folder, or that others may write, a
// link, a FIFO, a second name), a lock file held by a reader's read lock, and another user's lock
// file that no run holds, is never taken for another holder: a new file of mode 0644 is made beside
// it, locked, and exchanged with it (renameat2 RENAME_EXCHANGE); the file that the exchange takes
// out must be the one found, else another process's file was taken out, the exchange is undone
// and the folder looked at again; the one found is then removed, so that no descriptor that a
// reader opened earlier refers to the lock file any more (a change of mode would leave those). A
// lock file that a run may hold is kept from runs by a read lock of ours while it goes, so that no
// run takes it meanwhile; one that we cannot read at all (mode 0600, as an earlier version made
// it) goes as it is. A file system without the exchange fails the lock. A process that has taken
// its lock checks that the file is still the folder's, and makes a lock file that it took as it
// was readable (0644), so that the folder's other writers see the lock. One who may only read the
// folder can neither make nor replace the lock file: its lock fails, and its read locks only make
// the next run put a new file in place; so it can keep no run out. A folder at "update.lock" is
// left in place and fails the lock. The file stays in the folder after the run: the lock is the
// system's, not the file's existence. A second lock of a folder is refused within one process as
// well, as the lock belongs to the open file.
// The handle or descriptor stays open until the process ends and is never inherited by its
// children.
// Returns 0 when this process now holds the lock, LOCK_HELD_ELSEWHERE when another one holds it,
// otherwise the native error number of the step that failed (the folder or the lock file cannot
// be opened, is of the wrong kind, or the system refuses the lock for another reason).
NativeError lockFolder(const char* folder);

// lockFolder's answer when another process holds the lock: WAIT_TIMEOUT, elsewhere EWOULDBLOCK.
extern const NativeError LOCK_HELD_ELSEWHERE;

}  // namespace platform
