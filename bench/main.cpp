// The Linux benchmarks' entry: makes the work folder the current directory before anything runs.
// The log switch is read from TavloManager.ini in the current directory on the first log call; the
// work folder holds none, so logging stays off and no benchmark pays for it.
#include <benchmark/benchmark.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "BenchSupport.h"

namespace {

// The library's console table, whose context says what the library costs in place of its warning
// that it was built as DEBUG: the distribution builds it optimised, without NDEBUG, and the cost
// that the warning is about is measured by LibraryCostBench.cpp, which scripts/bench's table shows
// beside the least figure that the library times.
class Console : public benchmark::ConsoleReporter {
  public:
    using ConsoleReporter::ConsoleReporter;

    bool ReportContext(const Context& context) override {
        std::ostream& out = GetErrorStream();
        std::ostringstream text;
        SetErrorStream(&text);
        bool ok = ConsoleReporter::ReportContext(context);
        SetErrorStream(&out);
        std::istringstream lines(text.str());
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("***WARNING*** Library was built as DEBUG", 0) == 0) {
                line =
                    "Library: the distribution's build (optimised, its checks on); its own cost "
                    "is in scripts/bench's table";
            }
            out << line << '\n';
        }
        return ok;
    }
};

// The value of option --name=value in argv ("" for a bare --name); null when it is not given.
const char* option(int argc, char** argv, const char* name) {
    std::size_t length = std::strlen(name);
    for (int i = 1; i < argc; ++i) {
        const char* given = argv[i];
        if (std::strncmp(given, "--", 2) != 0 || std::strncmp(given + 2, name, length) != 0)
            continue;
        if (given[2 + length] == '\0') return given + 2 + length;
        if (given[2 + length] == '=') return given + 3 + length;
    }
    return nullptr;
}

// As the library reads a yes-or-no option: anything but a no, a bare option too.
bool isTrue(const char* value) {
    for (const char* no : {"0", "f", "n", "false", "no", "off"}) {
        if (::strcasecmp(value, no) == 0) return false;
    }
    return true;
}

}  // namespace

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

    // The console table as the library would make it from the same options, colours only on a
    // terminal; another format is the library's own.
    const char* format = option(argc, argv, "benchmark_format");
    const char* color = option(argc, argv, "benchmark_color");
    const char* tabular = option(argc, argv, "benchmark_counters_tabular");
    bool colored = color == nullptr || std::strcmp(color, "auto") == 0
                       ? ::isatty(STDOUT_FILENO) != 0
                       : isTrue(color);
    Console console(static_cast<Console::OutputOptions>(
        (colored ? Console::OO_Color : 0) |
        (tabular != nullptr && isTrue(tabular) ? Console::OO_Tabular : 0)));

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (format == nullptr || std::strcmp(format, "console") == 0) {
        benchmark::RunSpecifiedBenchmarks(&console);
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
