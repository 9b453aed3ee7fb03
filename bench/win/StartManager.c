/* The floor of the Windows whole run: a static program that does only what every run must, and
 * ends. Its arguments, in this order, each optional:
 *   close N   takes N process snapshots as the closing of a companion does in its one pass when
 *             the companion does not run (CreateToolhelp32Snapshot, every entry read with
 *             Process32First and Process32Next and its image name matched with strstr, the
 *             snapshot closed): a run closes two companions;
 *   empty F   deletes every file in the folder F (DeleteFileA of each name that FindFirstFileA and
 *             FindNextFileA list), as a run empties update of a delivery that it does not keep;
 *   log N     for each of N lines, looks the per-user application-data folder up as the log does
 *             (SHGetFolderPathA, from SHELL32 loaded from the system folder), opens
 *             Tavlo\Tavlo.log there, appends the line and closes it;
 * and then starts the manager (TavloManager.exe in the current folder, by its full path) without
 * waiting for it. */
#include <windows.h>
/* After windows.h, which it needs. */
#include <shlobj.h>
#include <stdlib.h>
#include <string.h>
#include <tlhelp32.h>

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

/* One pass of a closing: the number of processes whose image name holds name, or -1 when the
 * snapshot or its first entry could not be read. */
static int closeOnePass(const char* name) {
    PROCESSENTRY32 entry;
    int matched = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    entry.dwSize = sizeof entry;
    if (!Process32First(snapshot, &entry)) {
        CloseHandle(snapshot);
        return -1;
    }
    do {
        if (strstr(entry.szExeFile, name) != NULL) ++matched;
    } while (Process32Next(snapshot, &entry));
    CloseHandle(snapshot);
    return matched;
}

/* Deletes every file in folder; 0 when the folder could not be listed or a file not deleted. */
static int emptyFolder(const char* folder) {
    char path[MAX_PATH];
    WIN32_FIND_DATAA entry;
    HANDLE find;
    int deleted = 1;
    if (strlen(folder) + 3 > MAX_PATH) return 0;
    strcpy(path, folder);
    strcat(path, "\\*");
    find = FindFirstFileA(path, &entry);
    if (find == INVALID_HANDLE_VALUE) return 0;
    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (strlen(folder) + 1 + strlen(entry.cFileName) >= MAX_PATH) {
            deleted = 0;
            continue;
        }
        strcpy(path, folder);
        strcat(path, "\\");
        strcat(path, entry.cFileName);
        deleted = DeleteFileA(path) && deleted;
    } while (FindNextFileA(find, &entry));
    FindClose(find);
    return deleted;
}

int main(int argc, char** argv) {
    char path[MAX_PATH];
    char command[] = "TavloManager.exe";
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    DWORD length;
    int next = 1;
    if (argc > next + 1 && strcmp(argv[next], "close") == 0) {
        int passes = atoi(argv[next + 1]);
        for (int i = 0; i < passes; ++i) {
            if (closeOnePass(i % 2 == 0 ? "TavloChecker" : "TavloManager.exe") < 0) return 1;
        }
        next += 2;
    }
    if (argc > next + 1 && strcmp(argv[next], "empty") == 0) {
        if (!emptyFolder(argv[next + 1])) return 1;
        next += 2;
    }
    if (argc > next + 1 && strcmp(argv[next], "log") == 0) {
        HMODULE shell = LoadLibraryExA("shell32.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
        int lines = atoi(argv[next + 1]);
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
