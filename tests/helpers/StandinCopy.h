#pragma once
// Copies of the stand-in program under the names tests need, and a look at the processes that
// run them. Names are made unique per test: the tests run side by side, and a process list shows
// every test's programs.
#include <chrono>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "helpers/TestSupport.h"
#include "platform/Processes.h"

namespace testsupport {

// stem + "_" + a random suffix, e.g. TavloChecker_3f9a0c2e.
inline std::string uniqueName(const std::string& stem) {
    std::random_device random;
    std::ostringstream name;
    name << stem << "_" << std::hex << random();
    return name.str();
}

// Copies the stand-in to folder/fileName and writes its settings ("sleep=...\nexit=...\n") beside
// it. Returns the copy's path.
inline fs::path installStandin(const fs::path& folder, const std::string& fileName,
                               const std::string& settings = "") {
    fs::path target = folder / fileName;
    fs::copy_file(standinPath(), target, fs::copy_options::overwrite_existing);
    if (!settings.empty()) writeFile(target.string() + ".cfg", settings);
    return target;
}

// The lines of a text file, without line ends; none for a missing file.
inline std::vector<std::string> readLines(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(readFile(path));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Polls condition every 50 ms until it holds or timeout passes; its last answer.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The ids of the running processes whose image name is exeFile.
inline std::vector<unsigned long> processIds(const std::string& exeFile) {
    std::vector<unsigned long> ids;
    platform::ProcessList list;
    if (list.open() != 0) return ids;
    platform::ProcessEntry entry;
    for (unsigned long error = list.first(entry); error == 0; error = list.next(entry)) {
        if (exeFile == entry.exeFile) ids.push_back(entry.id);
    }
    return ids;
}

// The ids of the running processes whose image name is exeFile and whose program lies in folder:
// those of one installation, whatever other tests run beside it.
inline std::vector<unsigned long> processIdsIn(const fs::path& folder, const std::string& exeFile) {
    std::vector<unsigned long> ids;
    for (unsigned long id : processIds(exeFile)) {
        platform::ProcessHandle process;
        if (platform::openProcess(id, process) != 0) continue;
        bool inside = false;
        if (platform::programLiesIn(process, folder.string().c_str(), inside) == 0 && inside) {
            ids.push_back(id);
        }
        platform::closeProcess(process);
    }
    return ids;
}

// Ends the processes whose image name is exeFile: the clean-up of tests whose programs would
// otherwise outlive them.
inline void terminateAll(const std::string& exeFile) {
    for (unsigned long id : processIds(exeFile)) {
        platform::ProcessHandle process;
        if (platform::openProcess(id, process) != 0) continue;
        platform::terminateProcess(process, 1);
        platform::closeProcess(process);
    }
}

}  // namespace testsupport
