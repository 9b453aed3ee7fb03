#pragma once
// Starting, awaiting, listing and ending processes. A failing call returns the native error number
// (GetLastError() on Windows, errno elsewhere); 0 means success. No type of the system shows here:
// handles are numbers whose meaning belongs to the back end.
#include <cstddef>
#include <cstdint>

#include "platform/Result.h"

namespace platform {

// A process: a process HANDLE on Windows; elsewhere a pidfd, or none where pidfds are missing or
// not needed, beside the process id. canWait and canTerminate say what openProcess could have.
struct ProcessHandle {
    std::intptr_t value = 0;
    unsigned long id = 0;
    bool canWait = false;
    bool canTerminate = false;
};

// The first thread of a created process: a thread HANDLE on Windows, nothing elsewhere.
struct ThreadHandle {
    std::intptr_t value = 0;
};

struct CreatedProcess {
    ProcessHandle process;
    ThreadHandle thread;
};

// CreateProcessA(program, commandLine, nullptr, nullptr, FALSE, flags, nullptr, nullptr, ...):
// starts the command line. program is the full path of the command line's first word (up to the
// closing quote when it begins with one, else up to the first blank), ".exe" appended to a file
// name without extension; a name without a folder is a file of the current directory, and a
// relative folder is taken against it. Nothing is looked for elsewhere: not in the updater's own
// folder, the system folders or PATH, which the system searches when it is given no program. A
// program that is not there gives ERROR_FILE_NOT_FOUND. noWindow is CREATE_NO_WINDOW;
// hiddenStdHandles starts it with its window hidden and null standard handles
// (STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES, SW_HIDE, empty desktop). commandLine is the
// caller's writable text, as Windows may write into it. Elsewhere the command line is split by
// the Windows rules, the program is found the same way (the name as it is, then with ".exe"
// when it has no extension), a missing one gives ENOENT, and either flag gives the child
// /dev/null as its standard streams. A program that cannot be started is an error here, never a
// child that fails.
NativeError createProcess(char* commandLine, bool noWindow, bool hiddenStdHandles,
                          CreatedProcess& created);

// createProcess, with the critical-error mode SEM_FAILCRITICALERRORS added to this process's own
// for the call (SetErrorMode, put back as it was once CreateProcessA returns). The child inherits
// the mode for its whole life, as every child inherits the error mode of its parent: a library
// that its loader cannot find or initialise then ends it with the loader's status instead of a
// system message box that waits for a user (so too later failures that the mode covers: a
// library that the child loads itself fails back to it, a drive without a disk gives an error to
// its call); crash reports (SEM_NOGPFAULTERRORBOX) are left as they are, and the child may set a
// mode of its own. Under Wine, where the tests run it, such a child ends as on Windows with the
// loader's status (STATUS_DLL_NOT_FOUND for a missing library) and no box shows; Wine's loader
// names the library on its debug output. Elsewhere createProcess: no loader there asks a user
// anything.
NativeError createProcessQuietly(char* commandLine, bool noWindow, bool hiddenStdHandles,
                                 CreatedProcess& created);

// WaitForSingleObject(process, INFINITE), for a process from createProcess. Elsewhere the child
// is left to be collected by exitCode.
NativeError waitForExit(const ProcessHandle& process);

// WaitForSingleObject(process, milliseconds), for a process from createProcess: ended tells
// whether it ended within them. Elsewhere poll on a pidfd of the child, opened for the wait (the
// child is not collected before exitCode, so its id cannot pass to another process meanwhile);
// where the system has no pidfds, waitid(WNOHANG | WNOWAIT) looked at every few milliseconds.
// The child is left to be collected by exitCode.
NativeError waitForExitWithin(const ProcessHandle& process, unsigned long milliseconds,
                              bool& ended);

// Whether a process from createProcess that ended with code (exitCode) never ran a line of its
// own, its loader having given up on it: on Windows the loader's statuses, a library not found
// (STATUS_DLL_NOT_FOUND), a function or ordinal not found in one (STATUS_ENTRYPOINT_NOT_FOUND,
// STATUS_ORDINAL_NOT_FOUND), an image that is not one for this system (STATUS_INVALID_IMAGE_FORMAT,
// STATUS_INVALID_IMAGE_NOT_MZ, a bad signature's STATUS_INVALID_IMAGE_HASH), a library whose
// initialisation failed (STATUS_DLL_INIT_FAILED) and a side-by-side configuration that cannot be
// built (STATUS_SXS_CANT_GEN_ACTCTX). Elsewhere 127 and 126, which the dynamic loader and the
// interpreters give for a library or program not found and for one that cannot be run (an exec
// that fails outright fails createProcess instead). A program of ours may end with these codes
// too; the manager does not.
bool neverStarted(unsigned long code);

// GetExitCodeProcess, for a process from createProcess. A process still running gives 259 (as
// STILL_ACTIVE); elsewhere a child ended by a signal gives 128 plus the signal's number.
NativeError exitCode(const ProcessHandle& process, unsigned long& code);

// OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id):
// a handle that stays with the process it was opened on, whatever becomes of the id. Every call
// below that takes it reaches that process or none, so a caller that checks a process and then
// acts on it does both through one handle; while it is open, Windows gives the id to no other
// process. A process that refuses those rights (ERROR_ACCESS_DENIED) is opened with
// PROCESS_QUERY_LIMITED_INFORMATION alone: it can be checked and asked to close, but neither
// awaited nor terminated. Elsewhere a pidfd (pidfd_open), which stays with its process although
// the id passes to another once the process has ended and been collected; one that we may not
// signal (EPERM) cannot be terminated. A system without pidfds gives a handle of the id alone,
// which cannot be awaited, and whose signals go by the id.
NativeError openProcess(unsigned long id, ProcessHandle& process);

// TerminateProcess(process, exitCode). Elsewhere SIGKILL (pidfd_send_signal), which sets no exit
// code of our choice.
NativeError terminateProcess(const ProcessHandle& process, unsigned int exitCode);

// Whether the program of process lies in folder itself (not below it). The two are compared by
// file identity, not by the text of their paths, so that every spelling of one folder (a link,
// other letter case, a short name, another drive letter or mount of the volume) gives the same
// answer. On Windows the folder of the process's program must be folder. Elsewhere the file that
// the process runs, as it reaches it in its own mount namespace, must be the file of that name in
// folder, and the folder of its path must be folder (so that a hard link elsewhere, started from
// there, is not the folder's); a program replaced or removed while it runs is told by the text of
// its path alone, and only when the process sees the caller's mounts: a process of a mount
// namespace of its own, which may show any folder at folder's path, is then never the folder's.
// What was read is the program of the handle's process, not that of a process that took the id
// over in between (ESRCH when it has ended). A program that Wine runs is Wine's loader there. An
// error when the process or either folder cannot be read (a process that we may not read, one that
// has ended); inside is then false. How: programLiesIn in each back end's Processes.cpp.
NativeError programLiesIn(const ProcessHandle& process, const char* folder, bool& inside);

// Asks the process to close, as a user closing its windows would: PostMessageA(window, WM_CLOSE,
// 0, 0) to every top-level window, visible or hidden, that the process owns (EnumWindows,
// GetWindowThreadProcessId against the id of the handle, which no other process can have while it
// is open; user32.dll is loaded from the system folder on first use). A process without such a
// window cannot be asked: ERROR_NOT_FOUND. Elsewhere SIGTERM (pidfd_send_signal). Success says
// only that the request went, not that the process ends.
NativeError askToClose(const ProcessHandle& process);

// Waits until every one of count processes has ended, or for milliseconds at most:
// WaitForMultipleObjects(..., TRUE, ...), MAXIMUM_WAIT_OBJECTS handles at a time. Elsewhere poll
// on their pidfds. allEnded tells which of the two it was. Every handle must be one that
// canWait; 0 milliseconds only looks.
NativeError waitForExits(const ProcessHandle* processes, std::size_t count,
                         unsigned long milliseconds, bool& allEnded);

// CloseHandle. Closing a handle that holds nothing does nothing.
void closeProcess(ProcessHandle& process);
void closeThread(ThreadHandle& thread);

// One entry of the process list: the process id and the file name of its program image.
struct ProcessEntry {
    static const int NAME_SIZE = 260;
    unsigned long id = 0;
    char exeFile[NAME_SIZE] = {};
};

// A walk over the running processes: a Toolhelp snapshot (CreateToolhelp32Snapshot with
// TH32CS_SNAPPROCESS, Process32First, Process32Next). Elsewhere a pass over /proc, where the
// image name is the file name of the program (of argv[0] for programs run by Wine) and
// processes that have ended but are not yet collected (zombies) do not show.
class ProcessList {
  public:
    ProcessList() = default;
    ~ProcessList();
    ProcessList(const ProcessList&) = delete;
    ProcessList& operator=(const ProcessList&) = delete;

    NativeError open();
    // The first entry, then one more with each call of next; an error when there is none.
    NativeError first(ProcessEntry& entry);
    NativeError next(ProcessEntry& entry);
    void close();

  private:
    void* state = nullptr;
};

// Sleep.
void sleepMilliseconds(unsigned long milliseconds);

// Ends the process with code at once, as ExitProcess does: no destructor or exit handler runs.
// What stdio still holds goes out first.
[[noreturn]] void exitProcess(unsigned int code);

}  // namespace platform
