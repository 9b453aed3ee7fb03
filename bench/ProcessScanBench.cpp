// One pass of the process scan that closeAllApplications repeats in every pass, without its
// wait: the platform's process list walked whole, each image name matched the way the module
// matches it (strstr), against pgrep -f of the same name, while a few hundred other processes
// run. The pass looks for the checker, which is not running: the pass reads every entry and acts
// on none, as most passes of a real run do.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "platform/Processes.h"

namespace {

const char* const SEARCHED = "TavloChecker";
const int SLEEPERS = 300;

// The processes that fill the list, started on first use and ended with this program.
class Sleepers {
  public:
    Sleepers() {
        for (int i = 0; i < SLEEPERS; ++i) {
            pid_t pid = bench::startProgram({"sleep", "600"});
            if (pid > 0) ids.push_back(pid);
        }
        // Until every child runs sleep itself: a child between fork and exec has our image.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ~Sleepers() {
        for (pid_t pid : ids) ::kill(pid, SIGKILL);
        for (pid_t pid : ids) ::waitpid(pid, nullptr, 0);
    }
    std::size_t count() const { return ids.size(); }

  private:
    std::vector<pid_t> ids;
};

Sleepers& sleepers() {
    static Sleepers running;
    return running;
}

void BM_ProcessScan(benchmark::State& state) {
    if (sleepers().count() != SLEEPERS) state.SkipWithError("cannot start the sleeping processes");
    long entries = 0;
    for (auto _ : state) {
        platform::ProcessList processes;
        if (processes.open() != 0) {
            state.SkipWithError("cannot list the processes");
            break;
        }
        platform::ProcessEntry entry;
        int found = 0;
        entries = 0;
        for (unsigned long error = processes.first(entry); error == 0;
             error = processes.next(entry)) {
            ++entries;
            if (std::strstr(entry.exeFile, SEARCHED) != nullptr) ++found;
        }
        processes.close();
        benchmark::DoNotOptimize(found);
    }
    state.counters["processes"] = static_cast<double>(entries);
}

void BM_Pgrep(benchmark::State& state) {
    if (sleepers().count() != SLEEPERS) state.SkipWithError("cannot start the sleeping processes");
    for (auto _ : state) {
        bench::Finished done = bench::runProgram({"pgrep", "-f", SEARCHED});
        // 0: found some, 1: found none; anything else is pgrep's failure.
        if (!WIFEXITED(done.status) || WEXITSTATUS(done.status) > 1) {
            state.SkipWithError("pgrep failed");
            break;
        }
    }
}

}  // namespace

BENCHMARK(BM_ProcessScan)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Pgrep)->Unit(benchmark::kMicrosecond)->UseRealTime();
