// The real program, traced: the manager goes in before the checker. The renames of one run, read
// with strace (the run alone, not the programs that it starts), put TavloManager.exe in place
// before TavloChecker.exe, and both before the manual.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "e2e/Installed.h"

namespace {

using namespace e2e;

// The line of the first rename onto "<name>", or -1.
long renameOnto(const std::string& trace, const std::string& name) {
    long number = 0;
    for (std::size_t at = 0; at < trace.size(); ++number) {
        std::size_t end = trace.find('\n', at);
        if (end == std::string::npos) end = trace.size();
        const std::string line = trace.substr(at, end - at);
        at = end + 1;
        if (line.rfind("rename", 0) == 0 && line.find("\"" + name + "\")") != std::string::npos) {
            return number;
        }
    }
    return -1;
}

TEST(UpdateRunTraced, TheManagerGoesInBeforeTheChecker) {
    Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
    installed.offer(manifestOffering(NEW_VERSION, OLD_VERSION, OLD_VERSION));
    TempDir base("trace");
    const fs::path trace = base.path() / "trace";
    {
        const std::string probe = "strace -o /dev/null true 2>" + trace.string() + " >/dev/null";
        if (std::system(probe.c_str()) != 0) {
            const std::string why = readFile(trace);
            if (why.find("ptrace") != std::string::npos ||
                why.find("not permitted") != std::string::npos) {
                GTEST_SKIP() << "strace may not trace here: " << why;
            }
            FAIL() << "strace does not run (is it installed?): " << why;
        }
    }
    // LeakSanitizer cannot work under ptrace: a sanitizer build's traced run leaves the leak check
    // to its untraced runs (the variable means nothing to other builds).
    const std::string command =
        "cd '" + installed.root().string() +
        "' && ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -qq -o '" +
        trace.string() + "' -e trace=rename,renameat,renameat2 '" + updatePath() + "'";
    ASSERT_EQ(0, std::system(command.c_str()));
    ASSERT_TRUE(installed.replaced("TavloManager.exe"));
    ASSERT_TRUE(installed.replaced("TavloChecker.exe"));

    const std::string calls = readFile(trace);
    const long manager = renameOnto(calls, "TavloManager.exe");
    const long checker = renameOnto(calls, "TavloChecker.exe");
    const long manual = renameOnto(calls, MANUAL);
    EXPECT_GE(manager, 0) << calls;
    EXPECT_GT(checker, manager) << calls;
    EXPECT_GT(manual, checker) << calls;
}

}  // namespace
