// The wildcard matcher: no pattern or name makes it fail, and it agrees with a plain
// dynamic-programming reading of the rules in Wildcard.h (the pattern rewritten into the DOS
// expression, then matched position by position from the ends of both).
//
// Input: <pattern> NUL <name>; without a NUL the whole input is the pattern and the name is
// empty.
//
// Besides the reference: "*" and "*.*" match every name that is not empty, "." and ".." included
// (the callers that must not touch those two pass them over themselves); a pattern without
// wildcards matches exactly itself once its trailing dots and blanks are dropped.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/Wildcard.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "wildcard_fuzz: %s\n", what);
    std::abort();
}

bool wild(std::string_view s) {
    return s.find_first_of("*?") != std::string_view::npos;
}

std::string withoutTrailingDotsAndBlanks(std::string_view s) {
    size_t length = s.size();
    while (length > 0 && (s[length - 1] == '.' || s[length - 1] == ' ')) --length;
    return std::string(length == 0 ? s : s.substr(0, length));
}

// The expression in the notation of FsRtlIsNameInExpression: '<' DOS_STAR, '>' DOS_QM,
// '"' DOS_DOT; a character that stands for itself has none.
struct Token {
    char wildcard;  // '*', '<', '>', '"', or 0 for a literal
    char literal;
};

std::vector<Token> rewrite(std::string_view pattern) {
    std::string p = withoutTrailingDotsAndBlanks(pattern);
    std::vector<Token> out;
    if (!wild(p)) {
        for (char c : p) out.push_back({0, c});
        return out;
    }
    if (pattern.back() == '.') p += '.';
    if (p == "*.*") p = "*";
    for (size_t i = 0; i < p.size(); ++i) {
        char next = i + 1 < p.size() ? p[i + 1] : 0;
        if (p[i] == '?') {
            out.push_back({'>', 0});
        } else if (p[i] == '*') {
            out.push_back({next == '.' ? '<' : '*', 0});
        } else if (p[i] == '.' && (next == 0 || next == '*' || next == '?')) {
            out.push_back({'"', 0});
        } else {
            out.push_back({0, p[i]});
        }
    }
    return out;
}

// matches[i][j]: the expression from token i takes the name from character j. An expression
// that runs out by taking nothing while a character is in hand takes that character too.
bool reference(std::string_view pattern, std::string_view name) {
    if (name.empty()) return false;
    if (name == "..") name = ".";
    const std::vector<Token> e = rewrite(pattern);
    const size_t m = e.size(), n = name.size();
    const size_t lastDot = name.rfind('.');
    std::vector<std::vector<char>> matches(m + 1, std::vector<char>(n + 1, 0));
    matches[m][n] = 1;
    auto epsilon = [&](size_t i, size_t j) -> bool {
        return i == m && j < n ? j + 1 == n : matches[i][j] != 0;
    };
    for (size_t i = m; i-- > 0;) {
        for (size_t j = n + 1; j-- > 0;) {
            const bool ended = j == n;
            const char c = ended ? 0 : name[j];
            bool result = false;
            switch (e[i].wildcard) {
                case '*':
                    result = (!ended && matches[i][j + 1]) || epsilon(i + 1, j);
                    break;
                case '<':
                    result = (!ended && j != lastDot && matches[i][j + 1]) || epsilon(i + 1, j);
                    break;
                case '>':
                    result = ended || c == '.' ? epsilon(i + 1, j) : matches[i + 1][j + 1] != 0;
                    break;
                case '"':
                    result = ended ? matches[i + 1][j] != 0 : c == '.' && matches[i + 1][j + 1];
                    break;
                default:
                    result = !ended && c == e[i].literal && matches[i + 1][j + 1];
                    break;
            }
            matches[i][j] = result;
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

    bool matches = platform::WildcardPattern(pattern).matches(name.c_str());
    if (matches != reference(pattern, name)) fail("matcher and reference disagree");
    if (platform::hasWildcard(pattern.c_str()) != wild(pattern)) fail("hasWildcard is wrong");
    if (platform::lookupName(pattern) != withoutTrailingDotsAndBlanks(pattern)) {
        fail("lookupName is wrong");
    }
    const std::string seen = name == ".." ? "." : name;
    if (!wild(pattern) && matches != (!name.empty() && seen == platform::lookupName(pattern))) {
        fail("a pattern without wildcards must match exactly the name it stands for");
    }
    if (!name.empty() && (!platform::WildcardPattern("*").matches(name.c_str()) ||
                          !platform::WildcardPattern("*.*").matches(name.c_str()))) {
        fail("\"*\" and \"*.*\" must match every name");
    }
    return 0;
}
