// FileTools::deleteRecursive("update\\*") over the hostile update folders of HostileFolders.h:
// it empties the folder as far as it may, never touches what a link or a second name points to,
// never waits on a FIFO, and reports the first error it met after going on past it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <string>
#include <vector>

#include "helpers/HostileFolders.h"
#include "helpers/ReliabilityReport.h"
#include "helpers/TestSupport.h"
#include "helpers/Unprivileged.h"
#include "tools/FileTools.h"

namespace {

using namespace testsupport;
using namespace reliability;

// The descriptors that a process gets by default on most systems: the walk holds one per level,
// so the deep tree must get through within them. Lowering its own soft limit is open to every
// process, so the child's limit is the one given here.
rlim_t usualDescriptorLimit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return RLIM_INFINITY;
    return std::min<rlim_t>(limit.rlim_cur, 1024);
}

void limitDescriptors(rlim_t descriptors) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = descriptors;
    setrlimit(RLIMIT_NOFILE, &limit);
}

std::vector<std::string> fileToolsMessages(const Installation& installation) {
    std::vector<std::string> own;
    const std::string tag = "FileTools: ";
    for (const std::string& line : installation.logMessages()) {
        if (line.compare(0, tag.size(), tag) == 0) own.push_back(line.substr(tag.size()));
    }
    return own;
}

TEST(ReliabilityHostileFolders, DeleteRecursiveEmptiesWhatItMayAndNothingOutside) {
    CaseCounter counter;
    int outsideKept = 0;
    const rlim_t descriptors = usualDescriptorLimit();
    for (const HostileFolder& c : hostileFolders()) {
        SCOPED_TRACE(c.name);
        counter.begin();
        Installation installation;  // the current directory, with logging on
        TempDir outside("outside");
        fillOutside(outside.path());
        const auto outsideBefore = snapshot(outside.path());
        const fs::path update = installation.root() / "update";
        fs::create_directories(update);
        c.make(update, outside.path());
        const bool unprivileged = !c.keptFromTheUser.empty();
        if (unprivileged) {
            std::vector<fs::path> kept;
            for (const std::string& k : c.keptFromTheUser) kept.push_back(update / k);
            handOver(installation.root(), kept);
            handOver(installation.applicationData() / "Tavlo");
        }

        // In a child, so that it can give up root, and so that its log decides afresh.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            limitDescriptors(descriptors);
            if (unprivileged && !dropRoot()) _exit(125);
            _exit(FileTools::deleteRecursive("update\\*") ? 0 : 1);
        }
        EXPECT_EQ(c.error == 0 ? 0 : 1, exitCodeOf(child));

        EXPECT_TRUE(fs::is_directory(update));
        EXPECT_EQ(c.left, namesBelow(update));
        const auto outsideAfter = snapshot(outside.path());
        if (outsideAfter == outsideBefore) ++outsideKept;
        EXPECT_EQ(outsideBefore, outsideAfter);
        std::vector<std::string> expected = {"Usuwam update\\*"};
        if (c.error != 0) {
            expected.push_back("Error while recursive deleting files " + std::to_string(c.error) +
                               ".");
        }
        EXPECT_EQ(expected, fileToolsMessages(installation));
        counter.end();
    }
    reportReliability("hostile update folders, FileTools::deleteRecursive: " + counter.figures() +
                      " (" + caseNames(runningAsRoot() ? " as nobody" : "") +
                      (descriptors == RLIM_INFINITY ? std::string("; no limit of")
                                                    : "; within " + std::to_string(descriptors)) +
                      " descriptors); nothing outside changed in " + std::to_string(outsideKept) +
                      " of " + std::to_string(counter.totalCount()));
}

}  // namespace
