#pragma once
// Linux only (with glibc). What every file of this back end needs around its system calls: errno
// as the native error, a descriptor that closes itself, the one loop that writes a whole buffer,
// the identity of a file, and a path cut into folder and name.
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "platform/Result.h"
#include "platform/linux/NativePath.h"

namespace platform {

// errno, as the native error number that the platform layer hands back.
inline NativeError errorNumber() {
    return static_cast<NativeError>(errno);
}

// An open descriptor, closed when the object ends.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;

    // Closes what is held and holds newFd instead.
    void reset(int newFd = -1);
    // Gives the descriptor up without closing it.
    int release();
    int get() const { return fd; }
    bool valid() const { return fd >= 0; }

  private:
    int fd;
};

// Writes size bytes of data to fd from its offset, going on after short writes and EINTR: write(2)
// may stop short (a signal, a pipe, a full quota) where WriteFile on a disk file does not. A write
// that takes nothing without an error is EIO, so that the loop cannot spin. Returns 0 or the
// errno of the failing write, and the count that went out in written when it is given.
NativeError writeAll(int fd, const char* data, std::size_t size, std::size_t* written = nullptr);

// Whether two stat results describe the same file.
inline bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A native path cut at its last separator: "." for a path without a folder, "/" for one in the
// root; last is empty for a path that ends in a separator.
struct PathParts {
    std::string folder;
    std::string last;
};

inline PathParts splitPath(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {".", path};
    if (slash == 0) return {"/", path.substr(1)};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace platform
