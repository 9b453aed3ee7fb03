// The settings store's read and write on files of 1 KB, 64 KB and 1 MB, each beside the least
// that the same work can cost on this machine: for a read, opening the file, reading it whole,
// closing it and finding the key with one byte scan; for a write, a new file written, flushed and
// renamed over the old one, and the folder flushed (what a crash-safe replacement needs at least).
//
// BM_ReadPair and BM_WritePair give the comparison: each iteration makes one call of the store
// and one of its limit, in turns, and each side's figure is the median of its calls. The two
// sides thus see the same machine call by call; a write's time hangs on the disk, which others
// share, and runs of whole benchmarks one after the other compared moments as much as code.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "SettingsText.h"
#include "settings/Properties.h"

namespace {

// The file of the given size and kind in the work folder, written anew.
std::string settingsFile(benchmark::State& state, const char* kind) {
    std::size_t size = static_cast<std::size_t>(state.range(0));
    std::string path = bench::workFolder() + "/" + kind + "-" + std::to_string(size) + ".ini";
    bench::writeWholeFile(path, bench::settingsText(size));
    if (path.size() >= static_cast<std::size_t>(Properties::FILE_NAME_SIZE)) {
        state.SkipWithError("the work folder's path is too long for the store's file name");
    }
    return path;
}

// Each operation returns false when it failed or read a wrong value.

class StoreRead {
  public:
    explicit StoreRead(const std::string& path) : properties(path.c_str()) {}
    bool operator()() {
        std::unique_ptr<std::string> value(properties.getString(&section, &key));
        return value && *value == bench::STORE_VALUE;
    }

  private:
    Properties properties;
    const std::string section = bench::STORE_SECTION;
    const std::string key = bench::STORE_KEY;
};

class ReadLimit {
  public:
    ReadLimit(const std::string& path, std::size_t size) : path(path), buffer(size + 1) {}
    bool operator()() {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t length = ::read(fd, buffer.data(), buffer.size() - 1);
        ::close(fd);
        // strstr rather than memmem: glibc's strstr compares 16 bytes at a time and is several
        // times faster here, so the limit is the tighter one.
        buffer[length > 0 ? static_cast<std::size_t>(length) : 0] = '\0';
        const char* found = std::strstr(buffer.data(), needle.c_str());
        benchmark::DoNotOptimize(found);
        return found != nullptr;
    }

  private:
    std::string path;
    std::vector<char> buffer;  // the file and a terminator
    const std::string needle = std::string("\n") + bench::STORE_KEY + "=";
};

// Writes alternate between two values of the same length: a write that changes nothing would
// not touch the file, and the file keeps its size.
class StoreWrite {
  public:
    explicit StoreWrite(const std::string& path) : properties(path.c_str()) {}
    bool operator()() { return properties.setString(&section, &key, &values[++turn & 1]) != 0; }

  private:
    Properties properties;
    const std::string section = bench::STORE_SECTION;
    const std::string key = bench::STORE_KEY;
    const std::string values[2] = {bench::STORE_WRITTEN[0], bench::STORE_WRITTEN[1]};
    unsigned turn = 0;
};

class WriteLimit {
  public:
    WriteLimit(const std::string& path, std::size_t size)
        : text(bench::settingsText(size)),
          folder(::open(bench::workFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
          name(path.substr(path.rfind('/') + 1)),
          temporary("." + name + ".tmp") {}
    ~WriteLimit() { ::close(folder); }
    WriteLimit(const WriteLimit&) = delete;
    WriteLimit& operator=(const WriteLimit&) = delete;

    bool operator()() {
        int fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        bool ok =
            fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ok = ok && ::fsync(fd) == 0;
        ok = ::close(fd) == 0 && ok;
        ok = ok && ::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0;
        return ok && ::fsync(folder) == 0;
    }

  private:
    std::string text;
    int folder;
    std::string name;
    std::string temporary;
};

template <typename Operation>
void repeat(benchmark::State& state, Operation& operation, const char* failure) {
    for (auto _ : state) {
        if (!operation()) {
            state.SkipWithError(failure);
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_StoreRead(benchmark::State& state) {
    StoreRead read(settingsFile(state, "read"));
    repeat(state, read, "the store read a wrong value");
}

void BM_ReadLimit(benchmark::State& state) {
    ReadLimit read(settingsFile(state, "read"), static_cast<std::size_t>(state.range(0)));
    repeat(state, read, "the key is not in the file");
}

void BM_StoreWrite(benchmark::State& state) {
    StoreWrite write(settingsFile(state, "write"));
    repeat(state, write, "the store failed to write");
}

void BM_WriteLimit(benchmark::State& state) {
    WriteLimit write(settingsFile(state, "limit"), static_cast<std::size_t>(state.range(0)));
    repeat(state, write, "the durable write failed");
}

double median(std::vector<double>& values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// One call of each side per iteration, the first in turns; counters store_us and limit_us are
// the medians of each side's calls, ratio their quotient.
template <typename Store, typename Limit>
void pair(benchmark::State& state, Store& store, Limit& limit) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> storeTimes;
    std::vector<double> limitTimes;
    auto timed = [](auto& operation, std::vector<double>& times) {
        auto start = Clock::now();
        bool ok = operation();
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        return ok;
    };
    bool storeFirst = false;
    for (auto _ : state) {
        storeFirst = !storeFirst;
        bool ok = storeFirst ? timed(store, storeTimes) && timed(limit, limitTimes)
                             : timed(limit, limitTimes) && timed(store, storeTimes);
        if (!ok) {
            state.SkipWithError("a call failed");
            return;
        }
    }
    double storeMedian = median(storeTimes);
    double limitMedian = median(limitTimes);
    state.counters["store_us"] = storeMedian;
    state.counters["limit_us"] = limitMedian;
    state.counters["ratio"] = limitMedian > 0 ? storeMedian / limitMedian : 0;
}

void BM_ReadPair(benchmark::State& state) {
    std::string path = settingsFile(state, "read");
    StoreRead store(path);
    ReadLimit limit(path, static_cast<std::size_t>(state.range(0)));
    pair(state, store, limit);
}

void BM_WritePair(benchmark::State& state) {
    StoreWrite store(settingsFile(state, "write"));
    WriteLimit limit(settingsFile(state, "limit"), static_cast<std::size_t>(state.range(0)));
    pair(state, store, limit);
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_StoreRead)->Apply(sizes);
BENCHMARK(BM_ReadLimit)->Apply(sizes);
BENCHMARK(BM_StoreWrite)->Apply(sizes);
BENCHMARK(BM_WriteLimit)->Apply(sizes);
BENCHMARK(BM_ReadPair)->Apply(sizes);
BENCHMARK(BM_WritePair)->Apply(sizes);
