// Only Linux code (with glibc).
#include "platform/linux/ProcessName.h"

namespace platform {

namespace {

const std::string_view DELETED_MARK = " (deleted)";
const std::string_view WINE_LOADERS[] = {"wine", "wine64", "wine-preloader", "wine64-preloader"};

std::string_view afterLast(std::string_view text, std::string_view separators) {
    std::size_t at = text.find_last_of(separators);
    return at == std::string_view::npos ? text : text.substr(at + 1);
}

}  // namespace

std::string_view withoutDeletedMark(std::string_view exeLink) {
    // The strict comparison keeps the subtraction from wrapping and leaves a text that is only the
    // mark whole.
    if (exeLink.size() > DELETED_MARK.size() &&
        exeLink.substr(exeLink.size() - DELETED_MARK.size()) == DELETED_MARK) {
        exeLink.remove_suffix(DELETED_MARK.size());
    }
    return exeLink;
}

std::string_view imageName(std::string_view exeLink, std::string_view argv0) {
    std::string_view argvName = afterLast(argv0, "/\\");
    if (exeLink.empty()) return argvName;
    // The mark goes first, so that a replaced loader, "/usr/bin/wine64 (deleted)", still matches
    // as wine64.
    std::string_view exeName = afterLast(withoutDeletedMark(exeLink), "/");
    if (!argvName.empty()) {
        for (std::string_view loader : WINE_LOADERS) {
            // For wine64 with argv0 "C:\Games\app.exe" this gives app.exe; with an empty argv0 the
            // loader's own name stands.
            if (exeName == loader) return argvName;
        }
    }
    return exeName;
}

}  // namespace platform
