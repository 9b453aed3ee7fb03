#pragma once
// The Windows benchmarks' set-up files: written whole and flushed, so that a timed call does not
// pay for the write-back of the set-up.
#include <windows.h>

#include <string>

namespace bench {

// Writes bytes to path, replacing what is there, and flushes it. False when any step fails.
inline bool writeFile(const std::string& path, const std::string& bytes) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
              written == bytes.size();
    ok = FlushFileBuffers(file) && ok;
    CloseHandle(file);
    return ok;
}

}  // namespace bench
