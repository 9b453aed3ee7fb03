// Only Linux code (with glibc).
#include "platform/Environment.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

namespace {
// Each function here looks up a folder and copies its path, terminator included, into the caller's
// buffer, but they report a path that is too long differently. applicationDataFolder takes no
// size, so its caller must supply at least this many bytes.
const std::size_t FOLDER_BUFFER = 260;
}

bool applicationDataFolder(char* buffer) {
    // The per-user configuration folder of the XDG base-directory rules.
    std::string folder;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') {
        folder = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') {
            buffer[0] = '\0';
            return false;
        }
        folder = std::string(home) + "/.config";
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.size() >= FOLDER_BUFFER) {
        buffer[0] = '\0';
        return false;
    }
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return true;
}

unsigned long currentDirectory(unsigned long size, char* buffer) {
    std::string cwd(4096, '\0');
    while (::getcwd(&cwd[0], cwd.size()) == nullptr) {
        if (errno != ERANGE) return 0;
        cwd.resize(cwd.size() * 2);
    }
    cwd.resize(std::strlen(cwd.c_str()));
    // A result of size or more means that buffer was left untouched: "/tmp" gives 5 for a size of
    // 4, but 4, its length, for a size of 5.
    if (cwd.size() + 1 > size) return static_cast<unsigned long>(cwd.size() + 1);
    std::memcpy(buffer, cwd.c_str(), cwd.size() + 1);
    return static_cast<unsigned long>(cwd.size());
}

}  // namespace platform
