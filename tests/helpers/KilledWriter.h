#pragma once
// The writers that the killed-writer table (tests/platform/ReplacementContractTest.cpp) kills: a
// process that writes one file again and again, in turn to one of two states, until it is
// killed, and tells the test through memory shared with it how far it got. On Linux the writer is
// a fork of the test; on Windows it is the test program started again in the role "write" (see
// WindowsChild.h). The kill is real on both: no destructor, flush or clean-up of the writer runs.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include "helpers/WindowsChild.h"
#endif

namespace testsupport {

// What a writer does to its file.
enum class Writing {
    Settings,      // platform::writeProfileString of SETTINGS_KEY; the states are its values
    Copy,          // platform::copyFile; the states are the paths of the two sources
    DesktopEntry,  // FileTools::createLink; the states are the entry's descriptions
    // platform::copyFilesTogether of the target and the TavloChecker.exe beside it; the states are
    // folders that hold both files' sources under the targets' names
    CopySet,
};

inline const char* const SETTINGS_SECTION = "update";
inline const char* const SETTINGS_KEY = "k";

struct WriteJob {
    Writing writing;
    std::string target;
    std::string states[2];
};

// The files that a job writes: its target, and for a set the second target beside it.
std::vector<std::string> targetsOf(const WriteJob& job);

// Write number n: puts state n % 2 in place. True when the call reported success.
bool writeState(const WriteJob& job, long n);

// What a writer tells the test across the kill. It lives in memory that both processes map, so
// its counters must work without a lock.
struct WriteProgress {
    std::atomic<long> started{-1};   // the number of the write it has begun
    std::atomic<long> finished{-1};  // and of the last one it has finished
    std::atomic<long> failures{0};   // writes that reported failure
};
static_assert(std::atomic<long>::is_always_lock_free, "shared between processes");

// Writes first, first + 1, ... for ever, counting in progress.
[[noreturn]] void writeForEver(const WriteJob& job, WriteProgress& progress, long first);

// One writer process at a time over one WriteProgress shared with it. A writer still running
// when the object goes is killed.
class WriterProcess {
  public:
    WriterProcess();
    ~WriterProcess();
    WriterProcess(const WriterProcess&) = delete;
    WriterProcess& operator=(const WriterProcess&) = delete;

    // Starts a writer of job's writes from number first on, and waits until it has begun that
    // write; false when it could not be started or did not begin within the wait.
    bool start(const WriteJob& job, long first, std::chrono::seconds wait);
    // Kills the writer at once and waits until it has gone.
    void kill();
    const WriteProgress& progress() const { return *shared; }

  private:
    bool launch(const WriteJob& job, long first);
    bool running() const;
    WriteProgress* shared = nullptr;
#ifdef _WIN32
    SharedMemory memory{sizeof(WriteProgress)};
    std::unique_ptr<ChildProcess> child;
#else
    int pid = -1;
#endif
};

}  // namespace testsupport
