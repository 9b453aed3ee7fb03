// The Linux benchmarks' entry: makes the work folder the current directory before anything runs.
// The log switch is read from TavloManager.ini in the current directory on the first log call; the
// work folder holds none, so logging stays off and no benchmark pays for it.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "BenchSupport.h"

int main(int argc, char** argv) {
    std::string folder;
    if (const char* given = std::getenv("BENCH_WORK_DIR"); given != nullptr && *given != '\0') {
        folder = given;
        ::mkdir(folder.c_str(), 0755);
    } else {
        char pattern[] = "/tmp/updater-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return 1;
        folder = pattern;
    }
    char resolved[4096];
    if (::realpath(folder.c_str(), resolved) == nullptr || ::chdir(resolved) != 0) {
        std::fprintf(stderr, "cannot work in %s\n", folder.c_str());
        return 1;
    }
    struct stat status;
    if (::stat("TavloManager.ini", &status) == 0) {
        std::fprintf(stderr, "%s holds a TavloManager.ini: the benchmarks would log\n", resolved);
        return 1;
    }
    bench::setWorkFolder(resolved);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
