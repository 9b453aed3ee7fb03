#pragma once
// Only Win32 code. What the Windows replacement unit (FileReplacement.cpp: copies written beside
// their targets, flushed and moved into place) shares with the rest of the back end: the one
// routine that waits while another process holds a file.
//
// A file that another process holds open without sharing cannot be opened, replaced or deleted:
// the call fails with a sharing violation, or with access denied (MoveFileExA's answer for a
// target held so, and the answer for a file whose deletion is pending). Right after the manager
// and its checker have ended, such holders are common and brief: a virus scanner reading the
// program that was just copied, the search indexer, the last moments of an ending process. So the
// calls that meet them (a copy's opening of its source, its move into place, a recursive delete)
// try again after the waits of one table: the first tries come soon, as most holds last a moment,
// and the waits add up to two seconds, which bounds what a file that stays held costs the run.
#include <functional>

namespace platform {

// Whether error is what a call gets while another process holds the file (see above).
bool inUse(unsigned long error);

// Runs attempt, which returns 0 or its failure, and runs it again after each wait of the table
// while heldYet(failure) says that the failure may be a holder's and may pass. Returns the result
// of the last try.
unsigned long retryWhileHeld(const std::function<unsigned long()>& attempt,
                             const std::function<bool(unsigned long)>& heldYet);

// The sum of the table's waits in milliseconds: what a file that stays held adds to one call at
// most, beyond the tries themselves.
unsigned long retryWaitTotal();

}  // namespace platform
