// Only Linux code (with glibc).
//
// Private-profile files over the INI engine. Reads open the file, take its bytes and let the
// engine scan them; they take no lock. Writes are one read-edit-write cycle each, through a
// FileReplacement that holds the file's lock from before the read to after the new contents are
// in place; what that gives is said in platform/FileReplacement.h.
#include "platform/Profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/linux/FileReplacement.h"
#include "platform/linux/IniEngine.h"

namespace platform {
namespace {

// A file's bytes, in room that stays with the thread from one call to the next: a read or write
// of a file that fits the room allocates nothing and touches no fresh page (each one a page
// fault), and the room is not cleared before the file is read into it.
class FileBytes {
  public:
    // Reads from fd's current position to the end, in place of what was held.
    //
    // A read that ends short of the room offered, having brought a regular file's bytes up to
    // the size fstat gave, is taken as the end: a file that had grown by the time of the read
    // would have filled more of the room, and one that grows after it is one read a moment
    // earlier. That spares the read that would only return 0. Anything else (a pipe, a file
    // system that reads short, a size that does not match) is read until a read returns 0.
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

// A thread's buffers shrink back when a big file has grown them past this; below it they stay,
// so that repeated calls on the same file (the settings file is read and written many times in
// a row) allocate nothing.
constexpr size_t kKeptBuffer = 4 << 20;

}  // namespace

namespace {

// Whether an open of path that failed with error found no file there (see readProfileString):
// nothing at the path, a folder of it missing, or something other than a regular file (a socket
// answers ENXIO).
bool namesNoFile(const std::string& path, int error) {
    if (error == ENOENT || error == ENOTDIR) return true;
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR;
    return !S_ISREG(info.st_mode);
}

// Reads the file at path into text; 0 or the errno of the step that failed, text then empty.
int readWhole(const std::string& path, FileBytes& text) {
    // Not blocking: a FIFO put in a settings file's place must not stop the reader.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid()) {
        int error = errno;
        return namesNoFile(path, error) ? 0 : error;
    }
    struct stat info;
    if (::fstat(file.get(), &info) != 0) return errno;
    // Anything that is not a regular file gives the default, as a missing file does.
    if (!S_ISREG(info.st_mode)) return 0;
    if (!text.readFrom(file.get(), &info)) return errno != 0 ? errno : EIO;
    return 0;
}

}  // namespace

unsigned long readProfileString(const char* section, const char* key, const char* defaultValue,
                                char* buffer, unsigned long size, const char* fileName,
                                NativeError* failure) {
    if (failure) *failure = 0;
    if (!buffer || size == 0) return 0;
    thread_local std::string path;
    thread_local FileBytes text;
    text.clear();
    if (fileName) {
        // What nativePath does, into the thread's buffer instead of a new string per read.
        path.assign(fileName);
        std::replace(path.begin(), path.end(), '\\', '/');
        // A file that is missing or cannot be read gives the default, as on Windows.
        int error = readWhole(path, text);
        if (error != 0) text.clear();
        if (failure) *failure = static_cast<NativeError>(error);
    }
    unsigned long result = ini::read(text.view(), section, key, defaultValue, buffer, size);
    text.trim(kKeptBuffer);
    return result;
}

BoolResult writeProfileString(const char* section, const char* key, const char* value,
                              const char* fileName) {
    if (!section || !fileName) return 0;
    // A missing file is made (empty) even for a deletion, as Windows makes it; being locked
    // from its creation, it also lets writers that find no file take turns.
    FileReplacement file;
    if (file.open(nativePath(fileName), FileReplacement::Missing::CreateEmpty) != 0) return 0;

    thread_local FileBytes text;
    thread_local std::string edited;
    bool ok = text.readFrom(file.descriptor(), &file.status());
    if (ok) edited.assign(text.view());
    ok = ok && ini::write(edited, section, key, value);
    if (ok && std::string_view(edited) != text.view()) {  // else nothing changes
        ok = file.replace({[](int fd) { return writeAll(fd, edited.data(), edited.size()); },
                           static_cast<off_t>(edited.size()),
                           {0666, true}}) == 0;
    }
    if (!ok) file.discardCreated();  // takes back a file that this write made
    text.trim(kKeptBuffer);
    if (edited.capacity() > kKeptBuffer) std::string().swap(edited);
    return ok ? 1 : 0;
}

void sweepProfileFile(const char* fileName) {
    if (fileName != nullptr) sweepBeside(fileName);
}

}  // namespace platform
