// Linux only (getdents64, O_PATH, extended attributes). What a replacement guarantees is said
// in platform/FileReplacement.h.
#include "platform/linux/FileReplacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/ReplacementName.h"
#include "platform/linux/NativePath.h"

namespace platform {

namespace {

// Every retry means that another writer replaced the file meanwhile, so writers as a whole move
// on; the bound only guards against a file system whose file identities are not stable.
constexpr int MAX_ATTEMPTS = 10000;
// As many symbolic links as the kernel follows in one path.
constexpr int MAX_LINKS = 40;

long long millisecondsNow() {
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Takes fd's flock, polling with growing pauses for at most WRITERS_TURN_MOST_WAIT_MS: anyone who
// may read the file can take an flock or an fcntl lock on it, so a lock that writers waited for
// without end would let a reader stop every writer. Returns 0, also when the wait ran out and the
// writer goes ahead unlocked (locked then tells it), or the errno of a failing flock.
NativeError lockExclusive(int fd, bool& locked) {
    locked = false;
    long long deadline = 0;
    long pauseNs = 100000;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            locked = true;
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return errorNumber();
        const long long now = millisecondsNow();
        if (deadline == 0) deadline = now + WRITERS_TURN_MOST_WAIT_MS;
        if (now >= deadline) return 0;
        const timespec pause = {0, pauseNs};
        ::nanosleep(&pause, nullptr);
        if (pauseNs < 10000000) pauseNs *= 2;
    }
}

// Whether a failure to give the new file a detail of the old one (owner, group, permission bits,
// an extended attribute) means only that this writer may not give it, or that the file system
// does not hold it (ENOTSUP, which is EOPNOTSUPP on Linux): the file is then written in place,
// which keeps every detail. Any other failure fails the replacement.
bool mayNotGive(NativeError error) {
    return error == EPERM || error == EACCES || error == ENOTSUP;
}

// Gives to the file to every extended attribute of from that it does not hold with the same
// value: user attributes, and the ACLs, security labels and capabilities that live there too.
// Returns 0 or the errno of the failing call; carried tells whether anything was set.
NativeError carryAttributes(int from, int to, bool& carried) {
    ssize_t length = ::flistxattr(from, nullptr, 0);
    if (length <= 0) return length == 0 || errno == ENOTSUP ? 0 : errorNumber();
    std::vector<char> names(static_cast<std::size_t>(length));
    length = ::flistxattr(from, names.data(), names.size());
    if (length < 0) return errorNumber();
    std::vector<char> value;
    std::vector<char> present;
    for (const char* attribute = names.data(); attribute < names.data() + length;
         attribute += std::strlen(attribute) + 1) {
        ssize_t size = ::fgetxattr(from, attribute, nullptr, 0);
        if (size >= 0) {
            value.resize(static_cast<std::size_t>(size));
            size = ::fgetxattr(from, attribute, value.data(), value.size());
        }
        if (size < 0) {
            if (errno == ENODATA) continue;  // removed since it was listed
            return errorNumber();
        }
        // A label that the new file got from its folder may be one that the writer could not set.
        present.resize(value.size());
        if (::fgetxattr(to, attribute, present.data(), present.size()) == size &&
            present == value) {
            continue;
        }
        if (::fsetxattr(to, attribute, value.data(), value.size(), 0) != 0) return errorNumber();
        carried = true;
    }
    return 0;
}

// Gives out the owner and group of model. A change of owner drops set-user-ID and set-group-ID
// bits, so it comes before the permission bits.
NativeError giveOwner(int out, const struct stat& model, const struct stat& made) {
    if (made.st_uid == model.st_uid && made.st_gid == model.st_gid) return 0;
    return ::fchown(out, model.st_uid, model.st_gid) == 0 ? 0 : errorNumber();
}

// Gives out the permission bits, and checks that it has the owner, group and bits of model: a
// set-group-ID bit of a group that the writer is not in is dropped without a word (EPERM).
NativeError giveMode(int out, const struct stat& model) {
    const mode_t bits = model.st_mode & 07777;
    if (::fchmod(out, bits) != 0) return errorNumber();
    struct stat made;
    if (::fstat(out, &made) != 0) return errorNumber();
    return made.st_uid == model.st_uid && made.st_gid == model.st_gid &&
                   (made.st_mode & 07777) == bits
               ? 0
               : EPERM;
}

bool sameDetails(const struct stat& a, const struct stat& b) {
    return a.st_uid == b.st_uid && a.st_gid == b.st_gid && a.st_mode == b.st_mode;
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

// Removes entry of folder when it is a regular file that nobody holds locked and that still has
// that name once this process holds it: a dead writer's new file or backup. A backup that is the
// held file (which this writer holds locked) under a second name is a dead writer's too.
void removeIfDead(int folder, const char* entry, const struct stat* held) {
    Descriptor fd(
        ::openat(folder, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return;
    struct stat seen;
    struct stat current;
    if (::fstat(fd.get(), &seen) == 0 && S_ISREG(seen.st_mode) &&
        ((held != nullptr && sameFile(seen, *held)) || ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) &&
        ::fstatat(folder, entry, &current, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(seen, current)) {
        ::unlinkat(folder, entry, 0);
    }
}

// Removes the dead writers' new files and backups of name from folder; held is the file that
// this writer holds under name, if any. A file that cannot be removed stays for the next writer
// and fails nothing. Every write lists the folder, so the listing reads the folder's own
// descriptor, rewound, with getdents64, and opens no new descriptor for a DIR.
void removeDeadTemporaries(int folder, const std::string& name, const struct stat* held) {
    if (::lseek(folder, 0, SEEK_SET) != 0) return;
    const std::string prefix = replacementPrefix(name);
    alignas(8) char entries[8192];
    for (;;) {
        ssize_t length = ::getdents64(folder, entries, sizeof entries);
        if (length <= 0) return;
        for (ssize_t at = 0; at < length;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
            at += entry->d_reclen;
            if (isReplacementName(entry->d_name, prefix)) {
                removeIfDead(folder, entry->d_name, nullptr);
            } else if (isBackupName(entry->d_name, prefix)) {
                removeIfDead(folder, entry->d_name, held);
            }
        }
    }
}

// The last number that a name beside a file took in this process: one counter for the new files
// and the backups, so that no two replacements of a process try the same name.
std::atomic<unsigned long> lastNumber{0};

// Creates a new file for name in folder, with mode (less the umask), and locks it. Returns it and
// its fstat in made, and its name in temporary; an invalid descriptor with errno set on failure.
Descriptor createTemporary(int folder, const std::string& name, mode_t mode, std::string& temporary,
                           struct stat& made, bool asBackup = false) {
    const std::string prefix = replacementPrefix(name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto writer = static_cast<unsigned long>(::getpid());
        const unsigned long n = ++lastNumber;
        temporary = asBackup ? backupName(prefix, writer, n) : replacementName(prefix, writer, n);
        Descriptor fd(::openat(folder, temporary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                               mode));
        if (!fd.valid()) {
            if (errno == EEXIST) continue;
            return fd;
        }
        // Held until after the rename. A file system without flock leaves the file unlocked; it
        // is then nobody's to remove should this writer die. Not waited for: whoever holds it
        // already (another writer that takes it for dead, a reader) makes the name no good.
        bool locked = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
        if (!locked && errno == EWOULDBLOCK) {
            ::unlinkat(folder, temporary.c_str(), 0);
            continue;
        }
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

FileReplacement::~FileReplacement() {
    discardStaged();
    dropBackup();
}

NativeError FileReplacement::open(const std::string& path, Missing missing) {
    for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
        discardStaged();
        dropBackup();
        renamedOver = false;
        file.reset();
        madeEmpty = false;
        writable = false;
        busyError = 0;

        if (NativeError error = findFolder(path)) return error;
        bool again = false;
        NativeError error = openFile(missing, again);
        if (again) continue;
        if (error != 0 || !file.valid()) return error;

        // Without the lock a created file may already have been replaced by another writer, so
        // it is left alone on these (rare) failures; it reads like no file.
        error = lockExclusive(file.get(), locked);
        if (error == 0 && ::fstat(file.get(), &held) != 0) error = errorNumber();
        if (error != 0) {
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

// Follows the links of path and opens the folder of the file it names, keeping the file's name.
NativeError FileReplacement::findFolder(const std::string& path) {
    std::string resolved;
    if (NativeError error = followLinks(path, resolved)) return error;
    PathParts parts = splitPath(resolved);
    name = std::move(parts.last);
    if (name.empty()) return EISDIR;

    // Read to list dead writers' files and to flush a rename; a folder that may only be searched
    // still takes the file's new contents.
    folder.reset(::open(parts.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    folderListable = folder.valid();
    if (!folder.valid() && errno == EACCES) {
        folder.reset(::open(parts.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    return folder.valid() ? 0 : errorNumber();
}

// Opens the file in the folder, or creates it empty when missing asks for that. again is set
// when the name changed under this writer and the search must start over.
NativeError FileReplacement::openFile(Missing missing, bool& again) {
    // Opened for writing although perhaps only read: a file that may not be written is refused
    // here, as Windows refuses it. Not blocking: a FIFO in the file's place must not stop the
    // writer.
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    file.reset(::openat(folder.get(), name.c_str(), O_RDWR | flags));
    writable = file.valid();
    if (!file.valid() && errno == ETXTBSY) {
        // A running program: it may be written (the permission check comes first), but only by a
        // rename.
        busyError = ETXTBSY;
        file.reset(::openat(folder.get(), name.c_str(), O_RDONLY | flags));
    }
    if (file.valid()) return 0;
    if (errno == ELOOP) {  // a link took the name since it was followed
        again = true;
        return 0;
    }
    if (errno != ENOENT) return errorNumber();
    if (missing == Missing::Leave) return 0;
    file.reset(::openat(folder.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | flags, 0666));
    if (!file.valid()) {
        again = errno == EEXIST;
        return again ? 0 : errorNumber();
    }
    writable = true;
    madeEmpty = true;
    return 0;
}

NativeError FileReplacement::replace(Contents newContents) {
    if (NativeError error = stage(std::move(newContents))) return error;
    return commit();
}

NativeError FileReplacement::stage(Contents newContents) {
    discardStaged();
    contents = std::move(newContents);
    // Before the file's links are counted: a dead writer's backup may be a second name of it.
    if (folderListable) {
        // A second name of the held file is a dead writer's only while this writer holds its
        // lock: a writer that went ahead without it may meet the backup of the writer that has it.
        removeDeadTemporaries(folder.get(), name, exists() && locked ? &held : nullptr);
        if (exists() && ::fstat(file.get(), &held) != 0) return errorNumber();
    }
    // A rename would leave the file's other names with the old contents.
    if (!exists() || held.st_nlink == 1) {
        NativeError error = 0;
        Beside outcome = writeBeside(error);
        if (outcome == Beside::Done) {
            staged = Staged::Beside;
            return 0;
        }
        if (outcome == Beside::Failed || !exists()) return error;
    }
    if (!writable) return busyError;
    staged = Staged::InPlace;
    return 0;
}

NativeError FileReplacement::commit(FolderFlush flush) {
    renamedOver = false;
    if (staged == Staged::Beside) {
        NativeError error = 0;
        Beside outcome = placeBeside(flush, error);
        if (outcome != Beside::InPlaceInstead || !exists()) {
            staged = Staged::Nothing;
            return error;
        }
        staged = Staged::InPlace;
    }
    if (staged != Staged::InPlace) return EINVAL;
    staged = Staged::Nothing;
    return writable ? writeInPlace() : busyError;
}

FileReplacement::Beside FileReplacement::giveUp(NativeError why, Beside outcome,
                                                NativeError& error) {
    error = why;
    discardStaged();
    return outcome;
}

FileReplacement::Beside FileReplacement::writeBeside(NativeError& error) {
    const bool keep = exists();  // the owner, group and permission bits of the file in place
    const NewFileMode& newMode = contents.newFileMode;
    struct stat made;
    beside = createTemporary(folder.get(), name, !keep && newMode.lessUmask ? newMode.bits : 0600,
                             besideName, made);
    if (!beside.valid()) {
        error = errorNumber();
        return error == EACCES || error == EPERM ? Beside::InPlaceInstead : Beside::Failed;
    }
    staged = Staged::Beside;  // from here on discardStaged() removes it

    if (keep) {
        if (NativeError why = giveOwner(beside.get(), held, made)) {
            return giveUp(why, mayNotGive(why) ? Beside::InPlaceInstead : Beside::Failed, error);
        }
    }
    if (NativeError why = contents.fill(beside.get())) return giveUp(why, Beside::Failed, error);
    // After the contents, which a write by an unprivileged writer would take set-ID bits from.
    if (keep) {
        if (NativeError why = giveMode(beside.get(), held)) {
            return giveUp(why, mayNotGive(why) ? Beside::InPlaceInstead : Beside::Failed, error);
        }
        given = held;
    } else if (!newMode.lessUmask && ::fchmod(beside.get(), newMode.bits & 07777) != 0) {
        return giveUp(errorNumber(), Beside::Failed, error);
    }
    if (contents.modified != nullptr) {
        // Only the time of the last write; a failure costs the time and not the contents.
        const timespec times[2] = {{0, UTIME_OMIT}, *contents.modified};
        ::futimens(beside.get(), times);
    }
    if (::fsync(beside.get()) != 0) return giveUp(errorNumber(), Beside::Failed, error);
    return Beside::Done;
}

FileReplacement::Beside FileReplacement::placeBeside(FolderFlush flush, NativeError& error) {
    if (exists()) {
        // Read again under the lock: a hard link made, or a chmod done, while the new file was
        // written is kept, not undone by the rename.
        if (::fstat(file.get(), &held) != 0) return giveUp(errorNumber(), Beside::Failed, error);
        // The backup's name, where it is one, is a name of this writer's own.
        if (held.st_nlink != (backupLinked ? 2u : 1u))
            return giveUp(0, Beside::InPlaceInstead, error);
        bool changed = !sameDetails(held, given);
        if (changed) {
            NativeError why = giveOwner(beside.get(), held, given);
            if (why == 0) why = giveMode(beside.get(), held);
            if (why != 0) {
                return giveUp(why, mayNotGive(why) ? Beside::InPlaceInstead : Beside::Failed,
                              error);
            }
            given = held;
        }
        if (NativeError why = carryAttributes(file.get(), beside.get(), changed)) {
            return giveUp(why, mayNotGive(why) ? Beside::InPlaceInstead : Beside::Failed, error);
        }
        if (changed && ::fsync(beside.get()) != 0) {
            return giveUp(errorNumber(), Beside::Failed, error);
        }
    }
    // Still locked, so that no other writer takes the new file for dead before it is in place.
    if (::renameat(folder.get(), besideName.c_str(), folder.get(), name.c_str()) != 0) {
        const NativeError why = errorNumber();
        // EBUSY: the file is a mount point of its own (a bind-mounted file); EXDEV: the file
        // system will not rename onto it. A folder with the sticky bit lets only a file's owner
        // replace it. Each of these leaves the file to be written in place.
        const bool keepsInPlace =
            exists() && (why == EBUSY || why == EXDEV || why == EPERM || why == EACCES);
        return giveUp(why, keepsInPlace ? Beside::InPlaceInstead : Beside::Failed, error);
    }
    // The new file now has the name: nothing beside to remove any more.
    beside.reset();
    besideName.clear();
    renamedOver = true;
    if (flush == FolderFlush::Now) flushFolder();
    return Beside::Done;
}

void FileReplacement::flushFolder() {
    // Makes the rename itself durable. Some file systems refuse fsync on a folder, and a folder
    // that may only be searched cannot be flushed; the new contents are in place all the same.
    ::fsync(folder.get());
}

NativeError FileReplacement::writeInPlace() {
    const int fd = file.get();
    // The room first, so that a disk that cannot take the new contents fails the write before a
    // byte of the old ones is overwritten. A reservation that fails may have grown the file.
    if (int reserved = contents.size > 0 ? ::posix_fallocate(fd, 0, contents.size) : 0) {
        const NativeError error = static_cast<NativeError>(reserved);
        struct stat now;
        if (::fstat(fd, &now) == 0 && now.st_size > held.st_size) ::ftruncate(fd, held.st_size);
        return error;
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) return errorNumber();
    if (NativeError error = contents.fill(fd)) return error;
    off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end < 0 || ::ftruncate(fd, end) != 0) return errorNumber();
    if (contents.modified != nullptr) {
        const timespec times[2] = {{0, UTIME_OMIT}, *contents.modified};
        ::futimens(fd, times);
    }
    return ::fsync(fd) == 0 ? 0 : errorNumber();
}

void FileReplacement::discardStaged() {
    // Locked by this writer and still under its name (nobody removes a file that is locked), so
    // it is this writer's to remove.
    if (beside.valid()) ::unlinkat(folder.get(), besideName.c_str(), 0);
    beside.reset();
    besideName.clear();
    staged = Staged::Nothing;
}

NativeError FileReplacement::keepBackup() {
    if (!exists()) return 0;
    const std::string prefix = replacementPrefix(name);
    // A hard link: the file itself under a second name, which the rename leaves to it.
    for (int attempt = 0; attempt < 100; ++attempt) {
        backupName =
            platform::backupName(prefix, static_cast<unsigned long>(::getpid()), ++lastNumber);
        if (::linkat(folder.get(), name.c_str(), folder.get(), backupName.c_str(), 0) == 0) {
            backupLinked = true;
            return 0;
        }
        if (errno != EEXIST) break;
    }
    backupName.clear();
    // No hard links here (EPERM: one that the writer may not make, EMLINK, EOPNOTSUPP): a copy.
    return copyBackup();
}

NativeError FileReplacement::copyBackup() {
    struct stat made;
    std::string copyName;
    Descriptor copy = createTemporary(folder.get(), name, 0600, copyName, made, true);
    if (!copy.valid()) return errorNumber();
    NativeError error = 0;
    std::vector<char> buffer(1 << 16);
    for (off_t at = 0;;) {
        ssize_t n = ::pread(file.get(), buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errorNumber();
        if (n <= 0) break;
        error = writeAll(copy.get(), buffer.data(), static_cast<std::size_t>(n));
        if (error != 0) break;
        at += n;
    }
    // The file's details as far as this writer may give them: the rename back keeps what it has.
    if (error == 0) ::fchmod(copy.get(), held.st_mode & 0777);
    if (error == 0 && ::fsync(copy.get()) != 0) error = errorNumber();
    if (error != 0) {
        ::unlinkat(folder.get(), copyName.c_str(), 0);
        return error;
    }
    backupName = std::move(copyName);
    backupCopy = std::move(copy);
    return 0;
}

NativeError FileReplacement::restoreBackup() {
    if (!renamedOver || backupName.empty()) return 0;
    if (::renameat(folder.get(), backupName.c_str(), folder.get(), name.c_str()) != 0) {
        return errorNumber();
    }
    flushFolder();
    backupName.clear();
    backupLinked = false;
    backupCopy.reset();
    renamedOver = false;
    return 0;
}

void FileReplacement::dropBackup() {
    // A second name of the held file, or a copy locked by this writer: this writer's to remove.
    if (!backupName.empty()) ::unlinkat(folder.get(), backupName.c_str(), 0);
    backupName.clear();
    backupLinked = false;
    backupCopy.reset();
}

void FileReplacement::leaveBackup() {
    backupName.clear();
    backupLinked = false;
    backupCopy.reset();
}

void FileReplacement::discardCreated() {
    // Still locked and still under its name (open() made sure), so it is this writer's to remove.
    if (madeEmpty) ::unlinkat(folder.get(), name.c_str(), 0);
    file.reset();
    madeEmpty = false;
}

namespace {

// The folder of the file that target (the system's own form) names, its links followed, open for
// listing, and the file's name in it; an invalid descriptor when the folder cannot be listed.
Descriptor listableFolderOf(const char* target, std::string& name) {
    std::string resolved;
    if (followLinks(nativePath(target), resolved) != 0) return Descriptor();
    PathParts parts = splitPath(resolved);
    name = std::move(parts.last);
    if (name.empty()) return Descriptor();
    return Descriptor(::open(parts.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Puts back over name the first backup of it in folder that a dead writer left (one that nobody
// holds locked, as removeIfDead tells it, and that is not the file that name gives). Returns 0,
// also when there is none, or the errno of the rename.
NativeError putBackLeftBackup(int folder, const std::string& name) {
    if (::lseek(folder, 0, SEEK_SET) != 0) return errorNumber();
    const std::string prefix = replacementPrefix(name);
    alignas(8) char entries[8192];
    for (;;) {
        ssize_t length = ::getdents64(folder, entries, sizeof entries);
        if (length < 0) return errorNumber();
        if (length == 0) return 0;
        for (ssize_t at = 0; at < length;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
            at += entry->d_reclen;
            if (!isBackupName(entry->d_name, prefix)) continue;
            Descriptor fd(::openat(folder, entry->d_name,
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            if (!fd.valid()) continue;
            // Held locked until after the rename, so that no sweep removes it meanwhile.
            struct stat seen;
            struct stat current;
            struct stat target;
            if (::fstat(fd.get(), &seen) != 0 || !S_ISREG(seen.st_mode) ||
                ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 ||
                ::fstatat(folder, entry->d_name, &current, AT_SYMLINK_NOFOLLOW) != 0 ||
                !sameFile(seen, current)) {
                continue;
            }
            // A second name of the target itself: nothing to put back.
            if (::fstatat(folder, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 &&
                sameFile(seen, target)) {
                continue;
            }
            if (::renameat(folder, entry->d_name, folder, name.c_str()) != 0) return errorNumber();
            ::fsync(folder);
            return 0;
        }
    }
}

}  // namespace

NativeError putBackLeftBackups(const std::vector<std::string>& targets, std::size_t* failed) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
        std::string name;
        Descriptor folder = listableFolderOf(targets[i].c_str(), name);
        if (!folder.valid()) continue;  // no folder, or one that cannot be listed: no backup seen
        if (NativeError error = putBackLeftBackup(folder.get(), name)) {
            if (failed != nullptr) *failed = i;
            return error;
        }
    }
    return 0;
}

void sweepBeside(const char* target) {
    std::string name;
    Descriptor folder = listableFolderOf(target, name);
    if (folder.valid()) removeDeadTemporaries(folder.get(), name, nullptr);
}

}  // namespace platform
