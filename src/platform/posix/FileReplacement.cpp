// Linux only (getdents64, O_PATH). What a replacement guarantees is said in FileReplacement.h.
#include "platform/posix/FileReplacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <string_view>

namespace platform {

namespace {

// Every retry means that another writer replaced the file meanwhile, so writers as a whole move
// on; the bound only guards against a file system whose file identities are not stable.
constexpr int MAX_ATTEMPTS = 10000;
// As many symbolic links as the kernel follows in one path.
constexpr int MAX_LINKS = 40;
// The part of a file's name that its new files carry, so that their names fit NAME_MAX.
constexpr std::size_t NAME_KEPT = 200;

bool lockExclusive(int fd) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// path with the symbolic links of its last component followed, as open(2) would follow them; a
// link whose target is missing gives that target. Links among the folders are left to the kernel.
NativeError followLinks(const std::string& path, std::string& resolved) {
    resolved = path;
    for (int hops = 0;; ++hops) {
        char target[PATH_MAX];
        ssize_t length = ::readlink(resolved.c_str(), target, sizeof target);
        // Not a link, or nothing there: the open that follows tells which, and why.
        if (length < 0) return 0;
        if (length == 0) return ENOENT;
        if (static_cast<std::size_t>(length) == sizeof target) return ENAMETOOLONG;
        if (hops == MAX_LINKS) return ELOOP;
        std::string next(target, static_cast<std::size_t>(length));
        if (next[0] != '/') {
            std::size_t slash = resolved.rfind('/');
            if (slash != std::string::npos) next.insert(0, resolved, 0, slash + 1);
        }
        resolved = std::move(next);
    }
}

// "." name "." : how the new files of name begin.
std::string temporaryPrefix(const std::string& name) {
    return "." + name.substr(0, NAME_KEPT) + ".";
}

bool allDigits(std::string_view text, std::size_t from, std::size_t to) {
    if (from >= to) return false;
    for (std::size_t i = from; i < to; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

// Whether entry has the form prefix digits "-" digits ".tmp".
bool isTemporary(std::string_view entry, const std::string& prefix) {
    const std::string_view suffix = ".tmp";
    if (entry.size() <= prefix.size() + suffix.size()) return false;
    if (entry.compare(0, prefix.size(), prefix) != 0) return false;
    const std::size_t end = entry.size() - suffix.size();
    if (entry.compare(end, suffix.size(), suffix) != 0) return false;
    const std::size_t dash = entry.find('-', prefix.size());
    return dash < end && allDigits(entry, prefix.size(), dash) && allDigits(entry, dash + 1, end);
}

// Removes entry of folder when it is a regular file that nobody holds locked and that still has
// that name once this process holds it: a dead writer's new file.
void removeIfDead(int folder, const char* entry) {
    Descriptor fd(
        ::openat(folder, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return;
    struct stat seen;
    struct stat current;
    if (::fstat(fd.get(), &seen) == 0 && S_ISREG(seen.st_mode) &&
        ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(folder, entry, &current, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(seen, current)) {
        ::unlinkat(folder, entry, 0);
    }
}

// Removes the dead writers' new files of name from folder. A file that cannot be removed stays
// for the next writer and fails nothing. Every write lists the folder, so the listing reads the
// folder's own descriptor, rewound, with getdents64, and opens no new descriptor for a DIR.
void removeDeadTemporaries(int folder, const std::string& name) {
    if (::lseek(folder, 0, SEEK_SET) != 0) return;
    const std::string prefix = temporaryPrefix(name);
    alignas(8) char entries[8192];
    for (;;) {
        ssize_t length = ::getdents64(folder, entries, sizeof entries);
        if (length <= 0) return;
        for (ssize_t at = 0; at < length;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
            at += entry->d_reclen;
            if (isTemporary(entry->d_name, prefix)) removeIfDead(folder, entry->d_name);
        }
    }
}

// Creates a new file for name in folder, with mode (less the umask), and locks it. Returns it and
// its fstat in made, and its name in temporary; an invalid descriptor with errno set on failure.
Descriptor createTemporary(int folder, const std::string& name, mode_t mode, std::string& temporary,
                           struct stat& made) {
    static std::atomic<unsigned> counter{0};
    const std::string prefix = temporaryPrefix(name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = prefix + std::to_string(::getpid()) + "-" +
                    std::to_string(counter.fetch_add(1)) + ".tmp";
        Descriptor fd(::openat(folder, temporary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                               mode));
        if (!fd.valid()) {
            if (errno == EEXIST) continue;
            return fd;
        }
        // Held until after the rename. A file system without flock leaves the file unlocked; it
        // is then nobody's to remove should this writer die.
        bool locked = lockExclusive(fd.get());
        // Another writer may have taken it for dead between its creation and the lock.
        struct stat current;
        if (::fstat(fd.get(), &made) == 0 &&
            (!locked || (::fstatat(folder, temporary.c_str(), &current, AT_SYMLINK_NOFOLLOW) == 0 &&
                         sameFile(made, current)))) {
            return fd;
        }
    }
    errno = EEXIST;
    return Descriptor();
}

}  // namespace

NativeError writeAll(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t count = ::write(fd, data + done, size - done);
        if (count < 0) {
            if (errno == EINTR) continue;
            return errorNumber();
        }
        if (count == 0) return EIO;
        done += static_cast<std::size_t>(count);
    }
    return 0;
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

void Descriptor::reset(int newFd) {
    if (fd >= 0) ::close(fd);
    fd = newFd;
}

int Descriptor::release() {
    int held = fd;
    fd = -1;
    return held;
}

NativeError FileReplacement::open(const std::string& path, Missing missing) {
    for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
        file.reset();
        madeEmpty = false;
        writable = false;
        busyError = 0;

        std::string resolved;
        if (unsigned long error = followLinks(path, resolved)) return error;
        std::size_t slash = resolved.rfind('/');
        std::string folderPath = slash == std::string::npos ? "."
                                 : slash == 0               ? "/"
                                                            : resolved.substr(0, slash);
        name = slash == std::string::npos ? resolved : resolved.substr(slash + 1);
        if (name.empty()) return EISDIR;

        // Read to list dead writers' files and to flush a rename; a folder that may only be
        // searched still takes the file's new contents.
        folder.reset(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        folderListable = folder.valid();
        if (!folder.valid() && errno == EACCES) {
            folder.reset(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        }
        if (!folder.valid()) return errorNumber();

        // Opened for writing although perhaps only read: a file that may not be written is
        // refused here, as Windows refuses it. Not blocking: a FIFO in the file's place must not
        // stop the writer.
        const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        file.reset(::openat(folder.get(), name.c_str(), O_RDWR | flags));
        writable = file.valid();
        if (!file.valid() && errno == ETXTBSY) {
            // A running program: it may be written (the permission check comes first), but only
            // by a rename.
            busyError = ETXTBSY;
            file.reset(::openat(folder.get(), name.c_str(), O_RDONLY | flags));
        }
        if (!file.valid()) {
            if (errno == ELOOP) continue;  // a link took the name since it was followed
            if (errno != ENOENT) return errorNumber();
            if (missing == Missing::Leave) return 0;
            file.reset(
                ::openat(folder.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | flags, 0666));
            if (!file.valid()) {
                if (errno == EEXIST) continue;
                return errorNumber();
            }
            writable = true;
            madeEmpty = true;
        }

        // Without the lock a created file may already have been replaced by another writer, so
        // it is left alone on these (rare) failures; it reads like no file.
        if (!lockExclusive(file.get()) || ::fstat(file.get(), &held) != 0) {
            unsigned long error = errorNumber();
            file.reset();
            madeEmpty = false;
            return error;
        }
        if (!S_ISREG(held.st_mode)) {
            file.reset();
            return EINVAL;
        }
        struct stat current;
        if (::fstatat(folder.get(), name.c_str(), &current, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameFile(held, current)) {
            return 0;  // the name gives the locked file; other writers wait
        }
        // Replaced or removed while this writer waited for the lock: start over.
    }
    file.reset();
    madeEmpty = false;
    return EAGAIN;
}

NativeError FileReplacement::replace(const Fill& fill, NewFileMode newFileMode,
                                     const timespec* modified) {
    // A rename would leave the file's other names with the old contents.
    if (!exists() || held.st_nlink == 1) {
        unsigned long error = 0;
        Beside outcome = replaceBeside(fill, newFileMode, modified, error);
        if (outcome == Beside::Done) return 0;
        if (outcome == Beside::Failed || !exists()) return error;
    }
    if (!writable) return busyError;
    return replaceInPlace(fill, modified);
}

FileReplacement::Beside FileReplacement::replaceBeside(const Fill& fill, NewFileMode newFileMode,
                                                       const timespec* modified,
                                                       NativeError& error) {
    if (folderListable) removeDeadTemporaries(folder.get(), name);
    const bool keep = exists();  // the owner, group and permission bits of the file in place
    std::string temporary;
    struct stat made;
    Descriptor out =
        createTemporary(folder.get(), name,
                        !keep && newFileMode.lessUmask ? newFileMode.bits : 0600, temporary, made);
    if (!out.valid()) {
        error = errorNumber();
        return error == EACCES || error == EPERM ? Beside::NotKept : Beside::Failed;
    }
    auto giveUp = [&](unsigned long why, Beside outcome) {
        error = why;
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        return outcome;
    };

    // Owner and group first: a change of owner drops set-user-ID and set-group-ID bits.
    if (keep && (made.st_uid != held.st_uid || made.st_gid != held.st_gid) &&
        ::fchown(out.get(), held.st_uid, held.st_gid) != 0) {
        return giveUp(errorNumber(), Beside::NotKept);
    }
    if (unsigned long failed = fill(out.get())) return giveUp(failed, Beside::Failed);
    // After the contents, which a write by an unprivileged writer would take set-ID bits from.
    if (keep || !newFileMode.lessUmask) {
        mode_t bits = keep ? (held.st_mode & 07777) : (newFileMode.bits & 07777);
        if (::fchmod(out.get(), bits) != 0) {
            return giveUp(errorNumber(), keep ? Beside::NotKept : Beside::Failed);
        }
        // A set-group-ID bit of a group that the writer is not in is dropped without a word.
        if (keep && (::fstat(out.get(), &made) != 0 || made.st_uid != held.st_uid ||
                     made.st_gid != held.st_gid || (made.st_mode & 07777) != bits)) {
            return giveUp(EPERM, Beside::NotKept);
        }
    }
    if (modified != nullptr) {
        // Only the time of the last write; a failure costs the time and not the contents.
        const timespec times[2] = {{0, UTIME_OMIT}, *modified};
        ::futimens(out.get(), times);
    }
    if (::fsync(out.get()) != 0) return giveUp(errorNumber(), Beside::Failed);
    // Still locked, so that no other writer takes the new file for dead before it is in place.
    if (::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) {
        // A folder with the sticky bit lets only a file's owner replace it.
        unsigned long why = errorNumber();
        return giveUp(why,
                      keep && (why == EPERM || why == EACCES) ? Beside::NotKept : Beside::Failed);
    }
    // Makes the rename itself durable. Some file systems refuse fsync on a folder, and a folder
    // that may only be searched cannot be flushed; the new contents are in place all the same.
    ::fsync(folder.get());
    return Beside::Done;
}

NativeError FileReplacement::replaceInPlace(const Fill& fill, const timespec* modified) {
    const int fd = file.get();
    if (::lseek(fd, 0, SEEK_SET) != 0) return errorNumber();
    if (unsigned long error = fill(fd)) return error;
    off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end < 0 || ::ftruncate(fd, end) != 0) return errorNumber();
    if (modified != nullptr) {
        const timespec times[2] = {{0, UTIME_OMIT}, *modified};
        ::futimens(fd, times);
    }
    return ::fsync(fd) == 0 ? 0 : errorNumber();
}

void FileReplacement::discardCreated() {
    // Still locked and still under its name (open() made sure), so it is this writer's to remove.
    if (madeEmpty) ::unlinkat(folder.get(), name.c_str(), 0);
    file.reset();
    madeEmpty = false;
}

}  // namespace platform
