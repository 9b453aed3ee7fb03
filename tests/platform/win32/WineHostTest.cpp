// Only Win32 code. No tests here: the Windows build's answer to whether it runs under Wine,
// for the tests that know where Wine and Windows differ.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

bool runningUnderWine() {
    static const bool wine = [] {
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}
