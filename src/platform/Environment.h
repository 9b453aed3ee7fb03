#pragma once
// Where the process is: its current directory and the per-user application-data folder.

namespace platform {

// Writes the per-user application-data folder, without a trailing separator, into buffer, which
// holds 260 bytes: on Windows the user's roaming application-data folder (%APPDATA%), on Linux
// $XDG_CONFIG_HOME when it is set and absolute, else ~/.config. On failure (no such folder, or
// one that does not fit) buffer holds an empty text and the result is false.
bool applicationDataFolder(char* buffer);

// Writes the current directory into buffer (size bytes), as GetCurrentDirectoryA does. Returns its
// length without the terminator; when it does not fit, the size it needs including the
// terminator, with buffer left untouched; 0 on failure.
unsigned long currentDirectory(unsigned long size, char* buffer);

}  // namespace platform
