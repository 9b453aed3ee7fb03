// Only Linux code (with glibc). The shortcut here is a freedesktop desktop entry (a .desktop file):
// the target becomes its Exec line, the description its Comment and the working
// directory its Path. The entry is saved through a FileReplacement (FileReplacement.h), like a
// settings write or a copy.
#include "platform/Link.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "platform/linux/AnsiText.h"
#include "platform/linux/FileReplacement.h"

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

// The target arrives in the system's own form, as the link's path does ('\' between folders,
// as getAbsolutePath makes it), and is converted the same way: Exec runs a file of this system.
std::string entryText(const DesktopEntry& entry, const std::string& path) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           escapeValue(displayName(path)) +
           "\nExec=" + escapeValue(execArgument(nativePath(entry.target.c_str()))) +
           "\nComment=" + escapeValue(entry.description) + "\nPath=" + escapeValue(entry.folder) +
           "\n";
}

HResult assign(std::string& field, const char* value) {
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

HResult ShellLink::create() {
    link = new (std::nothrow) DesktopEntry;
    return link ? 0 : -ENOMEM;
}

HResult ShellLink::setPath(const char* target) {
    return assign(entryOf(link)->target, target);
}

HResult ShellLink::setDescription(const char* description) {
    return assign(entryOf(link)->description, description);
}

HResult ShellLink::setWorkingDirectory(const char* folder) {
    return assign(entryOf(link)->folder, folder);
}

HResult ShellLink::queryPersistFile() {
    // The entry saves itself; the second reference only mirrors the steps on Windows.
    persistFile = link;
    return 0;
}

HResult ShellLink::save(const wchar_t* linkFile) {
    try {
        // The name's own bytes, also where they are not UTF-8 (see ansiToWide).
        std::string narrow;
        if (!wideToAnsi(linkFile, narrow)) return -EINVAL;
        const std::string path = nativePath(narrow.c_str());
        const std::string text = entryText(*entryOf(persistFile), path);
        // Where it keeps what the file is, a reader sees the old entry or the new one, never half
        // of one; an entry that may not be written is refused.
        FileReplacement file;
        unsigned long error = file.open(path, FileReplacement::Missing::Leave);
        if (error == 0) {
            error = file.replace({[&](int fd) { return writeAll(fd, text.data(), text.size()); },
                                  static_cast<off_t>(text.size()),
                                  {0666, true}});
        }
        return -static_cast<long>(error);
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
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
