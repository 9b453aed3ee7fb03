// Only generic UNIX code.
#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/posix/NativePath.h"
#include "platform/posix/Wildcard.h"

namespace platform {

namespace {

// A native path cut at its last separator.
struct PathParts {
    std::string folder;
    std::string last;
};

PathParts splitPath(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {".", path};
    if (slash == 0) return {"/", path.substr(1)};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

unsigned long errorNumber() {
    return static_cast<unsigned long>(errno);
}

// ---------------------------------------------------------------------------------------------
// Copying

// Copies in to out from both files' current offsets up to the end of in. The kernel copies
// without passing the data through us where it can; each method hands over to the next where the
// file systems do not support it. Offsets advance with every method, so a hand-over mid-way
// resumes where the last one stopped.
unsigned long copyContents(int in, int out, off_t expectedSize) {
    enum Method { RANGE, SENDFILE, READ_WRITE } method = RANGE;
    const std::size_t CHUNK = 1 << 30;
    const std::size_t BUFFER_SIZE = 1 << 16;
    std::unique_ptr<char[]> buffer;
    off_t copied = 0;
    for (;;) {
        ssize_t n;
        if (method == RANGE) {
            n = ::copy_file_range(in, nullptr, out, nullptr, CHUNK, 0);
        } else if (method == SENDFILE) {
            n = ::sendfile(out, in, nullptr, CHUNK);
        } else {
            if (!buffer) buffer.reset(new char[BUFFER_SIZE]);
            n = ::read(in, buffer.get(), BUFFER_SIZE);
            for (ssize_t written = 0; n > 0 && written < n;) {
                ssize_t w = ::write(out, buffer.get() + written, static_cast<size_t>(n - written));
                if (w < 0) {
                    if (errno == EINTR) continue;
                    return errorNumber();
                }
                written += w;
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
            if (method != READ_WRITE && copied < expectedSize) {
                method = READ_WRITE;
                continue;
            }
            return 0;
        }
        copied += n;
    }
}

// Makes a rename in folder durable. Failure only weakens durability, never the copy.
void syncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// A copy is made in a new file beside its target, named the target's name (cut to 200
// characters) between "." and "." and six random letters or digits, and renamed over the target
// when complete. The copying process holds an flock on that file from its creation until after
// the rename, so a new file that nobody holds locked belongs to a copy whose process died
// (killed, power lost); the next copy to the same target removes it.

// The "." name "." prefix of target's new files.
std::string copyPrefix(const std::string& last) { return "." + last.substr(0, 200) + "."; }

bool isCopyOf(const char* entry, const std::string& prefix) {
    std::size_t length = std::strlen(entry);
    if (length != prefix.size() + 6 || std::strncmp(entry, prefix.c_str(), prefix.size()) != 0) {
        return false;
    }
    for (const char* c = entry + prefix.size(); *c != '\0'; ++c) {
        bool alphanumeric = (*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'z') ||
                            (*c >= 'A' && *c <= 'Z');
        if (!alphanumeric) return false;
    }
    return true;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the new files of dead copies to the target named last in folder. Only a regular file
// that this process can lock without waiting, and that still has its name once locked, goes.
void removeDeadCopies(const std::string& folder, const std::string& last) {
    const std::string prefix = copyPrefix(last);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    while (dirent* entry = ::readdir(dir)) {
        if (!isCopyOf(entry->d_name, prefix)) continue;
        int fd = ::openat(::dirfd(dir), entry->d_name,
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held;
        struct stat current;
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(::dirfd(dir), entry->d_name, &current, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameFile(held, current)) {
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(dir);
}

// Creates the new file of a copy to the target named last in folder, locked (see above), and
// puts its path in temporary. Returns its descriptor, or -1 with errno set.
int createCopyFile(const std::string& folder, const std::string& last, std::string& temporary) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = folder + "/" + copyPrefix(last) + "XXXXXX";
        int fd = ::mkostemp(&temporary[0], O_CLOEXEC);
        if (fd < 0) return -1;
        // A file system without flock keeps the file unlocked, and then nobody removes it.
        if (::flock(fd, LOCK_EX) != 0) return fd;
        // Another copy may have taken it for dead between its creation and the lock.
        struct stat held;
        struct stat current;
        if (::fstat(fd, &held) == 0 && ::lstat(temporary.c_str(), &current) == 0 &&
            sameFile(held, current)) {
            return fd;
        }
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Deleting

struct Failures {
    int first = 0;
    unsigned long count = 0;
    void note(int error) {
        if (first == 0) first = error;
        ++count;
    }
};

void removeEntry(int parent, const char* name, unsigned char type, Failures& failures);

// Deletes every entry of the open folder fd and closes it.
void emptyFolder(int fd, Failures& failures) {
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
        removeEntry(::dirfd(dir), entry->d_name, entry->d_type, failures);
    }
    ::closedir(dir);
}

// Deletes the folder name of parent with its contents. The folder is opened without following a
// link, and everything below is reached through descriptors: if someone swaps a folder for a link
// while we walk, we remove the link and never enter what it points to.
void removeFolder(int parent, const char* name, Failures& failures) {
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
        unsigned long failedBefore = failures.count;
        emptyFolder(fd, failures);
        if (::unlinkat(parent, name, AT_REMOVEDIR) == 0) return;
        int error = errno;
        if (error == ENOENT) return;
        if (error == ENOTEMPTY && pass == 0 && failures.count == failedBefore) continue;
        failures.note(error);
        return;
    }
}

void removeEntry(int parent, const char* name, unsigned char type, Failures& failures) {
    if (type == DT_UNKNOWN) {
        struct stat status;
        if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) failures.note(errno);
            return;
        }
        type = S_ISDIR(status.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_DIR) {
        removeFolder(parent, name, failures);
        return;
    }
    // A link is an entry like any other: unlinking it never touches its target.
    if (::unlinkat(parent, name, 0) == 0) return;
    int error = errno;
    if (error == EISDIR) {
        removeFolder(parent, name, failures);  // became a folder since it was listed
    } else if (error != ENOENT) {
        failures.note(error);
    }
}

}  // namespace

unsigned long copyFile(const char* source, const char* target) {
    std::string from = nativePath(source);
    std::string to = nativePath(target);
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (in < 0) return errorNumber();
    struct stat status;
    if (::fstat(in, &status) != 0) {
        unsigned long error = errorNumber();
        ::close(in);
        return error;
    }
    PathParts parts = splitPath(to);
    if (!S_ISREG(status.st_mode) || parts.last.empty()) {
        ::close(in);
        return (S_ISDIR(status.st_mode) || parts.last.empty()) ? EISDIR : EINVAL;
    }
    // The copy is made beside the target and renamed over it in one step: a program that runs
    // from the target keeps its old file, and a crash leaves the old target or the new one,
    // never a part of it. The name is cut so that the suffix fits a file name.
    removeDeadCopies(parts.folder, parts.last);
    std::string temporary;
    int out = createCopyFile(parts.folder, parts.last, temporary);
    if (out < 0) {
        unsigned long error = errorNumber();
        ::close(in);
        return error;
    }
    unsigned long error = 0;
    // The source's permission bits, so that a program stays a program; never set-id bits.
    if (::fchmod(out, status.st_mode & 0777) != 0) error = errorNumber();
    if (error == 0) error = copyContents(in, out, status.st_size);
    if (error == 0) {
        // CopyFile keeps the time of the last write.
        const timespec times[2] = {{0, UTIME_OMIT}, status.st_mtim};
        ::futimens(out, times);
    }
    if (error == 0 && ::fsync(out) != 0) error = errorNumber();
    ::close(in);
    // Renamed while still held locked, so that no other copy takes it for dead before; the
    // flushed contents are safe, so closing it afterwards can no longer fail the copy.
    if (error == 0 && ::rename(temporary.c_str(), to.c_str()) != 0) error = errorNumber();
    if (error != 0) ::unlink(temporary.c_str());
    ::close(out);
    if (error != 0) return error;
    syncFolder(parts.folder);
    return 0;
}

unsigned long deleteFile(const char* path) {
    return ::unlink(nativePath(path).c_str()) == 0 ? 0 : errorNumber();
}

int deleteMatching(const char* pattern) {
    PathParts parts = splitPath(nativePath(pattern));
    // A pattern that ends in a separator, "." or ".." names no entry that could go.
    if (parts.last.empty() || isDotOrDotDot(parts.last.c_str())) return EINVAL;
    // The folders named before the last component are the caller's: links among them are
    // followed, as any path is. Below them nothing is.
    int folder = ::open(parts.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return errno;
    Failures failures;
    if (!hasWildcard(parts.last.c_str())) {
        struct stat status;
        if (::fstatat(folder, parts.last.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            failures.note(errno);
        } else {
            removeEntry(folder, parts.last.c_str(), S_ISDIR(status.st_mode) ? DT_DIR : DT_REG,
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
    bool matched = false;
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) failures.note(errno);
            break;
        }
        if (isDotOrDotDot(entry->d_name)) continue;
        if (!matchesWildcard(parts.last.c_str(), entry->d_name)) continue;
        matched = true;
        removeEntry(::dirfd(dir), entry->d_name, entry->d_type, failures);
    }
    ::closedir(dir);
    // Nothing to delete is a failure, as for a name that does not exist.
    if (!matched && failures.first == 0) return ENOENT;
    return failures.first;
}

unsigned long findFirstMatch(const char* path) {
    std::string native = nativePath(path);
    PathParts parts = splitPath(native);
    if (parts.last.empty()) return ENOENT;
    if (!hasWildcard(parts.last.c_str())) {
        struct stat status;
        return ::fstatat(AT_FDCWD, native.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0
                   ? 0
                   : errorNumber();
    }
    DIR* dir = ::opendir(parts.folder.c_str());
    if (dir == nullptr) return errorNumber();
    unsigned long result = ENOENT;
    // "." and ".." take part, as in FindFirstFileA's listing.
    while (dirent* entry = ::readdir(dir)) {
        if (matchesWildcard(parts.last.c_str(), entry->d_name)) {
            result = 0;
            break;
        }
    }
    ::closedir(dir);
    return result;
}

}  // namespace platform
