// Only Linux code (with glibc).
#include "platform/Processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/CommandLine.h"
#include "platform/linux/ProcessName.h"
#include "platform/linux/Support.h"

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

namespace platform {

namespace {

const unsigned long STILL_ACTIVE_CODE = 259;

// A handle's value holds its pidfd plus one, so that the default value 0 holds nothing.
int descriptorOf(const ProcessHandle& process) {
    return static_cast<int>(process.value) - 1;
}

// ---------------------------------------------------------------------------------------------
// Finding the program

bool isProgramFile(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The name as it is, then with ".exe" when its file name has no extension, as Windows tries
// them; found is the first that is a file.
bool findWithExtension(const std::string& path, std::string& found) {
    if (isProgramFile(path)) {
        found = path;
        return true;
    }
    std::size_t slash = path.find_last_of('/');
    std::size_t dot = path.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return false;
    if (isProgramFile(path + ".exe")) {
        found = path + ".exe";
        return true;
    }
    return false;
}

// A program named without a folder is taken from the current directory, the installation
// folder, and from nowhere else: the folders on PATH and the updater's own folder may belong to
// a user with fewer rights than the updater, who could put a program of the same name there. A
// name with a folder is taken as it is, relative names against the current directory.
NativeError findProgram(const std::string& name, std::string& found) {
    if (name.empty()) return ENOENT;
    std::string native = nativePath(name.c_str());
    if (native.find('/') == std::string::npos) native = "./" + native;
    return findWithExtension(native, found) ? 0 : ENOENT;
}

// ---------------------------------------------------------------------------------------------
// Reading /proc

// Reads the file at path relative to the folder fd into buffer (size bytes, one kept for the
// terminator). Returns the length read, or -1.
ssize_t readSmallFile(int folder, const char* path, char* buffer, std::size_t size) {
    Descriptor fd(::openat(folder, path, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return -1;
    ssize_t length;
    do {
        length = ::read(fd.get(), buffer, size - 1);
    } while (length < 0 && errno == EINTR);
    if (length >= 0) buffer[length] = '\0';
    return length;
}

// True for a process that has ended and waits to be collected by its parent: its state in
// /proc/PID/stat, after the name in parentheses (which may itself hold parentheses).
bool hasEnded(int proc, const char* pid) {
    char path[48];
    std::snprintf(path, sizeof path, "%s/stat", pid);
    char stat[512];
    ssize_t length = readSmallFile(proc, path, stat, sizeof stat);
    if (length <= 0) return true;  // gone already
    const char* close = std::strrchr(stat, ')');
    if (close == nullptr || close[1] != ' ') return false;
    return close[2] == 'Z' || close[2] == 'X';
}

// Fills entry from /proc/PID; false for processes to leave out: gone, ended, or without any
// program name (the kernel's own threads).
//
// A pass reads every process, and each read of /proc costs a path walk through it, so the
// program link comes first: a process whose link reads has its memory, and so has not ended (a
// process that has ended but is not yet collected, a zombie, has neither the link nor argv[0]),
// and needs no look at its state. Only a name that comes from argv[0] alone is checked against
// the state as well, where the link could not be read for another reason than its absence.
bool readEntry(int proc, const char* pid, ProcessEntry& entry) {
    char path[48];
    std::snprintf(path, sizeof path, "%s/exe", pid);
    char link[ProcessEntry::NAME_SIZE * 4];
    ssize_t linkLength = ::readlinkat(proc, path, link, sizeof link);
    // No program file (ENOENT) is what the kernel's own threads, processes that have ended and
    // processes already gone give, and none of them has argv[0] either: the kernel reads the
    // command line from the process's memory, which they do not have (or, for its threads,
    // does not show). They are left out here, without that read.
    // Any other failure, such as another user's process (EACCES), falls back to argv[0].
    if (linkLength < 0 && errno == ENOENT) return false;
    if (linkLength < 0 || static_cast<std::size_t>(linkLength) >= sizeof link) linkLength = 0;
    std::string_view exe(link, static_cast<std::size_t>(linkLength));

    char command[ProcessEntry::NAME_SIZE * 4];
    std::string_view argv0;
    std::string_view exeName = exe.substr(exe.find_last_of('/') + 1);
    // argv[0] is read only where it may be needed: no link, or a loader that runs the program.
    if (exe.empty() || exeName.compare(0, 4, "wine") == 0) {
        std::snprintf(path, sizeof path, "%s/cmdline", pid);
        ssize_t length = readSmallFile(proc, path, command, sizeof command);
        if (length > 0) argv0 = std::string_view(command);  // up to the first terminator
    }
    std::string_view name = imageName(exe, argv0);
    if (name.empty()) return false;
    if (exe.empty() && hasEnded(proc, pid)) return false;
    std::size_t copied = name.size() < static_cast<std::size_t>(ProcessEntry::NAME_SIZE)
                             ? name.size()
                             : static_cast<std::size_t>(ProcessEntry::NAME_SIZE - 1);
    std::memcpy(entry.exeFile, name.data(), copied);
    entry.exeFile[copied] = '\0';
    entry.id = std::strtoul(pid, nullptr, 10);
    return true;
}

}  // namespace

NativeError createProcess(char* commandLine, bool noWindow, bool hiddenStdHandles,
                          CreatedProcess& created) {
    std::vector<std::string> words = splitCommandLine(commandLine);
    if (words.empty()) return ENOENT;
    std::string program;
    if (unsigned long error = findProgram(words[0], program)) return error;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    // A program without a window has no console to write to: its standard streams lead nowhere.
    if (noWindow || hiddenStdHandles) {
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // Windows programs inherit no handle of ours (bInheritHandles FALSE); here every descriptor
    // past the standard streams is closed, whether or not its opener asked for close-on-exec.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    // glibc reports a failed exec here, with its errno, rather than as a child that exits 127.
    pid_t pid = 0;
    int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return static_cast<unsigned long>(error);
    // Our own child cannot be replaced by another process before we collect it: no pidfd needed.
    created.process.value = 0;
    created.process.id = static_cast<unsigned long>(pid);
    created.process.canWait = false;
    created.process.canTerminate = true;
    created.thread.value = 0;
    return 0;
}

NativeError waitForExit(const ProcessHandle& process) {
    // WNOWAIT leaves the child to exitCode, which collects it and reads its status.
    siginfo_t information;
    while (::waitid(P_PID, static_cast<id_t>(process.id), &information, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) return errorNumber();
    }
    return 0;
}

NativeError exitCode(const ProcessHandle& process, unsigned long& code) {
    int status = 0;
    pid_t collected;
    do {
        collected = ::waitpid(static_cast<pid_t>(process.id), &status, WNOHANG);
    } while (collected < 0 && errno == EINTR);
    if (collected < 0) return errorNumber();
    if (collected == 0) {
        code = STILL_ACTIVE_CODE;
    } else if (WIFEXITED(status)) {
        code = static_cast<unsigned long>(WEXITSTATUS(status));
    } else {
        code = 128 + static_cast<unsigned long>(WTERMSIG(status));
    }
    return 0;
}

NativeError openProcess(unsigned long id, ProcessHandle& process) {
    pid_t pid = static_cast<pid_t>(id);
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        // Signal 0 tells whether we may signal it at all.
        bool permitted = ::syscall(SYS_pidfd_send_signal, fd, 0, nullptr, 0) == 0 || errno != EPERM;
        process.value = fd + 1;
        process.canWait = true;
        process.canTerminate = permitted;
    } else if (errno == ENOSYS) {
        int signalled = ::kill(pid, 0) == 0 ? 0 : errno;
        if (signalled != 0 && signalled != EPERM) return static_cast<NativeError>(signalled);
        process.value = 0;
        process.canWait = false;
        process.canTerminate = signalled == 0;
    } else {
        return errorNumber();
    }
    process.id = id;
    return 0;
}

namespace {

// Through the pidfd when the handle holds one, so that the signal cannot reach a new process
// that took over the id.
NativeError sendSignal(const ProcessHandle& process, int signal) {
    int fd = descriptorOf(process);
    if (fd >= 0) {
        return ::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0) == 0 ? 0 : errorNumber();
    }
    return ::kill(static_cast<pid_t>(process.id), signal) == 0 ? 0 : errorNumber();
}

// Milliseconds of the monotonic clock.
long long nowMilliseconds() {
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

NativeError createProcessQuietly(char* commandLine, bool noWindow, bool hiddenStdHandles,
                                 CreatedProcess& created) {
    return createProcess(commandLine, noWindow, hiddenStdHandles, created);
}

NativeError waitForExitWithin(const ProcessHandle& process, unsigned long milliseconds,
                              bool& ended) {
    ended = false;
    const long long end = nowMilliseconds() + static_cast<long long>(milliseconds);
    Descriptor fd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(process.id), 0)));
    if (!fd.valid() && errno != ENOSYS) return errorNumber();
    for (;;) {
        const long long left = end - nowMilliseconds();
        if (fd.valid()) {
            pollfd ready{fd.get(), POLLIN, 0};
            int count = ::poll(&ready, 1, left > 0 ? static_cast<int>(left) : 0);
            if (count < 0 && errno != EINTR) return errorNumber();
            ended = count > 0;
        } else {
            siginfo_t information{};
            if (::waitid(P_PID, static_cast<id_t>(process.id), &information,
                         WEXITED | WNOHANG | WNOWAIT) != 0 &&
                errno != EINTR) {
                return errorNumber();
            }
            ended = information.si_pid != 0;
            if (!ended && left > 0)
                sleepMilliseconds(left < 5 ? static_cast<unsigned long>(left) : 5);
        }
        if (ended || left <= 0) return 0;
    }
}

bool neverStarted(unsigned long code) {
    return code == 126 || code == 127;
}

NativeError terminateProcess(const ProcessHandle& process, unsigned int) {
    return sendSignal(process, SIGKILL);
}

// The program file through /proc/<id>/exe (stat follows the link in the process's own mount
// namespace; its text gives the folder), compared with folder and the file of that name there by
// device and inode number; whether the process sees our mounts by /proc/<id>/ns/mnt; and, through
// the pidfd, that the process still runs once all was read.
NativeError programLiesIn(const ProcessHandle& process, const char* folder, bool& inside) {
    inside = false;
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%lu/exe", process.id);
    char link[PATH_MAX];
    ssize_t length = ::readlink(path, link, sizeof link);
    if (length < 0) return errorNumber();
    if (static_cast<std::size_t>(length) >= sizeof link) return ENAMETOOLONG;
    // The program file itself, as the process holds it: stat follows the link to the file the
    // process runs, in whatever mount namespace it runs, never the text of its path in ours.
    struct stat program;
    if (::stat(path, &program) != 0) return errorNumber();
    // Whether the process sees the mounts that the run sees, so that the text names for it what
    // it names for the run.
    std::snprintf(path, sizeof path, "/proc/%lu/ns/mnt", process.id);
    struct stat theirMounts;
    struct stat ourMounts;
    bool ourNamespace = ::stat(path, &theirMounts) == 0 &&
                        ::stat("/proc/self/ns/mnt", &ourMounts) == 0 &&
                        sameFile(theirMounts, ourMounts);
    // All was read by the id: it is of the handle's process only if that process still runs now,
    // and so held the id all along. A process that we may not signal runs as well.
    int fd = descriptorOf(process);
    if (fd >= 0 && ::syscall(SYS_pidfd_send_signal, fd, 0, nullptr, 0) != 0 && errno != EPERM) {
        return errorNumber();
    }
    std::string_view text(link, static_cast<std::size_t>(length));
    std::string_view named = withoutDeletedMark(text);
    std::size_t slash = named.find_last_of('/');
    if (slash == std::string_view::npos) return ENOENT;
    // The kernel gives an absolute path: its folder is everything before the last '/', "/" for a
    // program in the root.
    std::string programFolder(named.substr(0, slash == 0 ? 1 : slash));
    struct stat held;
    if (::stat(programFolder.c_str(), &held) != 0) return errorNumber();
    Descriptor wanted(::open(nativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!wanted.valid()) return errorNumber();
    struct stat wantedFolder;
    if (::fstat(wanted.get(), &wantedFolder) != 0) return errorNumber();
    // Started from the folder, as the text tells (a hard link elsewhere is started from there).
    if (!sameFile(held, wantedFolder)) return 0;
    // And the folder's file of that name is the file that the process runs.
    std::string name(text.substr(slash + 1));
    struct stat there;
    if (::fstatat(wanted.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameFile(there, program)) {
        inside = true;
        return 0;
    }
    // A program that was replaced or removed while it runs is no file of the folder's any more:
    // the text, which the kernel keeps for it, is then all there is, and it tells only for a
    // process that sees the run's mounts.
    inside = program.st_nlink == 0 && named.size() != text.size() && ourNamespace;
    return 0;
}

NativeError askToClose(const ProcessHandle& process) {
    return sendSignal(process, SIGTERM);
}

NativeError waitForExits(const ProcessHandle* processes, std::size_t count,
                         unsigned long milliseconds, bool& allEnded) {
    // A pidfd reads as ready once its process has ended.
    std::vector<pollfd> running;
    for (std::size_t i = 0; i < count; ++i) {
        int fd = descriptorOf(processes[i]);
        if (fd < 0) return EBADF;
        running.push_back(pollfd{fd, POLLIN, 0});
    }
    long long end = nowMilliseconds() + static_cast<long long>(milliseconds);
    for (;;) {
        long long left = end - nowMilliseconds();
        int ready = ::poll(running.data(), running.size(), left > 0 ? static_cast<int>(left) : 0);
        if (ready < 0 && errno != EINTR) return errorNumber();
        for (std::size_t i = running.size(); ready > 0 && i-- > 0;) {
            if (running[i].revents != 0) running.erase(running.begin() + static_cast<long>(i));
        }
        allEnded = running.empty();
        if (allEnded || left <= 0) return 0;
    }
}

void closeProcess(ProcessHandle& process) {
    int fd = descriptorOf(process);
    if (fd >= 0) ::close(fd);
    process.value = 0;
}

void closeThread(ThreadHandle& thread) {
    thread.value = 0;
}

ProcessList::~ProcessList() {
    close();
}

NativeError ProcessList::open() {
    close();
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return errorNumber();
    state = dir;
    return 0;
}

NativeError ProcessList::first(ProcessEntry& entry) {
    if (state == nullptr) return EBADF;
    ::rewinddir(static_cast<DIR*>(state));
    return next(entry);
}

NativeError ProcessList::next(ProcessEntry& entry) {
    if (state == nullptr) return EBADF;
    DIR* dir = static_cast<DIR*>(state);
    int proc = ::dirfd(dir);
    for (;;) {
        errno = 0;
        dirent* found = ::readdir(dir);
        if (found == nullptr) return errno != 0 ? errorNumber() : ENOENT;
        const char* name = found->d_name;
        if (name[0] < '1' || name[0] > '9') continue;
        if (std::strspn(name, "0123456789") != std::strlen(name)) continue;
        if (readEntry(proc, name, entry)) return 0;
    }
}

void ProcessList::close() {
    if (state != nullptr) ::closedir(static_cast<DIR*>(state));
    state = nullptr;
}

void sleepMilliseconds(unsigned long milliseconds) {
    timespec left{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void exitProcess(unsigned int code) {
    // As ExitProcess: no destructors and no exit handlers, but what stdio holds goes out.
    std::fflush(nullptr);
    ::_exit(static_cast<int>(code));
}

}  // namespace platform
