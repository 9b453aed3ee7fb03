#pragma once
#include <cstdio>

namespace platform {

// Opens path for appending in text mode (fopen mode "a"), so that the stream is not inherited by
// child processes. Returns null on failure.
std::FILE* openLogFile(const char* path);

}  // namespace platform
