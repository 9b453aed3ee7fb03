// Only generic UNIX code.
//
// Private-profile files over the INI engine. Reads open the file, take its bytes and let the
// engine scan them. Writes replace the whole file by a rename, so that a reader (in any process)
// sees either the old or the new file, never a half-written one, and a crash leaves one of the
// two behind.
//
// Writers serialise on an flock() of the INI file itself, taken through a descriptor of the file
// that is about to be replaced. flock and not fcntl: an fcntl lock belongs to the process and
// goes away when any descriptor of the file closes in it, so a read in another thread would drop
// a writer's lock; an flock lock belongs to the open file description, so that threads of one
// process exclude each other as well as processes do. The rename gives the path a new file,
// which means that a writer that waited for the lock of the old one may hold the lock of a file
// no longer in place; after taking the lock it therefore compares the file it holds (fstat) with
// the file the name now gives (fstatat) and starts over when they differ. No lock file is needed
// and none is left behind. Readers take no lock.
//
// A writer that dies between creating its new file and the rename (killed, power lost) leaves
// that file behind: ".<name>.<pid>-<n>.tmp" beside name. Writers create and rename their new
// files only while they hold the lock of the file in place, so a writer that holds that lock
// knows every such file to be a dead writer's, and removes them before it makes its own. Only
// that exact form of name is removed, and only regular files. (Should someone delete name while
// writers wait, two writers may hold locks at once, on the old file and on a new one; one of
// them may then remove the other's new file, whose rename then fails and reports the write as
// failed, where otherwise one write would have been lost without a word.)
#include "platform/Profile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/posix/IniEngine.h"
#include "platform/posix/NativePath.h"

namespace platform {
namespace {

class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void reset(int newFd) {
        if (fd >= 0) ::close(fd);
        fd = newFd;
    }
    int get() const { return fd; }
    bool valid() const { return fd >= 0; }

  private:
    int fd;
};

// A file's bytes, in room that stays with the thread from one call to the next: a read or write
// of a file that fits the room allocates nothing and touches no fresh page (in a virtual machine
// each fresh page is a page fault that costs more than copying the page), and the room is not
// cleared before the file is read into it.
class FileBytes {
  public:
    // Reads from fd's current position to the end, in place of what was held.
    //
    // A read that ends short of the room offered, having brought a regular file's bytes up to
    // the size fstat gave, is taken as the end: a file that had grown by the time of the read
    // would have filled more of the room, and one that grows after it is one read a moment
    // earlier. That spares the read that would only return 0 (one system call of four on a
    // small file). Anything else (a pipe, a file system that reads short, a size that does not
    // match) is read until a read returns 0.
    // known, when given, is fd's fstat, taken by the caller just before.
    bool readFrom(int fd, const struct stat* known = nullptr) {
        struct stat info;
        if (known != nullptr) info = *known;
        size_t expected = 0;
        bool regular = (known != nullptr || ::fstat(fd, &info) == 0) && S_ISREG(info.st_mode);
        if (regular && info.st_size > 0) expected = static_cast<size_t>(info.st_size);
        used = 0;
        reserve(expected + 1);  // one byte more, so that a whole file reads short of the room
        for (;;) {
            if (used == capacity) reserve(capacity * 2);
            size_t offered = capacity - used;
            ssize_t count = ::read(fd, room.get() + used, offered);
            if (count < 0) {
                if (errno == EINTR) continue;
                used = 0;
                return false;
            }
            if (count == 0) return true;
            used += static_cast<size_t>(count);
            if (regular && used == expected && static_cast<size_t>(count) < offered) return true;
        }
    }

    void clear() { used = 0; }
    std::string_view view() const { return std::string_view(room.get(), used); }

    // Gives the room back when a big file has grown it past what is worth keeping.
    void trim(size_t kept) {
        if (capacity > kept) {
            room.reset();
            capacity = 0;
            used = 0;
        }
    }

  private:
    // At least size bytes of room, keeping what is held.
    void reserve(size_t size) {
        if (size <= capacity) return;
        std::unique_ptr<char[]> larger(new char[size]);
        if (used > 0) std::memcpy(larger.get(), room.get(), used);
        room = std::move(larger);
        capacity = size;
    }

    std::unique_ptr<char[]> room;
    size_t capacity = 0;
    size_t used = 0;
};

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t count = ::write(fd, text.data() + done, text.size() - done);
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(count);
    }
    return true;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool allDigits(std::string_view text, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

// Whether entry has the form of the new files of name: "." name "." digits "-" digits ".tmp".
bool isTemporaryOf(std::string_view entry, const std::string& name) {
    // "." name "." without building it: this runs for every entry of the folder.
    const std::string_view suffix = ".tmp";
    const size_t prefixSize = name.size() + 2;
    if (entry.size() <= prefixSize + suffix.size()) return false;
    if (entry[0] != '.' || entry.compare(1, name.size(), name) != 0 || entry[prefixSize - 1] != '.') {
        return false;
    }
    const size_t end = entry.size() - suffix.size();
    if (entry.compare(end, suffix.size(), suffix) != 0) return false;
    const size_t dash = entry.find('-', prefixSize);
    return dash < end && allDigits(entry, prefixSize, dash) && allDigits(entry, dash + 1, end);
}

// Removes the new files of name that dead writers left in folder. Only called with the lock of
// the file in place held (see the top of this file). A file that cannot be removed stays for the
// next writer and does not fail this write.
//
// Every write lists the folder, so the listing reads the folder's own descriptor, rewound, with
// getdents64: three system calls where a DIR over a new descriptor takes seven.
void removeLeftTemporaries(int folder, const std::string& name) {
    if (::lseek(folder, 0, SEEK_SET) != 0) return;
    alignas(8) char entries[8192];
    for (;;) {
        ssize_t length = ::getdents64(folder, entries, sizeof entries);
        if (length <= 0) return;
        for (ssize_t at = 0; at < length;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
            at += entry->d_reclen;
            if (!isTemporaryOf(entry->d_name, name)) continue;
            struct stat info;
            if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(info.st_mode)) {
                ::unlinkat(folder, entry->d_name, 0);
            }
        }
    }
}

// Puts text in place of name in folder: a new file beside it (unique name, created exclusively),
// filled, given mode, flushed, renamed over name, then the folder flushed. On failure the new
// file is removed and name is untouched. The caller holds the lock of the file in place.
bool replaceFile(int folder, const std::string& name, const std::string& text, mode_t mode) {
    removeLeftTemporaries(folder, name);
    static std::atomic<unsigned> counter{0};
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = "." + name + "." + std::to_string(::getpid()) + "-" +
                    std::to_string(counter.fetch_add(1)) + ".tmp";
        fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;

    bool ok = writeAll(fd, text) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0;
    if (!ok) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return false;
    }
    // Makes the rename itself durable. Some file systems refuse fsync on a folder; the new
    // contents are in place all the same, so a failure here does not fail the write.
    ::fsync(folder);
    return true;
}

bool lockExclusive(int fd) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// Every retry means that another writer replaced the file meanwhile, so writers as a whole move
// on; the bound only guards against a file system whose file identities are not stable.
constexpr int kMaxAttempts = 10000;

// A thread's buffers shrink back when a big file has grown them past this; below it they stay,
// so that repeated calls on the same file (the settings file is read and written many times in
// a row) allocate nothing.
constexpr size_t kKeptBuffer = 4 << 20;

enum class Attempt { Done, Failed, Retry };

// One locked read-edit-replace of name in folder.
Attempt writeOnce(int folder, const std::string& name, const char* section, const char* key,
                  const char* value) {
    // Opened for writing although only read: a file this process may not write is refused, as
    // Windows refuses it.
    Descriptor file(::openat(folder, name.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK));
    bool created = false;
    if (!file.valid()) {
        if (errno != ENOENT) return Attempt::Failed;
        std::string fresh;
        if (!ini::write(fresh, section, key, value)) return Attempt::Failed;
        if (fresh.empty()) return Attempt::Done;  // a deletion in a missing file: nothing to do
        // An empty stand-in, which reads like no file, until the new file replaces it. Its
        // mode, 0666 less the umask, is what the new file keeps.
        int fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return errno == EEXIST ? Attempt::Retry : Attempt::Failed;
        file.reset(fd);
        created = true;
    }

    struct stat held;
    struct stat current;
    // Without the lock a stand-in may already have been replaced by another writer, so it is
    // left alone on these (rare) failures; it reads like no file.
    if (!lockExclusive(file.get()) || ::fstat(file.get(), &held) != 0) return Attempt::Failed;
    if (!S_ISREG(held.st_mode)) return Attempt::Failed;  // a FIFO or device is not replaced
    if (::fstatat(folder, name.c_str(), &current, 0) != 0 || !sameFile(held, current)) {
        return Attempt::Retry;  // replaced (or removed) while this writer waited for the lock
    }
    // From here on the name gives the file this writer holds locked; other writers wait.

    thread_local FileBytes text;
    thread_local std::string edited;
    bool ok = text.readFrom(file.get(), &held);
    if (ok) edited.assign(text.view());
    ok = ok && ini::write(edited, section, key, value);
    Attempt outcome = Attempt::Done;
    if (!(ok && std::string_view(edited) == text.view() && !created)) {  // else nothing changes
        ok = ok && replaceFile(folder, name, edited, held.st_mode & 07777);
        if (!ok && created) ::unlinkat(folder, name.c_str(), 0);  // take back the stand-in
        outcome = ok ? Attempt::Done : Attempt::Failed;
    }
    text.trim(kKeptBuffer);
    if (edited.capacity() > kKeptBuffer) std::string().swap(edited);
    return outcome;
}

}  // namespace

unsigned long readProfileString(const char* section, const char* key, const char* defaultValue,
                                char* buffer, unsigned long size, const char* fileName) {
    if (!buffer || size == 0) return 0;
    thread_local std::string path;
    thread_local FileBytes text;
    text.clear();
    if (fileName) {
        // What nativePath does, into the thread's buffer instead of a new string per read.
        path.assign(fileName);
        std::replace(path.begin(), path.end(), '\\', '/');
        // Not blocking: a FIFO put in a settings file's place must not stop the reader.
        Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        // A file that is missing or cannot be read gives the default, as on Windows; so does
        // anything that is not a regular file.
        struct stat info;
        if (file.valid() && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode)) {
            text.readFrom(file.get(), &info);
        }
    }
    unsigned long result = ini::read(text.view(), section, key, defaultValue, buffer, size);
    text.trim(kKeptBuffer);
    return result;
}

int writeProfileString(const char* section, const char* key, const char* value,
                       const char* fileName) {
    if (!section || !fileName) return 0;
    std::string path = nativePath(fileName);
    size_t slash = path.rfind('/');
    std::string folderPath = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return 0;

    // A missing folder fails here, before anything is created.
    Descriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return 0;

    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        Attempt outcome = writeOnce(folder.get(), name, section, key, value);
        if (outcome != Attempt::Retry) return outcome == Attempt::Done ? 1 : 0;
    }
    return 0;
}

}  // namespace platform
