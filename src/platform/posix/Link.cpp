// Only generic UNIX code. The shortcut here is a freedesktop desktop entry (a .desktop file):
// the target becomes its Exec line, the description its Comment and the working
// directory its Path.
#include "platform/Link.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <exception>
#include <new>
#include <random>
#include <string>

#include "platform/Text.h"
#include "platform/posix/NativePath.h"

namespace platform {

namespace {

struct DesktopEntry {
    std::string target;
    std::string description;
    std::string folder;
};

DesktopEntry* entryOf(void* link) {
    return static_cast<DesktopEntry*>(link);
}

// The escapes of the format's string values; everything else passes as it is. A leading space
// would be taken for padding after '=' and dropped by readers.
std::string escapeValue(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case ' ':
                out += i == 0 ? "\\s" : " ";
                break;
            default:
                out += c;
        }
    }
    return out;
}

bool needsQuotes(const std::string& argument) {
    if (argument.empty()) return true;
    for (char c : argument) {
        if (static_cast<unsigned char>(c) < 0x20 || std::strchr(" \"'\\><~|&;$*?#()`", c)) {
            return true;
        }
    }
    return false;
}

// The target as the single argument of an Exec line, before the string escapes: quoted when it
// holds a reserved character, with '%' doubled so that no field code is read into it.
std::string execArgument(const std::string& target) {
    bool quoted = needsQuotes(target);
    std::string out = quoted ? "\"" : "";
    for (char c : target) {
        if (c == '%') {
            out += "%%";
        } else {
            if (quoted && std::strchr("\"`$\\", c)) out += '\\';
            out += c;
        }
    }
    if (quoted) out += '"';
    return out;
}

// The file's name without its folder and without its last extension, so that "Tavlo.lnk" shows
// as "Tavlo". A leading dot starts a hidden name, not an extension.
std::string displayName(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

std::string entryText(const DesktopEntry& entry, const std::string& path) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           escapeValue(displayName(path)) + "\nExec=" + escapeValue(execArgument(entry.target)) +
           "\nComment=" + escapeValue(entry.description) + "\nPath=" + escapeValue(entry.folder) +
           "\n";
}

long writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Replaces path with text so that a reader sees the old entry or the new one, never half of one:
// the text goes into a temporary file in the same folder, reaches the disk, and is renamed over
// path. A failure leaves path as it was and removes the temporary file.
long replaceFile(const std::string& path, const std::string& text) {
    std::size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::random_device random;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = folder + (slash == std::string::npos ? "/" : "") + ".link-" +
                    std::to_string(random()) + ".tmp";
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 100)) return -errno;
    }
    long status = writeAll(fd, text);
    if (status == 0 && ::fsync(fd) != 0) status = -errno;
    if (::close(fd) != 0 && status == 0) status = -errno;
    if (status == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) status = -errno;
    if (status != 0) {
        ::unlink(temporary.c_str());
        return status;
    }
    // The rename itself reaches the disk with the folder; a folder that cannot be synced still
    // holds the new entry.
    int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return 0;
}

long assign(std::string& field, const char* value) {
    try {
        field = value ? value : "";
        return 0;
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    }
}

}  // namespace

void ShellLink::initializeThread() {}

ShellLink::~ShellLink() {
    releasePersistFile();
    release();
}

long ShellLink::create() {
    link = new (std::nothrow) DesktopEntry;
    return link ? 0 : -ENOMEM;
}

long ShellLink::setPath(const char* target) {
    return assign(entryOf(link)->target, target);
}

long ShellLink::setDescription(const char* description) {
    return assign(entryOf(link)->description, description);
}

long ShellLink::setWorkingDirectory(const char* folder) {
    return assign(entryOf(link)->folder, folder);
}

long ShellLink::queryPersistFile() {
    // The entry saves itself; the second reference only mirrors the steps on Windows.
    persistFile = link;
    return 0;
}

long ShellLink::save(const wchar_t* linkFile) {
    try {
        std::string narrow(std::wcslen(linkFile) * 4 + 1, '\0');
        if (wideToUtf8(linkFile, &narrow[0], static_cast<int>(narrow.size())) == 0) {
            return -EINVAL;
        }
        std::string path = nativePath(narrow.c_str());
        return replaceFile(path, entryText(*entryOf(persistFile), path));
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    } catch (const std::exception&) {
        // std::random_device without a source of randomness.
        return -EIO;
    }
}

void ShellLink::releasePersistFile() {
    persistFile = nullptr;
}

void ShellLink::release() {
    delete entryOf(link);
    link = nullptr;
}

}  // namespace platform
