#pragma once
// What the Linux benchmarks share: their work folder, and running other programs.
#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

// The folder the benchmarks work in (BENCH_WORK_DIR, else a fresh folder under the system's
// temporary folder), made at the start; main makes it the current directory.
const std::string& workFolder();
void setWorkFolder(const std::string& folder);

void writeWholeFile(const std::string& path, const std::string& bytes);
std::string readWholeFile(const std::string& path);
// rm -rf through our own code path would measure ourselves: the benchmarks' own clean-up uses
// the system's rm.
void removeTree(const std::string& path);

// Starts argv (argv[0] a path or a name looked up in PATH) in folder cwd (empty: ours), its
// standard output and error to /dev/null. The child is killed when this process dies, so that
// nothing a benchmark started outlives it. Returns the child's id, or -1.
pid_t startProgram(const std::vector<std::string>& argv, const std::string& cwd = "");

struct Finished {
    int status = -1;        // as waitpid gives it
    double seconds = 0;     // from the start to the end of the wait
    long maxRssKb = 0;      // the child's peak resident memory (ru_maxrss)
    double cpuSeconds = 0;  // the child's processor time, user and system
};

// Runs argv to its end; the time covers starting, running and collecting it. The child's
// figures from wait4 include those of the children it waited for itself.
Finished runProgram(const std::vector<std::string>& argv, const std::string& cwd = "");

}  // namespace bench
