// Only generic UNIX code.
#include "platform/LogFile.h"

#include "platform/posix/NativePath.h"

namespace platform {

std::FILE* openLogFile(const char* path) {
    // "e": close-on-exec, so that the programs the updater starts do not inherit the log.
    return std::fopen(nativePath(path).c_str(), "ae");
}

}  // namespace platform
