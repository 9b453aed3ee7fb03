// Only Linux code (with glibc).
#include "platform/posix/Wildcard.h"

#include <cstring>

namespace platform {

bool hasWildcard(const char* name) {
    return std::strpbrk(name, "*?") != nullptr;
}

bool matchesWildcard(const char* pattern, const char* name) {
    if (std::strcmp(pattern, "*.*") == 0) pattern = "*";
    // Greedy walk that returns to the last '*' on a mismatch: linear in practice, and no
    // recursion however many stars a pattern holds.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

}  // namespace platform
