#pragma once
// A lock that belongs to a folder and is held by one process at a time until that process ends.
// The system releases it when its holder ends in any way, killed included, so nothing is left
// behind that could keep a later process out. No type of the system shows here.
#include "platform/Result.h"

namespace platform {

// CreateMutexA(nullptr, FALSE, "Local\\...") and WaitForSingleObject(mutex, 0): a mutex in the
// session's namespace whose name is made from folder's full path (GetFullPathNameA, without a
// trailing '\', case-folded with CharUpperBuffA and hashed to fit a name). A mutex abandoned by a
// holder that died is taken as free, and the thread that holds the lock may take it again.
// Another spelling of the same folder through a link, a substituted drive or a short name is
// another lock. Elsewhere flock(LOCK_EX | LOCK_NB) on a descriptor of the folder itself, which
// makes no lock file and follows the folder whatever path leads to it; there a second lock of a
// folder is refused within one process as well. The handle or descriptor stays open until the
// process ends and is never inherited by its children.
// Returns 0 when this process now holds the lock, otherwise the native error number:
// WAIT_TIMEOUT or ERROR_ACCESS_DENIED (elsewhere EWOULDBLOCK) when another process holds it.
NativeError lockFolder(const char* folder);

}  // namespace platform
