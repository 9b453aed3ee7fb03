/* The floor of the Windows whole run: a static program that does only what every run must, start
 * the manager (TavloManager.exe in the current folder, by its full path) without waiting for it,
 * and end. Given the arguments "log N", it first does what a run that writes N lines does besides
 * where the settings switch logging on: for each line, looks the per-user application-data folder
 * up as the log does (SHGetFolderPathA, from SHELL32 loaded from the system folder), opens
 * Tavlo\Tavlo.log there, appends the line and closes it. */
#include <windows.h>
/* After windows.h, which it needs. */
#include <shlobj.h>
#include <stdlib.h>
#include <string.h>

typedef HRESULT(WINAPI* FolderPath)(HWND, int, HANDLE, DWORD, LPSTR);

static int logOneLine(HMODULE shell) {
    static const char line[] = "[00:00:00][update][DEBUG]: Proces update: konczy prace\r\n";
    const char* name = "\\Tavlo\\Tavlo.log";
    char path[MAX_PATH];
    FolderPath folderPath =
        shell ? (FolderPath)(void (*)(void))GetProcAddress(shell, "SHGetFolderPathA") : NULL;
    HANDLE log;
    DWORD written = 0;
    if (folderPath == NULL || FAILED(folderPath(NULL, CSIDL_APPDATA, NULL, 0, path)) ||
        strlen(path) + strlen(name) >= MAX_PATH) {
        return 0;
    }
    strcat(path, name);
    log = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, NULL);
    if (log == INVALID_HANDLE_VALUE) return 0;
    WriteFile(log, line, sizeof line - 1, &written, NULL);
    CloseHandle(log);
    return written == sizeof line - 1;
}

int main(int argc, char** argv) {
    char path[MAX_PATH];
    char command[] = "TavloManager.exe";
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    DWORD length;
    if (argc > 2 && strcmp(argv[1], "log") == 0) {
        HMODULE shell = LoadLibraryExA("shell32.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
        int lines = atoi(argv[2]);
        for (int i = 0; i < lines; ++i) {
            if (!logOneLine(shell)) return 1;
        }
    }
    length = GetFullPathNameA(command, MAX_PATH, path, NULL);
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
