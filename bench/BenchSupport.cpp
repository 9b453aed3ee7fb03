/*
 * Runs other programs and measures them, and moves whole files between disk and strings.
 * runProgram forks through startProgram, then reaps the child with wait4, whose usage figures fill
 * the result; removeTree takes the same path. A child that fails before its program runs reports
 * it by exit code: 126 for set-up, 127 for execvp.
 */
#include "BenchSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace bench {

namespace {
std::string folderInUse;
}

const std::string& workFolder() {
    return folderInUse;
}

void setWorkFolder(const std::string& folder) {
    folderInUse = folder;
}

void writeWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as an empty string, so callers can poll for one that is yet
// to appear.
std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void removeTree(const std::string& path) {
    runProgram({"rm", "-rf", "--", path});
}

pid_t startProgram(const std::vector<std::string>& argv, const std::string& cwd) {
    pid_t parent = ::getpid();
    pid_t child = ::fork();
    if (child != 0) return child;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl; an earlier death shows as a
    // changed parent id.
    if (::getppid() != parent) ::_exit(126);  // the parent is already gone
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
    }
    std::vector<char*> args;
    for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

Finished runProgram(const std::vector<std::string>& argv, const std::string& cwd) {
    Finished finished;
    auto start = std::chrono::steady_clock::now();
    pid_t child = startProgram(argv, cwd);
    // Status stays -1, which WIFEXITED rejects, so a failed fork never passes for exit code 0.
    if (child < 0) return finished;
    struct rusage usage {};
    while (::wait4(child, &finished.status, 0, &usage) < 0) {
        if (errno != EINTR) return finished;
    }
    finished.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    finished.maxRssKb = usage.ru_maxrss;
    // For example, 1 s user plus 250000 us system gives 1.25.
    finished.cpuSeconds =
        static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return finished;
}

}  // namespace bench
