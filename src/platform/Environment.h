#pragma once
// Where the process is: its current directory and the per-user application-data folder.

namespace platform {

// Writes the per-user application-data folder, without a trailing separator, into buffer, which
// holds 260 bytes (SHGetFolderPathA with CSIDL_APPDATA). On failure buffer holds an empty text
// and the result is false.
bool applicationDataFolder(char* buffer);

// GetCurrentDirectoryA: writes the current directory into buffer (size bytes). Returns its length
// without the terminator; when it does not fit, the size it needs including the terminator, with
// buffer left untouched; 0 on failure.
unsigned long currentDirectory(unsigned long size, char* buffer);

}  // namespace platform
