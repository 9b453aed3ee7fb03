// The folder lock, run unchanged through platform::lockFolder on both back ends: a thread takes a
// folder's lock, then the test asks for the lock of the same folder, or of another, by some path.
// Two threads of one process stand for two processes here, as neither back end lets a second
// thread in (a Windows mutex belongs to the thread that took it; an flock to the descriptor).
// Where the back ends differ, the difference is data of the case.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "helpers/TestSupport.h"
#include "platform/FolderLock.h"

namespace {

using namespace testsupport;

#ifdef _WIN32
const unsigned long BUSY = 258;  // WAIT_TIMEOUT
const bool WINDOWS = true;
#else
const unsigned long BUSY = EWOULDBLOCK;
const bool WINDOWS = false;
#endif

struct LockCase {
    const char* name;
    // The path by which the test asks, given the held folder and a scratch folder beside it.
    std::function<std::string(const fs::path& held, const fs::path& scratch)> path;
    bool holderEnded;  // the thread that took the lock has ended by then
    unsigned long windows;
    unsigned long elsewhere;
};

void PrintTo(const LockCase& c, std::ostream* out) {
    *out << c.name;
}

std::string upperCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

const LockCase CASES[] = {
    {"SameFolder", [](const fs::path& held, const fs::path&) { return held.string(); }, false, BUSY,
     BUSY},
    {"TrailingSeparator",
     [](const fs::path& held, const fs::path&) { return held.string() + "\\"; }, false, BUSY, BUSY},
    {"RelativeToTheCurrentDirectory",
     [](const fs::path& held, const fs::path& scratch) {
         fs::create_directory(scratch / "sub");
         fs::current_path(scratch / "sub");  // the fixture puts the old one back
         return (fs::path("..") / ".." / held.filename()).string();
     },
     false, BUSY, BUSY},
    // Windows reads paths without regard to case; elsewhere a symbolic link leads to the folder.
    {"OtherSpelling",
     [](const fs::path& held, const fs::path& scratch) {
         if (WINDOWS) return upperCase(held.string());
         fs::create_directory_symlink(held, scratch / "link");
         return (scratch / "link").string();
     },
     false, BUSY, BUSY},
    {"OtherFolder",
     [](const fs::path&, const fs::path& scratch) {
         fs::create_directory(scratch / "other");
         return (scratch / "other").string();
     },
     false, 0, 0},
    // A Windows mutex whose owner ended without releasing it is abandoned, and free; elsewhere the
    // descriptor, and so the lock, stays with the process.
    {"HolderThreadEnded", [](const fs::path& held, const fs::path&) { return held.string(); }, true,
     0, BUSY},
};

class FolderLockContract : public testing::TestWithParam<LockCase> {};

TEST_P(FolderLockContract, SecondLockIsRefusedOnlyForTheSameFolder) {
    const LockCase& c = GetParam();
    TempDir held("held");
    TempDir scratch("scratch");
    CurrentDirectory cwd(scratch.path());

    std::promise<unsigned long> taken;
    std::promise<void> end;
    std::thread holder([&] {
        taken.set_value(platform::lockFolder(held.path().string().c_str()));
        end.get_future().wait();
    });
    unsigned long took = taken.get_future().get();
    auto finish = [&] {
        if (!holder.joinable()) return;
        end.set_value();
        holder.join();
    };
    if (c.holderEnded) finish();

    std::string path = c.path(held.path(), scratch.path());
    unsigned long second = platform::lockFolder(path.c_str());
    finish();
    EXPECT_EQ(0u, took);
    EXPECT_EQ(WINDOWS ? c.windows : c.elsewhere, second) << path;
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderLockContract, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<LockCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
