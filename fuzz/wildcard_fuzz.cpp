// The wildcard matcher: no pattern or name makes it fail, and it agrees with a plain
// dynamic-programming reading of the rules in Wildcard.h.
//
// Input: <pattern> NUL <name>; without a NUL the whole input is the pattern and the name is
// empty.
//
// Besides the reference: a pattern without '*' or '?' matches exactly itself; "*" and "*.*" match
// every name, "." and ".." included. That is what FindFirstFileA's listing shows too; the
// callers that must not touch "." and ".." (deleting a folder's content) pass them over before
// they ask the matcher.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/Wildcard.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "wildcard_fuzz: %s\n", what);
    std::abort();
}

// matches[i][j]: pattern[i..] matches name[j..].
bool reference(std::string_view pattern, std::string_view name) {
    if (pattern == "*.*") pattern = "*";
    size_t p = pattern.size(), n = name.size();
    std::vector<std::vector<char>> matches(p + 1, std::vector<char>(n + 1, 0));
    matches[p][n] = 1;
    for (size_t i = p; i-- > 0;) {
        for (size_t j = n + 1; j-- > 0;) {
            if (pattern[i] == '*') {
                matches[i][j] = matches[i + 1][j] || (j < n && matches[i][j + 1]);
            } else if (j < n && (pattern[i] == '?' || pattern[i] == name[j])) {
                matches[i][j] = matches[i + 1][j + 1];
            }
        }
    }
    return matches[0][0] != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reference is quadratic: keep its table small.
    if (size > 512) return 0;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    size_t nul = bytes.find('\0');
    std::string pattern(bytes.substr(0, nul));
    std::string name(nul == std::string_view::npos ? std::string_view() : bytes.substr(nul + 1));
    name = name.substr(0, name.find('\0'));

    bool matches = platform::matchesWildcard(pattern.c_str(), name.c_str());
    if (matches != reference(pattern, name)) fail("matcher and reference disagree");
    if (platform::hasWildcard(pattern.c_str()) !=
        (pattern.find_first_of("*?") != std::string::npos)) {
        fail("hasWildcard is wrong");
    }
    if (!platform::hasWildcard(pattern.c_str()) && matches != (pattern == name)) {
        fail("a pattern without wildcards must match exactly itself");
    }
    if (!platform::matchesWildcard(pattern.c_str(), pattern.c_str()) &&
        !platform::hasWildcard(pattern.c_str())) {
        fail("a pattern without wildcards must match itself");
    }
    if (!platform::matchesWildcard("*", name.c_str()) ||
        !platform::matchesWildcard("*.*", name.c_str())) {
        fail("\"*\" and \"*.*\" must match every name");
    }
    return 0;
}
