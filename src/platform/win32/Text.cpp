// Only Win32 code. wchar_t holds UTF-16 here.
#include "platform/Text.h"

#include <windows.h>

namespace platform {

ConvertedCount utf8ToWide(const char* src, wchar_t* dst, int dstCount) {
    int written = MultiByteToWideChar(CP_UTF8, 0, src, -1, dst, dstCount);
    if (written == 0 && dstCount > 0) dst[0] = L'\0';
    return written;
}

ConvertedCount wideToUtf8(const wchar_t* src, char* dst, int dstSize) {
    int written = WideCharToMultiByte(CP_UTF8, 0, src, -1, dst, dstSize, nullptr, nullptr);
    if (written == 0 && dstSize > 0) dst[0] = '\0';
    return written;
}

ConvertedCount ansiToWide(const char* src, wchar_t* dst, int dstCount) {
    int written = MultiByteToWideChar(CP_ACP, 0, src, -1, dst, dstCount);
    if (written == 0 && dstCount > 0) dst[0] = L'\0';
    return written;
}

}  // namespace platform
