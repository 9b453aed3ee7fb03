// What someone who may create files beside a file that the updater replaces can plant at the names
// that dead writers leave (ReplacementName.h): a symbolic link to a file or a folder elsewhere, or
// a hard link to a file elsewhere. The next write of the file sweeps such names away as a dead
// writer's, and the sweep removes at most the name itself: what a link leads to stays, byte for
// byte, and the write succeeds. One table of plants and writes, both back ends. Under Wine the
// links are the host's, which Wine's own calls follow.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "helpers/HostLinks.h"
#include "helpers/KilledWriter.h"
#include "helpers/ReliabilityReport.h"
#include "helpers/TestSupport.h"
#include "platform/ReplacementName.h"

namespace {

using namespace testsupport;

// A process id that no running process has: a backup that names it is a dead writer's.
const unsigned long DEAD_PROCESS = 99999999;

struct Plant {
    const char* name;
    // The dead writer's name beside the file called target.
    std::function<std::string(const std::string& target)> at;
    // Makes link at path to what lies outside; nothing, or why this system cannot.
    std::function<Unmade(const fs::path& link, const fs::path& outside)> make;
};

const Plant PLANTS[] = {
    {"link to a file at a new file's name",
     [](const std::string& target) {
         return platform::replacementName(platform::replacementPrefix(target), DEAD_PROCESS, 1);
     },
     [](const fs::path& link, const fs::path& outside) {
         return makeLink(link, outside / "theirs.txt", false);
     }},
    {"link to a file at a backup's name",
     [](const std::string& target) {
         return platform::backupName(platform::replacementPrefix(target), DEAD_PROCESS, 1);
     },
     [](const fs::path& link, const fs::path& outside) {
         return makeLink(link, outside / "theirs.txt", false);
     }},
    {"link to a folder at a new file's name",
     [](const std::string& target) {
         return platform::replacementName(platform::replacementPrefix(target), DEAD_PROCESS, 2);
     },
     [](const fs::path& link, const fs::path& outside) {
         return makeLink(link, outside / "folder", true);
     }},
    // Unlinking a second name leaves the file under its own.
    {"hard link to a file at a new file's name",
     [](const std::string& target) {
         return platform::replacementName(platform::replacementPrefix(target), DEAD_PROCESS, 3);
     },
     [](const fs::path& link, const fs::path& outside) -> Unmade {
         std::error_code error;
         fs::create_hard_link(outside / "hard.txt", link, error);
         if (error) return "hard link: " + error.message();
         return std::nullopt;
     }},
};

struct Write {
    const char* name;
    const char* target;
    Writing writing;
};

// The settings write and a program's copy: each sweeps its file's dead writers first.
const Write WRITES[] = {
    {"settings write", "TavloManager.ini", Writing::Settings},
    {"copy over a program", "TavloManager.exe", Writing::Copy},
};

// Every file below folder with its bytes, by its path relative to folder.
std::map<std::string, std::string> filesBelow(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const std::string& name : pathsBelow(folder)) {
        if (fs::is_regular_file(folder / name)) files[name] = readFile(folder / name);
    }
    return files;
}

TEST(ReliabilityDeadWriterNames, ASweepRemovesNothingThatAPlantedLinkLeadsTo) {
    CaseCounter counter;
    int made = 0, kept = 0;
    std::string skipped;
    for (const Write& write : WRITES) {
        for (const Plant& plant : PLANTS) {
            SCOPED_TRACE(std::string(write.name) + ", " + plant.name);
            counter.begin();
            TempDir outside("outside");
            writeFile(outside.path() / "theirs.txt", "their file");
            writeFile(outside.path() / "hard.txt", "their file under a second name");
            fs::create_directories(outside.path() / "folder");
            writeFile(outside.path() / "folder" / "inside.txt", "their file in a folder");
            TempDir folder("installation");
            const fs::path target = folder.path() / write.target;
            WriteJob job{write.writing, target.string(), {}};
            if (write.writing == Writing::Settings) {
                writeFile(target, "[update]\r\nk=old\r\n");
                job.states[0] = "new";
                job.states[1] = "newer";
            } else {
                writeFile(target, "old program");
                writeFile(folder.path() / "new.exe", "new program");
                job.states[0] = (folder.path() / "new.exe").string();
                job.states[1] = job.states[0];
            }
            const fs::path planted = folder.path() / plant.at(write.target);
            if (Unmade why = plant.make(planted, outside.path())) {
                skipped += std::string(skipped.empty() ? "" : "; ") + plant.name + ": " + *why;
                counter.end();
                continue;
            }
            ++made;
            const auto before = filesBelow(outside.path());

            EXPECT_TRUE(writeState(job, 0));

            EXPECT_EQ(before, filesBelow(outside.path()));
            if (filesBelow(outside.path()) == before) ++kept;
            if (write.writing == Writing::Copy) {
                EXPECT_EQ("new program", readFile(target));
            } else {
                EXPECT_NE(std::string::npos, readFile(target).find("k=new"));
            }
            counter.end();
        }
    }
    reportReliability("links planted at dead writers' names: " + counter.figures() + ", " +
                      std::to_string(made) + " planted, what they lead to kept in " +
                      std::to_string(kept) + (skipped.empty() ? "" : "; not made: " + skipped));
    if (made == 0) GTEST_SKIP() << skipped;
}

}  // namespace
