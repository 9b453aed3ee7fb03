#pragma once
// Runs that permissions must bind. They do not bind root, and the tests may run as root: such a
// run is made by a child process that gives up root for the unprivileged user nobody, after the
// files it must be able to change were handed to that user. Run as anyone else, the same child
// keeps its user, and the permission bits alone bind it.
#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace reliability {

namespace fs = std::filesystem;

// nobody and nogroup.
constexpr uid_t UNPRIVILEGED_USER = 65534;
constexpr gid_t UNPRIVILEGED_GROUP = 65534;

inline bool runningAsRoot() {
    return geteuid() == 0;
}

// When root: gives path and everything below it to the unprivileged user, links themselves and
// never what they point to, leaving out the paths in kept and everything below them.
inline void handOver(const fs::path& path, const std::vector<fs::path>& kept = {}) {
    if (!runningAsRoot()) return;
    auto isKept = [&](const fs::path& p) {
        for (const fs::path& k : kept) {
            if (p == k) return true;
        }
        return false;
    };
    if (isKept(path)) return;
    lchown(path.c_str(), UNPRIVILEGED_USER, UNPRIVILEGED_GROUP);
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(path, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (isKept(it->path())) {
            it.disable_recursion_pending();
            continue;
        }
        lchown(it->path().c_str(), UNPRIVILEGED_USER, UNPRIVILEGED_GROUP);
    }
}

// In a child process: gives up root for the unprivileged user. Does nothing for anyone else.
inline bool dropRoot() {
    if (!runningAsRoot()) return true;
    return setgroups(0, nullptr) == 0 && setgid(UNPRIVILEGED_GROUP) == 0 &&
           setuid(UNPRIVILEGED_USER) == 0;
}

// Waits for child; its exit code, or -1000 when it did not end normally.
inline int exitCodeOf(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1000;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
}

// Starts program with no argument in folder cwd as the unprivileged user (see above), beside the
// caller, who collects it. The program must be where that user may run it: the tests copy it into
// a folder of their own. Returns the child's id, or -1; a child that cannot start the program
// ends with 126 (no such folder), 125 (root could not be given up) or 127 (no program).
inline pid_t startProgramUnprivileged(const fs::path& program, const fs::path& cwd) {
    pid_t child = fork();
    if (child != 0) return child;
    if (chdir(cwd.c_str()) != 0) _exit(126);
    if (!dropRoot()) _exit(125);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

// The same, waiting for its end. Returns its exit code (0 to 255), -1000 when it did not end
// normally.
inline int runProgramUnprivileged(const fs::path& program, const fs::path& cwd) {
    pid_t child = startProgramUnprivileged(program, cwd);
    return child < 0 ? -1000 : exitCodeOf(child);
}

}  // namespace reliability
