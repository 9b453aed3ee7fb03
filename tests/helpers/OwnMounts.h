#pragma once
// Mounts that a test makes for itself: a small disk that can be filled, a file mounted on another.
// They are made in a mount namespace of this process's own, whose mounts are private, so they are
// seen by nothing outside and go with the process, however the test ends. Needs root (or the
// capability to mount); whyNot() then tells why there is no mount.
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "helpers/TestSupport.h"

namespace testsupport {

// Why this process cannot mount a file system of its own; empty when it can.
inline std::string ownMountNamespace() {
    static std::string failure = [] {
        if (unshare(CLONE_NEWNS) != 0) {
            return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
        }
        // Else mounts below a shared mount would reach the namespace we came from.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return std::string("making the mounts private: ") + std::strerror(errno);
        }
        return std::string();
    }();
    return failure;
}

// A mount over target until the object ends.
class OwnMount {
  public:
    OwnMount(const OwnMount&) = delete;
    OwnMount& operator=(const OwnMount&) = delete;
    ~OwnMount() {
        if (mounted) umount2(target.c_str(), MNT_DETACH);
    }

    // A tmpfs of the given size over folder, holding a copy of what folder held.
    static OwnMount smallDisk(const fs::path& folder, std::size_t bytes) {
        OwnMount disk(folder);
        if (!disk.failure.empty()) return disk;
        TempDir staging("staging");
        fs::copy(folder, staging.path(), fs::copy_options::recursive);
        std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        disk.mountOver("tmpfs", "tmpfs", MS_NOSUID | MS_NODEV, options.c_str());
        if (disk.mounted) fs::copy(staging.path(), folder, fs::copy_options::recursive);
        return disk;
    }

    // source (a file or a folder) mounted on target, as a container mounts a settings file.
    static OwnMount bind(const fs::path& source, const fs::path& target) {
        OwnMount bound(target);
        if (bound.failure.empty()) bound.mountOver(source.c_str(), nullptr, MS_BIND, nullptr);
        return bound;
    }

    // Why there is no mount; empty when there is.
    const std::string& whyNot() const { return failure; }

    OwnMount(OwnMount&& other) noexcept
        : target(std::move(other.target)),
          failure(std::move(other.failure)),
          mounted(other.mounted) {
        other.mounted = false;
    }

  private:
    explicit OwnMount(const fs::path& target) : target(target), failure(ownMountNamespace()) {}

    void mountOver(const char* source, const char* type, unsigned long flags, const char* data) {
        if (mount(source, target.c_str(), type, flags, data) != 0) {
            failure = std::string("mount over ") + target.string() + ": " + std::strerror(errno);
            return;
        }
        mounted = true;
    }

    fs::path target;
    std::string failure;
    bool mounted = false;
};

}  // namespace testsupport
