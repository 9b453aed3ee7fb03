#include "helpers/KilledWriter.h"

#include <new>
#include <stdexcept>
#include <thread>

#include "platform/FileReplacement.h"
#include "platform/Files.h"
#include "platform/Profile.h"
#include "tools/FileTools.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace testsupport {

std::vector<std::string> targetsOf(const WriteJob& job) {
    if (job.writing != Writing::CopySet) return {job.target};
    const std::size_t separator = job.target.find_last_of("/\\");
    return {job.target, job.target.substr(0, separator + 1) + "TavloChecker.exe"};
}

bool writeState(const WriteJob& job, long n) {
    const std::string& state = job.states[n % 2];
    switch (job.writing) {
        case Writing::Settings:
            return platform::writeProfileString(SETTINGS_SECTION, SETTINGS_KEY, state.c_str(),
                                                job.target.c_str()) != 0;
        case Writing::Copy:
            return platform::copyFile(state.c_str(), job.target.c_str()) == 0;
        case Writing::DesktopEntry:
            return FileTools::createLink("/opt/tavlo/run", job.target, state);
        case Writing::CopySet: {
            std::vector<platform::FileCopy> copies;
            for (const std::string& target : targetsOf(job)) {
                const std::string name = target.substr(target.find_last_of("/\\") + 1);
                copies.push_back({state + "/" + name, target});
            }
            return platform::copyFilesTogether(copies) == 0;
        }
    }
    return false;
}

void writeForEver(const WriteJob& job, WriteProgress& progress, long first) {
    for (long n = first;; ++n) {
        progress.started = n;
        if (!writeState(job, n)) ++progress.failures;
        progress.finished = n;
    }
}

bool WriterProcess::start(const WriteJob& job, long first, std::chrono::seconds wait) {
    shared->started = first - 1;
    shared->finished = first - 1;
    if (!launch(job, first)) return false;
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (shared->started < first) {
        if (!running() || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

#ifdef _WIN32

WriterProcess::WriterProcess() {
    if (memory.address() == nullptr) throw std::runtime_error("shared memory");
    shared = new (memory.address()) WriteProgress;
}

WriterProcess::~WriterProcess() = default;

bool WriterProcess::launch(const WriteJob& job, long first) {
    child = std::make_unique<ChildProcess>();
    return child->start("write",
                        {std::to_string(static_cast<int>(job.writing)), job.target, job.states[0],
                         job.states[1], memory.name(), std::to_string(first)});
}

bool WriterProcess::running() const {
    return child && child->waitForEnd(0) == -1;
}

void WriterProcess::kill() {
    if (child) child->kill();
}

#else

WriterProcess::WriterProcess() {
    void* memory = mmap(nullptr, sizeof(WriteProgress), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::runtime_error("mmap");
    shared = new (memory) WriteProgress;
}

WriterProcess::~WriterProcess() {
    kill();
    munmap(shared, sizeof(WriteProgress));
}

bool WriterProcess::launch(const WriteJob& job, long first) {
    pid = fork();
    if (pid == 0) writeForEver(job, *shared, first);
    return pid > 0;
}

bool WriterProcess::running() const {
    return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0;
}

void WriterProcess::kill() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
}

#endif

}  // namespace testsupport
