// Only Win32 code.
#include "platform/FileWrite.h"

#include <windows.h>

#include "platform/win32/Support.h"

namespace platform {

namespace {
HANDLE handleOf(WriteHandle file) {
    return reinterpret_cast<HANDLE>(file);
}
}  // namespace

NativeError createFileForWriting(const char* path, WriteHandle* file) {
    HANDLE handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    *file = reinterpret_cast<WriteHandle>(handle);
    return 0;
}

NativeError writeToFile(WriteHandle file, const unsigned char* buffer, std::uint32_t length,
                        std::uint32_t* written) {
    // One synchronous call: the caller judges the count, not this result.
    DWORD count = 0;
    BOOL ok = WriteFile(handleOf(file), buffer, length, &count, nullptr);
    *written = count;
    return ok ? 0 : GetLastError();
}

NativeError closeWrittenFile(WriteHandle file) {
    return Handle(handleOf(file)).close();
}

}  // namespace platform
