#include "tools/FileTools.h"

#include <cstring>

#include "common/zelDebug.h"
#include "platform/Environment.h"
#include "platform/Files.h"

const char* const FileTools::MODULE_NAME = "FileTools";

namespace {
// The longest path the system's fixed buffers take, without the terminator.
const std::size_t MAX_PATH_LENGTH = 260;
}  // namespace

bool FileTools::copyFile(const char* source, const char* target) {
    zelLog(MODULE_NAME, 0, "Kopiuje %s => %s", source, target);
    return platform::copyFile(source, target) == 0;
}

bool FileTools::copyFilesTogether(const std::vector<platform::FileCopy>& copies, bool* mixed,
                                  platform::PlacedFiles* kept) {
    for (const platform::FileCopy& copy : copies) {
        zelLog(MODULE_NAME, 0, "Kopiuje %s => %s", copy.source.c_str(), copy.target.c_str());
    }
    std::size_t failed = 0;
    std::vector<std::size_t> notPutBack;
    platform::NativeError error =
        kept != nullptr ? platform::copyFilesKeepingBackups(copies, *kept, &failed, &notPutBack)
                        : platform::copyFilesTogether(copies, &failed, &notPutBack);
    if (error != 0 && failed < copies.size()) {
        zelLog(MODULE_NAME, 0, "Error while copying %s => %s: %lu.", copies[failed].source.c_str(),
               copies[failed].target.c_str(), error);
    }
    for (std::size_t i : notPutBack) {
        zelLog(MODULE_NAME, 0, "Nie udalo sie przywrocic %s, jego stara wersja zostaje obok",
               copies[i].target.c_str());
    }
    if (mixed != nullptr) *mixed = !notPutBack.empty();
    return error == 0;
}

bool FileTools::deleteFile(const std::string& path) {
    zelLog(MODULE_NAME, 0, "Usuwam %s", path.c_str());
    return platform::deleteFile(path.c_str()) == 0;
}

char* FileTools::getAbsolutePath(const char* name) {
    if (name == nullptr) return nullptr;
    char* path = new char[MAX_PATH_LENGTH + 1];
    // The directory has to leave room for its terminator in the 260 bytes offered; a longer one
    // is reported by the size it needs, and nothing is written.
    unsigned long length = platform::currentDirectory(MAX_PATH_LENGTH, path);
    std::size_t nameLength = std::strlen(name);
    if (length == 0 || length >= MAX_PATH_LENGTH || length + 1 + nameLength > MAX_PATH_LENGTH) {
        delete[] path;
        return nullptr;
    }
    path[length] = '\\';
    std::memcpy(path + length + 1, name, nameLength + 1);
    return path;
}

bool FileTools::deleteRecursive(const char* pattern, bool* folderIsLink) {
    zelLog(MODULE_NAME, 0, "Usuwam %s", pattern);
    std::vector<std::string> left;
    platform::ShellOperationResult result = platform::deleteMatching(pattern, &left);
    if (folderIsLink != nullptr) {
        *folderIsLink = result == platform::FOLDER_IS_LINK;
        if (*folderIsLink) return false;  // the caller says so
    }
    // A link that the system cannot remove without reaching what it leads to stays, by name.
    for (const std::string& link : left)
        zelLog(MODULE_NAME, 0, "Nie usuwam dowiazania %s", link.c_str());
    if (result > 0) zelLog(MODULE_NAME, 0, "Error while recursive deleting files %i.", result);
    return result == 0;
}

bool FileTools::fileExist(const std::string& path) {
    return platform::findFirstMatch(path.c_str()) == 0;
}
