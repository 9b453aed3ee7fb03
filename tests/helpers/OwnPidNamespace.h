#pragma once
// A PID namespace of a test's own, in which the test chooses the id that its next process gets
// (/proc/sys/kernel/ns_last_pid), so that it can hand a process's id to another one. Root makes
// the namespace directly, anyone else inside a user namespace of its own where the system allows
// that. The namespace's processes see a /proc of their own, and the system ends every one of them
// when its first process ends, however the test ends.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace testsupport {

namespace detail {

inline bool writeSmallFile(const char* path, const std::string& text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && written;
}

// Exit codes of the child that makes the namespace, when it cannot.
constexpr int NO_NAMESPACE = 200;
constexpr int NO_PROC = 201;

}  // namespace detail

// Runs body (int(), in a child process) as the first process of a new PID namespace and returns
// its result (0 to 199), or -1 with the reason in why when the namespace cannot be made here.
template <typename Body>
int inOwnPidNamespace(Body body, std::string& why) {
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child < 0) {
        why = std::string("fork: ") + std::strerror(errno);
        return -1;
    }
    if (child == 0) {
        uid_t uid = ::geteuid();
        gid_t gid = ::getegid();
        int flags = CLONE_NEWPID | CLONE_NEWNS;
        if (uid != 0) flags |= CLONE_NEWUSER;
        if (::unshare(flags) != 0) ::_exit(detail::NO_NAMESPACE);
        if (uid != 0 &&
            !(detail::writeSmallFile("/proc/self/setgroups", "deny") &&
              detail::writeSmallFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
              detail::writeSmallFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))) {
            ::_exit(detail::NO_NAMESPACE);
        }
        pid_t first = ::fork();
        if (first < 0) ::_exit(detail::NO_NAMESPACE);
        if (first == 0) {
            // The mounts stay in this namespace; /proc shows the new one's processes.
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
                ::_exit(detail::NO_PROC);
            }
            int result = body();
            std::fflush(nullptr);
            ::_exit(result);
        }
        int status = 0;
        while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 199);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 199;
    if (code == detail::NO_NAMESPACE) {
        why = "no PID namespace of our own here (unshare, or the user namespace's id maps)";
        return -1;
    }
    if (code == detail::NO_PROC) {
        why = "no /proc of the new PID namespace could be mounted";
        return -1;
    }
    return code;
}

// Makes id the id of the next process that the caller, the first process of its own PID
// namespace, starts (when it is free). False when the namespace does not let the caller.
inline bool steerNextId(pid_t id) {
    return detail::writeSmallFile("/proc/sys/kernel/ns_last_pid", std::to_string(id - 1));
}

}  // namespace testsupport
