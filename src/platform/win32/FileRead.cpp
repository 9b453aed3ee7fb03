// Only Win32 code.
#include "platform/FileRead.h"

#include <windows.h>

#include "platform/win32/Support.h"

namespace platform {

namespace {
HANDLE handleOf(ReadHandle file) {
    return reinterpret_cast<HANDLE>(file);
}
}  // namespace

ProgramFormat programFormat() {
    return ProgramFormat::Pe;
}

NativeError openFileForReading(const char* path, ReadHandle* file, std::uint64_t* size) {
    // The sharing of the copy's own open of a source: a writer that still holds the file keeps
    // it from both.
    Handle opened(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!opened.valid()) return GetLastError();
    LARGE_INTEGER length;
    if (!GetFileSizeEx(opened.get(), &length)) return GetLastError();
    *size = static_cast<std::uint64_t>(length.QuadPart);
    *file = reinterpret_cast<ReadHandle>(opened.release());
    return 0;
}

NativeError readFileAt(ReadHandle file, std::uint64_t offset, unsigned char* buffer,
                       std::uint32_t length, std::uint32_t* read) {
    std::uint32_t done = 0;
    while (done < length) {
        OVERLAPPED at = {};
        std::uint64_t position = offset + done;
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD count = 0;
        if (!ReadFile(handleOf(file), buffer + done, length - done, &count, &at)) {
            DWORD error = GetLastError();
            *read = done;
            return error == ERROR_HANDLE_EOF ? 0 : error;
        }
        if (count == 0) break;
        done += count;
    }
    *read = done;
    return 0;
}

NativeError closeReadFile(ReadHandle file) {
    return Handle(handleOf(file)).close();
}

}  // namespace platform
