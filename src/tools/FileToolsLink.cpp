// Shortcut creation: the steps and their log lines, the same on every system; the platform's
// ShellLink does each step (the shell link object on Windows, a desktop entry elsewhere).
#include <memory>

#include "common/zelDebug.h"
#include "platform/Environment.h"
#include "platform/Link.h"
#include "platform/Text.h"
#include "tools/FileTools.h"

namespace {
// MAX_PATH: the wide link name and the working directory are held in buffers of this many
// characters, terminator included.
const int PATH_LIMIT = 260;
}  // namespace

bool FileTools::createLink(const std::string& target, const std::string& linkFile,
                           const std::string& description) {
    zelLog(MODULE_NAME, 0, "Creating link %s -> %s  ...", target.c_str(), linkFile.c_str());
    platform::ShellLink::initializeThread();

    platform::ShellLink link;
    if (link.create() < 0) {
        zelLog(MODULE_NAME, 0, "Link creation done");
        return false;
    }

    zelLog(MODULE_NAME, 0, "setPath\n");
    if (link.setPath(target.c_str()) < 0) {
        link.release();
        zelLog(MODULE_NAME, 0, "Blad w trakcie ustawiania sciezki");
        return false;
    }

    zelLog(MODULE_NAME, 0, "setDesc");
    if (link.setDescription(description.c_str()) < 0) {
        link.release();
        zelLog(MODULE_NAME, 0, "Blad w trakcie ustawiania opisu");
        return false;
    }

    // A directory that does not fit leaves the buffer untouched; an empty text is then a safer
    // working directory than whatever the memory held.
    std::unique_ptr<char[]> folder(new char[PATH_LIMIT + 1]);
    folder[0] = '\0';
    platform::currentDirectory(PATH_LIMIT, folder.get());
    platform::HResult status = link.setWorkingDirectory(folder.get());
    folder.reset();
    if (status < 0) {
        link.release();
        zelLog(MODULE_NAME, 0, "Blad w trakcie ustawiania katalogu roboczego");
        return false;
    }

    // A link path that does not fit the wide name would be saved cut short, under a name nobody
    // asked for. It fails here, before anything is written, and counts as a failure to make the
    // link file itself.
    wchar_t wideName[PATH_LIMIT];
    if (platform::ansiToWide(linkFile.c_str(), wideName, PATH_LIMIT) == 0) {
        link.release();
        zelLog(MODULE_NAME, 0, "Blad w trakcie tworzenia linku");
        return false;
    }

    zelLog(MODULE_NAME, 0, "cast");
    if (link.queryPersistFile() < 0) {
        link.release();
        zelLog(MODULE_NAME, 0, "Blad w trakcie tworzenia linku");
        return false;
    }

    zelLog(MODULE_NAME, 0, "save");
    platform::HResult saved = link.save(wideName);
    link.releasePersistFile();
    link.release();
    zelLog(MODULE_NAME, 0, "Link creation done");
    return saved >= 0;
}
