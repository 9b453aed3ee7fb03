#pragma once
// Update folders that a recursive delete must get through: links out of the folder, hard links,
// a FIFO, a sub-folder the process may not empty, a very deep tree, very many files. Shared by
// the delete's own test (tests/reliability) and the real program's (tests/e2e/linux), which
// run the same table.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "helpers/TestSupport.h"

namespace reliability {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// What a folder holds, to compare before and after.

// Every entry below folder, by its path relative to folder: "dir", "link:<target>", "fifo" or
// the file's bytes. Links are not followed.
inline std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::string name = it->path().lexically_relative(folder).generic_string();
        fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status)) {
            entries[name] = "link:" + fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(status)) {
            entries[name] = "dir";
        } else if (fs::is_fifo(status)) {
            entries[name] = "fifo";
        } else {
            entries[name] = testsupport::readFile(it->path());
        }
    }
    return entries;
}

inline std::vector<std::string> namesBelow(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& [name, what] : snapshot(folder)) names.push_back(name);
    return names;
}

// ---------------------------------------------------------------------------------------------
// The cases

// A tree of the given depth below folder, built through descriptors: its paths pass the
// system's longest path (4096) long before its end, which only a walk that never names a whole
// path gets through.
inline bool makeDeepTree(const fs::path& folder, int depth) {
    const char* level = "level-of-a-deep-tree";  // 20 characters
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; fd >= 0 && i < depth; ++i) {
        if (mkdirat(fd, level, 0755) != 0) {
            close(fd);
            return false;
        }
        int next = openat(fd, level, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    if (fd < 0) return false;
    int file = openat(fd, "bottom.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    close(fd);
    if (file < 0) return false;
    close(file);
    return true;
}

inline bool makeManyFiles(const fs::path& folder, int count) {
    if (mkdir(folder.c_str(), 0755) != 0) return false;
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    char name[32];
    for (int i = 0; ok && i < count; ++i) {
        std::snprintf(name, sizeof name, "file%06d.bin", i);
        int file = openat(fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ok = file >= 0;
        if (ok) close(file);
    }
    close(fd);
    return ok;
}

constexpr int DEEP_TREE_LEVELS = 1000;
constexpr int MANY_FILES = 100000;

struct HostileFolder {
    const char* name;
    // Fills update; outside is a folder beside the installation that entries may point into,
    // and which must stay as it was.
    void (*make)(const fs::path& update, const fs::path& outside);
    // Run as a user whom permissions bind (Unprivileged.h); paths relative to update that stay
    // root's.
    std::vector<std::string> keptFromTheUser;
    // What stays in update, and the error number that the delete reports (0: none).
    std::vector<std::string> left;
    int error;
};

inline void fillOutside(const fs::path& outside) {
    fs::create_directories(outside / "folder" / "sub");
    testsupport::writeFile(outside / "keep.txt", "outside file");
    testsupport::writeFile(outside / "folder" / "sub" / "keep2.txt", "outside file in a folder");
    testsupport::writeFile(outside / "hard.bin", "a file with a second name in update");
}

inline const std::vector<HostileFolder>& hostileFolders() {
    static const std::vector<HostileFolder> cases = {
        {"links out of the folder",
         [](const fs::path& update, const fs::path& outside) {
             fs::create_directories(update / "sub");
             fs::create_symlink(outside / "keep.txt", update / "linkToFile");
             fs::create_directory_symlink(outside / "folder", update / "linkToFolder");
             fs::create_directory_symlink(outside, update / "sub" / "nestedLink");
             fs::create_directory_symlink("..", update / "sub" / "loop");
             fs::create_symlink(outside / "missing", update / "dangling");
             testsupport::writeFile(update / "sub" / "file.txt", "f");
         },
         {},
         {},
         0},
        {"hard link to a file outside",
         [](const fs::path& update, const fs::path& outside) {
             fs::create_hard_link(outside / "hard.bin", update / "hard.bin");
         },
         {},
         {},
         0},
        {"FIFO",
         [](const fs::path& update, const fs::path&) {
             fs::create_directories(update / "sub");
             mkfifo((update / "pipe").c_str(), 0644);
             mkfifo((update / "sub" / "pipe").c_str(), 0600);
         },
         {},
         {},
         0},
        {"sub-folder the user may not empty",
         [](const fs::path& update, const fs::path&) {
             fs::create_directories(update / "locked");
             fs::create_directories(update / "a" / "b");
             testsupport::writeFile(update / "locked" / "inside.txt", "i");
             testsupport::writeFile(update / "a" / "b" / "file.txt", "f");
             testsupport::writeFile(update / "zz.txt", "z");
             chmod((update / "locked").c_str(), 0555);
         },
         {"locked"},
         {"locked", "locked/inside.txt"},
         EACCES},
        {"tree 1000 levels deep",
         [](const fs::path& update, const fs::path&) {
             if (!makeDeepTree(update, DEEP_TREE_LEVELS)) throw std::runtime_error("deep tree");
         },
         {},
         {},
         0},
        {"100000 files",
         [](const fs::path& update, const fs::path&) {
             if (!makeManyFiles(update / "many", MANY_FILES)) throw std::runtime_error("files");
         },
         {},
         {},
         0},
    };
    return cases;
}

// The cases' names for a printed line, those run as the unprivileged user followed by
// unprivileged (e.g. " as nobody", or nothing where permissions bind the test itself).
inline std::string caseNames(const std::string& unprivileged) {
    std::string names;
    for (const HostileFolder& c : hostileFolders()) {
        if (!names.empty()) names += ", ";
        names += c.name;
        if (!c.keptFromTheUser.empty()) names += unprivileged;
    }
    return names;
}

}  // namespace reliability
