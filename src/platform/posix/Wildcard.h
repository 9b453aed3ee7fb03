#pragma once
// Only Linux code (with glibc): the wildcards of Windows file names, for the last component of
// a path.

namespace platform {

// True when name holds '*' or '?'.
bool hasWildcard(const char* name);

// True when name matches pattern: '*' stands for any run of characters, '?' for exactly one, and
// everything else for itself, case included (the file system here tells case apart). "*.*" is
// "*", as on Windows, where it names every file, those without a dot too.
bool matchesWildcard(const char* pattern, const char* name);

}  // namespace platform
