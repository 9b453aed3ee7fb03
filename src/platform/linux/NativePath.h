#pragma once
// Only Linux code (with glibc). Paths arrive in the system's own Windows form, where '\' separates
// folders; the file system wants '/'.
#include <string>

namespace platform {

inline std::string nativePath(const char* path) {
    std::string native(path ? path : "");
    for (char& c : native) {
        if (c == '\\') c = '/';
    }
    return native;
}

}  // namespace platform
