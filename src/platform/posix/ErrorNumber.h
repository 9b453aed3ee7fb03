#pragma once
// Only Linux code (with glibc).
#include <cerrno>

#include "platform/Result.h"

namespace platform {

// errno, as the native error number that the platform layer hands back.
inline NativeError errorNumber() {
    return static_cast<NativeError>(errno);
}

}  // namespace platform
