// Linux only (with glibc).
#include "platform/linux/Support.h"

#include <unistd.h>

namespace platform {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    // release empties other before reset closes the old descriptor, so one object alone owns the
    // number afterwards.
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

NativeError writeAll(int fd, const char* data, std::size_t size, std::size_t* written) {
    std::size_t done = 0;
    NativeError error = 0;
    while (done < size) {
        ssize_t count = ::write(fd, data + done, size - done);
        if (count < 0) {
            if (errno == EINTR) continue;
            error = errorNumber();
            break;
        }
        if (count == 0) {
            error = EIO;
            break;
        }
        // After a short write the rest is offered again: of 10 bytes with 4 taken, the next call
        // gets 6 from data + 4.
        done += static_cast<std::size_t>(count);
    }
    // Set on failure too, so the caller learns how much went out before the error.
    if (written != nullptr) *written = done;
    return error;
}

}  // namespace platform
