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

// Takes the lock of folder for this process until it ends. Runs of every user who may write the
// folder meet at its one lock, and a lock that no such user holds is never taken for another
// holder. The writers whom a system tells apart, and where the lock stops:
// - Windows: the system, the administrators, the folder's owner, and this process's own user
//   (whose runs change nothing where it may not write) count as writers. Runs of every session
//   and user meet at the lock, a service's and a user's alike. Where the machine-wide lock is
//   refused (a lock there that only someone else may hold, or no right to make one), the lock is
//   the session's, under the same rule, so that the runs of the session at least exclude each
//   other; where someone who is no writer holds that too, the lock fails (ERROR_INVALID_OWNER),
//   so that the run goes on without it. Writers who are neither the folder's owner nor
//   administrators (a group that may write it) are not told apart from anyone else, as no list of
//   who may write the folder is read; without the system's security functions the
//   lock is the session's alone, which any program of the session may hold; under Wine one folder
//   reached through two host mounts (a bind mount) has two locks. A lock abandoned by a holder
//   that died is taken as free, and the thread that holds the lock may take it again.
// - Linux: root, the folder's owner, and whom the folder's group or other bits let write (its
//   group by the user's groups in the user database; access control lists are not read) count as
//   writers. The lock lives on the file "update.lock" in the folder, which stays there after the
//   run (the lock is the system's, not the file's existence); a run makes it, with mode 0644, and
//   puts a file of its own in place of one that is not a writer's or that a reader holds. One who
//   may only read the folder can neither make nor replace that file: its lock fails, and it can
//   keep no run out. A folder at "update.lock", and a file system that cannot exchange two names
//   in one step, fail the lock. A second lock of a folder is refused within one process as well.
// How each system makes the lock: lockFolder in win32/FolderLock.cpp and linux/FolderLock.cpp.
// The lock is never inherited by the process's children.
// Returns 0 when this process now holds the lock, LOCK_HELD_ELSEWHERE when another one holds it,
// otherwise the native error number of the step that failed (the folder or the lock file cannot
// be opened, is of the wrong kind, or the system refuses the lock for another reason).
NativeError lockFolder(const char* folder);

// lockFolder's answer when another process holds the lock: WAIT_TIMEOUT, elsewhere EWOULDBLOCK.
extern const NativeError LOCK_HELD_ELSEWHERE;

}  // namespace platform
