// The settings store's read and write on files of 1 KB, 64 KB and 1 MB, each beside the least
// that the same work can cost on this machine: for a read, opening the file, reading it whole,
// closing it and finding the key with one byte scan; for a write, a new file written, flushed and
// renamed over the old one, and the folder flushed (what a crash-safe replacement needs at least).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "SettingsText.h"
#include "settings/Properties.h"

namespace {

// The file of the given size in the work folder, written anew for each benchmark.
std::string settingsFile(benchmark::State& state, const char* kind) {
    std::size_t size = static_cast<std::size_t>(state.range(0));
    std::string path = bench::workFolder() + "/" + kind + "-" + std::to_string(size) + ".ini";
    bench::writeWholeFile(path, bench::settingsText(size));
    if (path.size() >= static_cast<std::size_t>(Properties::FILE_NAME_SIZE)) {
        state.SkipWithError("the work folder's path is too long for the store's file name");
    }
    return path;
}

void BM_StoreRead(benchmark::State& state) {
    std::string path = settingsFile(state, "read");
    Properties properties(path.c_str());
    const std::string section = bench::STORE_SECTION;
    const std::string key = bench::STORE_KEY;
    for (auto _ : state) {
        std::unique_ptr<std::string> value(properties.getString(&section, &key));
        if (!value || *value != bench::STORE_VALUE) {
            state.SkipWithError("the store read a wrong value");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_ReadLimit(benchmark::State& state) {
    std::string path = settingsFile(state, "read");
    std::vector<char> buffer(static_cast<std::size_t>(state.range(0)) + 1);  // and a terminator
    const std::string needle = std::string("\n") + bench::STORE_KEY + "=";
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t length = ::read(fd, buffer.data(), buffer.size() - 1);
        ::close(fd);
        // strstr rather than memmem: glibc's strstr compares 16 bytes at a time and is several
        // times faster here, so the limit is the tighter one.
        buffer[length > 0 ? static_cast<std::size_t>(length) : 0] = '\0';
        const char* found = std::strstr(buffer.data(), needle.c_str());
        if (found == nullptr) {
            state.SkipWithError("the key is not in the file");
            break;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_StoreWrite(benchmark::State& state) {
    std::string path = settingsFile(state, "write");
    Properties properties(path.c_str());
    const std::string section = bench::STORE_SECTION;
    const std::string key = bench::STORE_KEY;
    const std::string values[2] = {bench::STORE_WRITTEN[0], bench::STORE_WRITTEN[1]};
    unsigned turn = 0;
    for (auto _ : state) {
        if (properties.setString(&section, &key, &values[++turn & 1]) == 0) {
            state.SkipWithError("the store failed to write");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_WriteLimit(benchmark::State& state) {
    std::string path = settingsFile(state, "write");
    std::string text = bench::settingsText(static_cast<std::size_t>(state.range(0)));
    int folder = ::open(bench::workFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string name = path.substr(path.rfind('/') + 1);
    std::string temporary = "." + name + ".tmp";
    for (auto _ : state) {
        int fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) ==
                                 static_cast<ssize_t>(text.size());
        ok = ok && ::fsync(fd) == 0;
        ok = ::close(fd) == 0 && ok;
        ok = ok && ::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0;
        ok = ok && ::fsync(folder) == 0;
        if (!ok) {
            state.SkipWithError("the durable write failed");
            break;
        }
    }
    ::close(folder);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_StoreRead)->Apply(sizes);
BENCHMARK(BM_ReadLimit)->Apply(sizes);
BENCHMARK(BM_StoreWrite)->Apply(sizes);
BENCHMARK(BM_WriteLimit)->Apply(sizes);
