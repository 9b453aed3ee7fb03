/* The floor of the Windows whole run: a static program that does only what every run must, start
 * the manager (TavloManager.exe in the current folder, by its full path) without waiting for it,
 * and end. */
#include <windows.h>

int main(void) {
    char path[MAX_PATH];
    char command[] = "TavloManager.exe";
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    DWORD length = GetFullPathNameA(command, MAX_PATH, path, NULL);
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    if (length == 0 || length >= MAX_PATH ||
        !CreateProcessA(path, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
        return 1;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}
