// Only Linux code (with glibc).
#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/FileReplacement.h"
#include "platform/linux/FileReplacement.h"
#include "platform/linux/Support.h"
#include "platform/linux/Wildcard.h"

namespace platform {

namespace {

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// ---------------------------------------------------------------------------------------------
// Copying

// Copies size bytes of in to out from both files' current offsets: what the source held when it
// was opened, and never more, though another process may be adding to it. The kernel copies
// without passing the data through us where it can; each method hands over to the next where the
// file systems do not support it. Offsets advance with every method, so a hand-over mid-way
// resumes where the last one stopped. A source that ends before size bytes has been cut since:
// SOURCE_CHANGED.
NativeError copyContents(int in, int out, off_t size) {
    enum Method { RANGE, SENDFILE, READ_WRITE } method = RANGE;
    const off_t CHUNK = 1 << 30;
    const off_t BUFFER_SIZE = 1 << 16;
    std::unique_ptr<char[]> buffer;
    for (off_t copied = 0; copied < size;) {
        const off_t left = size - copied;
        ssize_t n;
        if (method == RANGE) {
            n = ::copy_file_range(in, nullptr, out, nullptr,
                                  static_cast<std::size_t>(left < CHUNK ? left : CHUNK), 0);
        } else if (method == SENDFILE) {
            n = ::sendfile(out, in, nullptr, static_cast<std::size_t>(left < CHUNK ? left : CHUNK));
        } else {
            if (!buffer) buffer.reset(new char[BUFFER_SIZE]);
            n = ::read(in, buffer.get(),
                       static_cast<std::size_t>(left < BUFFER_SIZE ? left : BUFFER_SIZE));
            if (n > 0) {
                if (NativeError error = writeAll(out, buffer.get(), static_cast<std::size_t>(n))) {
                    return error;
                }
            }
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            if (method != READ_WRITE && (errno == ENOSYS || errno == EXDEV || errno == EINVAL ||
                                         errno == EOPNOTSUPP || errno == EPERM)) {
                method = method == RANGE ? SENDFILE : READ_WRITE;
                continue;
            }
            return errorNumber();
        }
        if (n == 0) {
            // Some file systems report an early end to the kernel's copy; plain reads tell the
            // true end.
            if (method != READ_WRITE) {
                method = READ_WRITE;
                continue;
            }
            return SOURCE_CHANGED;
        }
        copied += n;
    }
    return 0;
}

// Whether the open file still has the size and time of last write that status gave it.
bool unchangedSince(int fd, const struct stat& status) {
    struct stat now;
    return ::fstat(fd, &now) == 0 && now.st_size == status.st_size &&
           now.st_mtim.tv_sec == status.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == status.st_mtim.tv_nsec;
}

// ---------------------------------------------------------------------------------------------
// Deleting

struct Failures {
    int first = 0;
    unsigned long count = 0;
    std::vector<std::string>* left = nullptr;  // the mount points left, when the caller asks
    void note(int error) {
        if (first == 0) first = error;
        ++count;
    }
    // An entry that the walk leaves because it leads to another file system's tree.
    void leave(const std::string& folder, const char* name) {
        note(EBUSY);
        if (left != nullptr) left->push_back(folder + "\\" + name);
    }
};

// Whether the open folder fd is the root of a mount: a bind mount of a folder elsewhere, or
// another file system, whose files are not the folder's to delete.
bool isMountRoot(int fd, const struct stat& parent) {
    struct statx status;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO, &status) == 0 &&
        (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
        return (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    }
    struct stat own;
    return ::fstat(fd, &own) == 0 && own.st_dev != parent.st_dev;
}

void removeEntry(int parent, const std::string& folder, const char* name, unsigned char type,
                 Failures& failures);

// Deletes every entry of the open folder fd, which folder names, and closes it.
void emptyFolder(int fd, const std::string& folder, Failures& failures) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        failures.note(errno);
        ::close(fd);
        return;
    }
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) failures.note(errno);
            break;
        }
        if (isDotOrDotDot(entry->d_name)) continue;
        removeEntry(::dirfd(dir), folder, entry->d_name, entry->d_type, failures);
    }
    ::closedir(dir);
}

// Deletes the folder name of parent, which folder names, with its contents. The folder is opened
// without following a link, and everything below is reached through descriptors: if someone swaps
// a folder for a link while we walk, we remove the link and never enter what it points to. A
// mount point is not entered: what is mounted there is not the folder's.
void removeFolder(int parent, const std::string& folder, const char* name, Failures& failures) {
    // A second pass when the folder is still not empty although everything listed went: entries
    // added meanwhile, or a file system whose listing skipped some during deletion.
    for (int pass = 0; pass < 2; ++pass) {
        int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            int error = errno;
            if (error == ENOENT) return;
            if (error == ENOTDIR || error == ELOOP) {
                // No longer a folder: a file or a link took its place.
                if (::unlinkat(parent, name, 0) != 0 && errno != ENOENT) failures.note(errno);
                return;
            }
            // A folder we may not read still goes when it is empty.
            if (::unlinkat(parent, name, AT_REMOVEDIR) != 0) failures.note(error);
            return;
        }
        struct stat parentStatus;
        if (::fstat(parent, &parentStatus) != 0 || isMountRoot(fd, parentStatus)) {
            ::close(fd);
            failures.leave(folder, name);
            return;
        }
        unsigned long failedBefore = failures.count;
        emptyFolder(fd, folder + "\\" + name, failures);
        if (::unlinkat(parent, name, AT_REMOVEDIR) == 0) return;
        int error = errno;
        if (error == ENOENT) return;
        if (error == ENOTEMPTY && pass == 0 && failures.count == failedBefore) continue;
        failures.note(error);
        return;
    }
}

void removeEntry(int parent, const std::string& folder, const char* name, unsigned char type,
                 Failures& failures) {
    if (type == DT_UNKNOWN) {
        struct stat status;
        if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) failures.note(errno);
            return;
        }
        type = S_ISDIR(status.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_DIR) {
        removeFolder(parent, folder, name, failures);
        return;
    }
    // A link is an entry like any other: unlinking it never touches its target.
    if (::unlinkat(parent, name, 0) == 0) return;
    int error = errno;
    if (error == EISDIR) {
        removeFolder(parent, folder, name, failures);  // became a folder since it was listed
    } else if (error == EBUSY) {
        failures.leave(folder, name);  // a file mounted over this one
    } else if (error != ENOENT) {
        failures.note(error);
    }
}

// Opens folder, as the caller names it, for a deletion in it: the folders on the way are followed
// as in any path, the folder itself never. It is taken once, as itself (O_PATH | O_NOFOLLOW), and
// opened for reading through that descriptor, so that what was checked is what is walked.
// -1 with errno set when it cannot be had; link tells a symbolic link.
int openFolderItself(const std::string& folder, bool& link) {
    link = false;
    Descriptor itself(::open(folder.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!itself.valid()) return -1;
    struct stat status;
    if (::fstat(itself.get(), &status) != 0) return -1;
    if (S_ISLNK(status.st_mode)) {
        link = true;
        errno = ELOOP;
        return -1;
    }
    return ::openat(itself.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

const ShellOperationResult FOLDER_IS_LINK = ELOOP;

NativeError StagedCopy::stage(const FileCopy& copy) {
    // O_NONBLOCK: a FIFO delivered in a program's place would hold the open until a writer
    // came; opened so, it is seen for what it is and refused, as a device or a socket is.
    // Reads of a regular file never wait on it.
    in.reset(::open(nativePath(copy.source.c_str()).c_str(),
                    O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!in.valid()) return errorNumber();
    if (::fstat(in.get(), &status) != 0) return errorNumber();
    if (!S_ISREG(status.st_mode)) return S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    if (NativeError error =
            out.open(nativePath(copy.target.c_str()), FileReplacement::Missing::Leave)) {
        return error;
    }
    if (out.exists() && sameFile(status, out.status())) return EBUSY;
    // A new target takes the source's permission bits, so that a program stays a program;
    // never set-ID bits. CopyFileA keeps the time of the last write.
    // The copy takes what the source held when it was opened: one that changed meanwhile (another
    // process still writing it) is refused, as a program cut short is, and nothing is placed.
    return out.stage({[this](int fd) {
                          if (::lseek(in.get(), 0, SEEK_SET) != 0) return errorNumber();
                          if (NativeError error = copyContents(in.get(), fd, status.st_size)) {
                              return error;
                          }
                          return unchangedSince(in.get(), status) ? 0 : SOURCE_CHANGED;
                      },
                      status.st_size,
                      {static_cast<mode_t>(status.st_mode & 0777), false},
                      &status.st_mtim});
}

NativeError deleteFile(const char* path) {
    return ::unlink(nativePath(path).c_str()) == 0 ? 0 : errorNumber();
}

ShellOperationResult deleteMatching(const char* pattern, std::vector<std::string>* left) {
    if (left != nullptr) left->clear();
    PathParts parts = splitPath(nativePath(pattern));
    // A pattern that ends in a separator, "." or ".." names no entry that could go.
    if (parts.last.empty() || isDotOrDotDot(parts.last.c_str())) return EINVAL;
    // The folders named before the last component are the caller's: links among them are
    // followed, as any path is. The last of them is not, nor is anything below it.
    bool link = false;
    int folder = openFolderItself(parts.folder, link);
    if (link) return FOLDER_IS_LINK;
    if (folder < 0) return errno;
    Failures failures;
    failures.left = left;
    // The folder as the caller spells it, for the entries that are left.
    const std::string text(pattern);
    const std::size_t separator = text.find_last_of("\\/");
    const std::string folderText = separator == std::string::npos ? "." : text.substr(0, separator);
    if (!hasWildcard(parts.last.c_str())) {
        std::string name = lookupName(parts.last);
        struct stat status;
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            failures.note(errno);
        } else {
            removeEntry(folder, folderText, name.c_str(), S_ISDIR(status.st_mode) ? DT_DIR : DT_REG,
                        failures);
        }
        ::close(folder);
        return failures.first;
    }
    DIR* dir = ::fdopendir(folder);
    if (dir == nullptr) {
        int error = errno;
        ::close(folder);
        return error;
    }
    const WildcardPattern wildcard(parts.last);
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) failures.note(errno);
            break;
        }
        if (isDotOrDotDot(entry->d_name) || !wildcard.matches(entry->d_name)) continue;
        removeEntry(::dirfd(dir), folderText, entry->d_name, entry->d_type, failures);
    }
    ::closedir(dir);
    // A wildcard that matches nothing leaves the shell nothing to do, which is no failure.
    return failures.first;
}

NativeError findFirstMatch(const char* path) {
    std::string native = nativePath(path);
    PathParts parts = splitPath(native);
    if (parts.last.empty()) return ENOENT;
    if (!hasWildcard(parts.last.c_str())) {
        native.replace(native.size() - parts.last.size(), std::string::npos,
                       lookupName(parts.last));
        struct stat status;
        return ::fstatat(AT_FDCWD, native.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0
                   ? 0
                   : errorNumber();
    }
    DIR* dir = ::opendir(parts.folder.c_str());
    if (dir == nullptr) return errorNumber();
    const WildcardPattern wildcard(parts.last);
    unsigned long result = ENOENT;
    // "." and ".." take part, as in FindFirstFileA's listing.
    while (dirent* entry = ::readdir(dir)) {
        if (wildcard.matches(entry->d_name)) {
            result = 0;
            break;
        }
    }
    ::closedir(dir);
    return result;
}

}  // namespace platform
