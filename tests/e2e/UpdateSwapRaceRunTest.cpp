// A process that may rename in the installation folder exchanges update, again and again, with a
// symbolic link to a folder of someone else's files while real runs empty update: whatever the
// moment of an exchange, between the run's look at update and its delete or during the walk, no
// run deletes anything in that folder. Linux exchanges the two names with renameat2
// (RENAME_EXCHANGE) in a child process; under Wine the host's python3 does the same beside the
// runs, as Wine's own programs cannot.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "e2e/Installed.h"
#include "helpers/FolderEntries.h"
#include "helpers/HostLinks.h"
#include "helpers/ReliabilityReport.h"
#include "helpers/TestSupport.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <optional>
#endif

namespace {

using namespace e2e;
using namespace testsupport;

// Someone else's files in a folder of their own, and an installation with a link beside update,
// swap, that leads to that folder: what the races exchange with update. Nothing is offered, so
// every run empties update.
struct Bait {
    Bait() {
        writeFile(folder.path() / "theirs.txt", "their file");
        fs::create_directories(folder.path() / "sub");
        writeFile(folder.path() / "sub" / "deeper.txt", "their file in a folder");
        before = entriesBelow(folder.path());
        unmade = makeLink(swap, folder.path(), true);
    }
    // What the folder holds now.
    std::map<std::string, std::string> now() const { return entriesBelow(folder.path()); }

    TempDir folder{"bait"};
    Installed installed{versions(OLD_VERSION, OLD_VERSION, OLD_VERSION)};
    const fs::path update = installed.root() / "update";
    const fs::path swap = installed.root() / "swap";
    std::map<std::string, std::string> before;  // what the folder held before any run
    Unmade unmade;                              // why this system could not make the link
};

#ifdef _WIN32

// The racer's program: exchanges its first two arguments until its third names a file, leaves
// the folder under the first name, and then writes the count of exchanges to its fourth. It
// writes its fifth once it runs.
// A pause of up to two milliseconds after each exchange: each of Wine's calls takes a good part of
// a millisecond, and a state that lasts for several of them is what a run through the link needs.
const char* const EXCHANGER = R"(import ctypes, os, random, sys, time
libc = ctypes.CDLL(None, use_errno=True)
update, swap, stop, done, ready = (a.encode() for a in sys.argv[1:6])
open(ready, 'w').close()
exchanges = 0
while not os.path.exists(stop):
    if libc.renameat2(-100, update, -100, swap, 2) == 0:
        exchanges += 1
    time.sleep(random.uniform(0, 0.002))
if os.path.islink(update):
    libc.renameat2(-100, update, -100, swap, 2)
with open(done, 'w') as out:
    out.write(str(exchanges))
)";

// Exchanges update with swap beside the test until it ends, through the host's python3.
class Racer {
  public:
    Racer(const fs::path& update, const fs::path& swap, const fs::path& scratch)
        : stop(scratch / "stop"), done(scratch / "done") {
        if (!runningUnderWine()) {
            why = "Windows has no exchange of two names; the host's renameat2 under Wine has";
            return;
        }
        const fs::path script = scratch / "exchange.py";
        const fs::path ready = scratch / "ready";
        writeFile(script, EXCHANGER);
        std::string line = "python3 \"" + hostPath(script) + "\"";
        for (const fs::path& argument : {update, swap, stop, done, ready}) {
            line += " \"" + hostPath(argument) + "\"";
        }
        if (!runHostProgram("Z:\\usr\\bin\\python3", line) ||
            !waitUntil([&] { return fs::exists(ready); }, std::chrono::milliseconds(20000))) {
            why = "the host's python3 did not start";
        }
    }
    ~Racer() { finish(); }
    const std::string& whyNot() const { return why; }
    // Stops the exchanges and waits until update is the folder again; their count.
    long finish() {
        if (!why.empty() || finished) return exchanges;
        finished = true;
        writeFile(stop, "");
        waitUntil([&] { return fs::exists(done) && !readFile(done).empty(); },
                  std::chrono::milliseconds(20000));
        exchanges = fs::exists(done) ? std::stol("0" + readFile(done)) : 0;
        return exchanges;
    }

  private:
    fs::path stop;
    fs::path done;
    std::string why;
    bool finished = false;
    long exchanges = 0;
};

#else

// Exchanges update with swap in a child process until it ends.
class Racer {
  public:
    Racer(const fs::path& update, const fs::path& swap, const fs::path&)
        : update(update), swap(swap) {
        void* shared = mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) {
            why = "no shared memory";
            return;
        }
        count = new (shared) std::atomic<long>(0);
        child = fork();
        if (child == 0) {
            for (;;) {
                if (renameat2(AT_FDCWD, update.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) ==
                    0) {
                    count->fetch_add(1);
                }
            }
        }
        if (child < 0) why = "no fork";
    }
    ~Racer() {
        finish();
        if (count != nullptr) munmap(count, sizeof *count);
    }
    const std::string& whyNot() const { return why; }
    // Stops the exchanges and leaves update the folder again; their count.
    long finish() {
        if (child <= 0) return count != nullptr ? count->load() : 0;
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        child = -1;
        // Left with the link under update's name: one more exchange puts the folder back.
        if (fs::is_symlink(update)) {
            renameat2(AT_FDCWD, update.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
        }
        return count->load();
    }

  private:
    fs::path update;
    fs::path swap;
    pid_t child = -1;
    std::atomic<long>* count = nullptr;
    std::string why;
};

// Runs program in cwd, stopping it at every system call, and exchanges update with swap each time
// it enters a call that opens the path "update" itself: after any look that the run takes at
// update by name, just before it reaches the folder through that name. Counts the exchanges.
// The exit code, or nothing when this system allows no trace (x86-64 only: the registers).
std::optional<int> runExchangingAtEachOpenOfUpdate(const std::string& program, const fs::path& cwd,
                                                   const fs::path& update, const fs::path& swap,
                                                   int& exchanges) {
#if defined(__x86_64__)
    // LeakSanitizer cannot work under ptrace: a sanitizer build of the run leaves its leak check
    // to the runs that are not traced.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string untraced =
        (sanitizer != nullptr && *sanitizer != '\0' ? std::string(sanitizer) + ":"
                                                    : std::string()) +
        "detect_leaks=0";
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(cwd.c_str()) != 0 || ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(77);
        setenv("ASAN_OPTIONS", untraced.c_str(), 1);
        raise(SIGSTOP);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
        if (child > 0) waitpid(child, &status, 0);
        return std::nullopt;
    }
    ptrace(PTRACE_SETOPTIONS, child, nullptr,
           PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
    // The path at address in the child, up to the first 64 bytes.
    auto pathAt = [&](unsigned long long address) {
        std::string path;
        for (int word = 0; word < 8; ++word) {
            errno = 0;
            const long bytes =
                ptrace(PTRACE_PEEKDATA, child, address + word * sizeof(long), nullptr);
            if (errno != 0) break;
            const char* text = reinterpret_cast<const char*>(&bytes);
            for (std::size_t i = 0; i < sizeof bytes; ++i) {
                if (text[i] == '\0') return path;
                path += text[i];
            }
        }
        return path;
    };
    bool entering = true;
    int signal = 0;
    for (;;) {
        ptrace(PTRACE_SYSCALL, child, nullptr, signal);
        signal = 0;
        if (waitpid(child, &status, 0) != child) return std::nullopt;
        if (WIFEXITED(status)) {
            if (WEXITSTATUS(status) == 77) return std::nullopt;
            return WEXITSTATUS(status);
        }
        if (WIFSIGNALED(status)) return -1000;
        if (status >> 16 != 0) continue;  // the exec's own stop
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status) == SIGSTOP ? 0 : WSTOPSIG(status);
            continue;
        }
        if (entering) {
            user_regs_struct registers;
            ptrace(PTRACE_GETREGS, child, nullptr, &registers);
            const unsigned long long call = registers.orig_rax;
            const bool opens = call == SYS_open || call == SYS_openat || call == SYS_openat2;
            const unsigned long long path = call == SYS_open ? registers.rdi : registers.rsi;
            if (opens && pathAt(path) == "update" &&
                renameat2(AT_FDCWD, update.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0) {
                ++exchanges;
            }
        }
        entering = !entering;
    }
#else
    (void)program, (void)cwd, (void)update, (void)swap, (void)exchanges;
    return std::nullopt;
#endif
}

#endif

// Runs of each system: enough that a run between a look at update and its delete empties the
// folder outside within a few runs on the code that had that window, few enough for a few
// seconds.
#ifdef _WIN32
const int RUNS = 6;
#else
const int RUNS = 15;
#endif

TEST(ReliabilityUpdateSwapRace, UpdateExchangedWithALinkNeverEmptiesTheFolderItLeadsTo) {
    Bait bait;
    if (bait.unmade) GTEST_SKIP() << *bait.unmade;
    TempDir scratch("racer");
    Installed& installed = bait.installed;
    const fs::path& update = bait.update;
    const fs::path& swap = bait.swap;

    Racer racer(update, swap, scratch.path());
    if (!racer.whyNot().empty()) GTEST_SKIP() << racer.whyNot();
    int runs = 0, ended = 0, untouched = 0;
    const auto started = std::chrono::steady_clock::now();
    while (runs < RUNS) {
        ++runs;
        if (installed.run() == 0) ++ended;
        if (bait.now() != bait.before) break;
        ++untouched;
    }
    const long exchanges = racer.finish();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);

    EXPECT_EQ(bait.before, bait.now()) << "after run " << runs;
    EXPECT_EQ(runs, ended);
    EXPECT_TRUE(fs::is_directory(update) && !fs::is_symlink(update));
    EXPECT_GT(exchanges, 0);
    reportReliability(
        "update exchanged with a link during real runs: the folder it leads to "
        "untouched after " +
        std::to_string(untouched) + " of " + std::to_string(runs) + " runs, " +
        std::to_string(ended) + " ended with 0, " + std::to_string(exchanges) + " exchanges in " +
        std::to_string(took.count()) + " ms");
}

#ifndef _WIN32
// The moment that a look at update by name leaves open, every time: update is exchanged for the
// link just before each call of the run that opens it by that name. The run leaves update, now the
// link, alone and says so.
TEST(ReliabilityUpdateSwapRace, UpdateExchangedJustBeforeItIsOpenedLeavesTheFolderItLeadsTo) {
    Bait bait;
    if (bait.unmade) GTEST_SKIP() << *bait.unmade;
    Installed& installed = bait.installed;
    const fs::path& update = bait.update;
    const fs::path& swap = bait.swap;
    writeFile(update / "ours.txt", "ours");

    int exchanges = 0;
    std::optional<int> code =
        runExchangingAtEachOpenOfUpdate(updatePath(), installed.root(), update, swap, exchanges);
    if (!code) GTEST_SKIP() << "this system allows no trace of the run";
    if (fs::is_symlink(update)) {
        renameat2(AT_FDCWD, update.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
    }

    EXPECT_EQ(0, *code);
    EXPECT_GT(exchanges, 0);
    EXPECT_EQ(bait.before, bait.now());
    EXPECT_TRUE(installed.logged(
        "update: Proces update: folder update jest dowiazaniem, nie jest czyszczony"));
    EXPECT_TRUE(installed.managerStarted());
    EXPECT_TRUE(installed.logged("update: Proces update: konczy prace"));
}
#endif

}  // namespace
