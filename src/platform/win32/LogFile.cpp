// Only Win32 code.
#include "platform/LogFile.h"

namespace platform {

std::FILE* openLogFile(const char* path) {
    // "N": the handle is not inherited by the programs the updater starts.
    return std::fopen(path, "aN");
}

}  // namespace platform
