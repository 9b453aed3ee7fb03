// Deleting a tree of 100 000 files: FileTools::deleteRecursive (platform::deleteMatching) against
// rm -rf of an identical tree. Each iteration builds a fresh tree first and flushes it to the
// disk (syncfs), outside the timed part, so that neither deletion competes with the write-back of
// the other's tree.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "BenchSupport.h"
#include "tools/FileTools.h"

namespace {

const int TOP_FOLDERS = 10;
const int SUB_FOLDERS = 10;
const int FILES_PER_FOLDER = 1000;  // 10 x 10 x 1000 = 100 000 files, all empty

// Builds the tree at path; false when any part cannot be made.
bool makeTree(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0) return false;
    char name[64];
    for (int top = 0; top < TOP_FOLDERS; ++top) {
        std::snprintf(name, sizeof name, "/dir%02d", top);
        std::string topPath = path + name;
        if (::mkdir(topPath.c_str(), 0755) != 0) return false;
        for (int sub = 0; sub < SUB_FOLDERS; ++sub) {
            std::snprintf(name, sizeof name, "/sub%02d", sub);
            std::string subPath = topPath + name;
            if (::mkdir(subPath.c_str(), 0755) != 0) return false;
            int folder = ::open(subPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folder < 0) return false;
            for (int file = 0; file < FILES_PER_FOLDER; ++file) {
                std::snprintf(name, sizeof name, "component-%04d.dat", file);
                int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (fd < 0) {
                    ::close(folder);
                    return false;
                }
                ::close(fd);
            }
            ::close(folder);
        }
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::syncfs(fd);
    ::close(fd);
    return true;
}

template <typename Delete>
void deleteTrees(benchmark::State& state, const char* name, Delete remove) {
    std::string path = bench::workFolder() + "/" + name;
    bench::removeTree(path);
    for (auto _ : state) {
        if (!makeTree(path)) {
            state.SkipWithError("cannot build the tree");
            break;
        }
        auto start = std::chrono::steady_clock::now();
        bool removed = remove(path);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        struct stat status;
        if (!removed || ::lstat(path.c_str(), &status) == 0) {
            state.SkipWithError("the tree was not deleted");
            break;
        }
    }
    bench::removeTree(path);
}

void BM_DeleteRecursive(benchmark::State& state) {
    deleteTrees(state, "tree-ours",
                [](const std::string& path) { return FileTools::deleteRecursive(path.c_str()); });
}

void BM_RmRf(benchmark::State& state) {
    deleteTrees(state, "tree-rm", [](const std::string& path) {
        bench::Finished done = bench::runProgram({"rm", "-rf", "--", path});
        return done.status == 0;
    });
}

}  // namespace

BENCHMARK(BM_DeleteRecursive)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RmRf)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
