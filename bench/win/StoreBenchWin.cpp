// The settings store's read and write in the Windows build, where a read goes to
// GetPrivateProfileStringA and a write to WritePrivateProfileStringA on a copy of the file that is
// then flushed and moved over it; run under Wine by scripts/bench. Google Benchmark is not to be
// had for mingw, so this is a plain timing loop: each case runs in batches of at least 0.2 s, and
// the median of five batches is printed, one line per case:
//     <case> <file size> <nanoseconds per call>
// The store's write ("write") is measured against the least that a write costs which a killed
// writer cannot cut, with the system's function ("write_staged"): the file's bytes, held in
// memory, written to a new file beside it, WritePrivateProfileStringA on that file, the file
// flushed and moved over the old one through its handle; without reading the old file, taking
// turns or keeping attributes, which the store's write adds. Beside them, on files of the same
// bytes, their batches in turns, the system's own write in place, which a kill can cut
// ("write_flush": WritePrivateProfileStringA on the file itself, then the file opened and flushed
// with FlushFileBuffers).
// The files are those of the Linux benchmark (the same generator, the same bytes), made in the
// current directory, which must hold no TavloManager.ini (it would switch logging on).
//
// Wine keeps the last ten profile files it read in memory and serves a file from there while the
// file's write time is unchanged and more than about two seconds old. So reads are measured two
// ways: "read_uncached" goes round eleven copies of the file, so that every call reads and parses
// the file as the Linux store does; "read_cached" reads one file whose write time lies an hour
// back, so that the calls after the first only check the time and look the key up in memory.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SettingsText.h"
#include "platform/win32/Support.h"
#include "settings/Properties.h"

namespace {

const int COPIES = 11;  // one more than Wine keeps in memory
const int BATCHES = 5;
const double BATCH_SECONDS = 0.2;

std::string currentFolder() {
    char buffer[MAX_PATH];
    DWORD length = GetCurrentDirectoryA(sizeof buffer, buffer);
    return std::string(buffer, length < sizeof buffer ? length : 0);
}

bool writeFile(const std::string& path, const std::string& bytes) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

// Sets the file's write time an hour back.
bool ageFile(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER time;
    time.LowPart = now.dwLowDateTime;
    time.HighPart = now.dwHighDateTime;
    time.QuadPart -= 3600ULL * 10000000ULL;
    FILETIME past{time.LowPart, time.HighPart};
    BOOL ok = SetFileTime(file, nullptr, nullptr, &past);
    CloseHandle(file);
    return ok != 0;
}

// The system's write of a key, then the file flushed to disk.
bool writeThenFlush(const std::string& path, const char* value) {
    if (!WritePrivateProfileStringA(bench::STORE_SECTION, bench::STORE_KEY, value, path.c_str())) {
        return false;
    }
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BOOL flushed = FlushFileBuffers(file);
    CloseHandle(file);
    return flushed != 0;
}

// The steps that no write which replaces the file can leave out, on the bytes of the file (see
// above); n names the new file.
bool stagedWrite(const std::string& path, const std::string& bytes, const char* value, long n) {
    const std::string staged = path + "." + std::to_string(n) + ".staged";
    if (!writeFile(staged, bytes) ||
        !WritePrivateProfileStringA(bench::STORE_SECTION, bench::STORE_KEY, value,
                                    staged.c_str())) {
        return false;
    }
    HANDLE file =
        CreateFileA(staged.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool done = FlushFileBuffers(file) && platform::moveByHandle(file, path) == 0;
    CloseHandle(file);
    return done;
}

using Clock = std::chrono::steady_clock;

// The number of calls that fills a batch; 0 when a call failed.
long batchSize(const std::function<bool()>& call) {
    long count = 1;
    for (;;) {
        auto start = Clock::now();
        for (long i = 0; i < count; ++i) {
            if (!call()) return 0;
        }
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (seconds >= BATCH_SECONDS / 4) {
            return std::max(1L, static_cast<long>(count * BATCH_SECONDS / seconds));
        }
        count *= 4;
    }
}

// The time per call of one batch of count calls, in nanoseconds; -1 when a call failed.
double batch(const std::function<bool()>& call, long count) {
    auto start = Clock::now();
    for (long i = 0; i < count; ++i) {
        if (!call()) return -1;
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
           static_cast<double>(count);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The median over the batches of the time per call of each call, in nanoseconds, their batches
// in turns; -1 for one whose call failed.
std::vector<double> measure(const std::vector<std::function<bool()>>& calls) {
    std::vector<long> counts;
    for (const auto& call : calls) counts.push_back(batchSize(call));
    std::vector<std::vector<double>> perCall(calls.size());
    for (int b = 0; b < BATCHES; ++b) {
        for (std::size_t i = 0; i < calls.size(); ++i) {
            perCall[i].push_back(counts[i] > 0 ? batch(calls[i], counts[i]) : -1);
        }
    }
    std::vector<double> medians;
    for (const auto& times : perCall) {
        bool failed = std::find(times.begin(), times.end(), -1.0) != times.end();
        medians.push_back(failed ? -1 : median(times));
    }
    return medians;
}

double measure(const std::function<bool()>& call) {
    return measure(std::vector<std::function<bool()>>{call})[0];
}

}  // namespace

int main() {
    std::string folder = currentFolder();
    if (folder.empty() ||
        GetFileAttributesA((folder + "\\TavloManager.ini").c_str()) != INVALID_FILE_ATTRIBUTES) {
        std::fprintf(stderr, "run me in a folder without TavloManager.ini\n");
        return 1;
    }
    const std::string section = bench::STORE_SECTION;
    const std::string key = bench::STORE_KEY;
    const std::size_t sizes[] = {1 << 10, 64 << 10, 1 << 20};
    int failures = 0;
    for (std::size_t size : sizes) {
        std::string text = bench::settingsText(size);
        std::string stem = folder + "\\win-" + std::to_string(size);

        std::vector<std::unique_ptr<Properties>> copies;
        for (int i = 0; i < COPIES; ++i) {
            std::string path = stem + "-" + std::to_string(i) + ".ini";
            if (!writeFile(path, text)) return 1;
            copies.emplace_back(new Properties(path.c_str()));
        }
        int turn = 0;
        auto read = [&](Properties& properties) {
            std::unique_ptr<std::string> value(properties.getString(&section, &key));
            return value && *value == bench::STORE_VALUE;
        };
        double uncached = measure([&] { return read(*copies[turn++ % COPIES]); });

        std::string agedPath = stem + "-aged.ini";
        if (!writeFile(agedPath, text) || !ageFile(agedPath)) return 1;
        Properties aged(agedPath.c_str());
        double cached = measure([&] { return read(aged); });

        std::string writtenPath = stem + "-write.ini";
        std::string directPath = stem + "-direct.ini";
        std::string stagedPath = stem + "-staged.ini";
        if (!writeFile(writtenPath, text) || !writeFile(directPath, text) ||
            !writeFile(stagedPath, text)) {
            return 1;
        }
        Properties written(writtenPath.c_str());
        const std::string values[2] = {bench::STORE_WRITTEN[0], bench::STORE_WRITTEN[1]};
        int directTurn = 0;
        long stagedTurn = 0;
        std::vector<double> writes = measure(
            {[&] { return written.setString(&section, &key, &values[++turn & 1]) != 0; },
             [&] { return writeThenFlush(directPath, bench::STORE_WRITTEN[++directTurn & 1]); },
             [&] {
                 ++stagedTurn;
                 return stagedWrite(stagedPath, text, bench::STORE_WRITTEN[stagedTurn & 1],
                                    stagedTurn);
             }});

        std::printf(
            "read_uncached %zu %.0f\nread_cached %zu %.0f\nwrite %zu %.0f\nwrite_flush %zu "
            "%.0f\nwrite_staged %zu %.0f\n",
            size, uncached, size, cached, size, writes[0], size, writes[1], size, writes[2]);
        std::fflush(stdout);
        failures +=
            (uncached < 0) + (cached < 0) + (writes[0] < 0) + (writes[1] < 0) + (writes[2] < 0);
    }
    return failures == 0 ? 0 : 1;
}
