// Only Linux code (with glibc).
#include "platform/linux/Wildcard.h"

#include <cstring>

namespace platform {

bool hasWildcard(const char* name) {
    return std::strpbrk(name, "*?") != nullptr;
}

std::string lookupName(const std::string& component) {
    std::size_t last = component.find_last_not_of(". ");
    return last == std::string::npos ? component : component.substr(0, last + 1);
}

WildcardPattern::WildcardPattern(const std::string& pattern) {
    std::string rewritten = lookupName(pattern);
    const bool wild = hasWildcard(rewritten.c_str());
    if (wild && pattern.back() == '.') rewritten.push_back('.');
    if (rewritten == "*.*") rewritten = "*";
    for (std::size_t i = 0; i < rewritten.size(); ++i) {
        char c = rewritten[i];
        char next = i + 1 < rewritten.size() ? rewritten[i + 1] : '\0';
        Kind kind = Kind::LITERAL;
        if (!wild) {
            // A name without wildcards stands for itself.
        } else if (c == '?') {
            kind = Kind::DOS_QM;
        } else if (c == '*') {
            kind = next == '.' ? Kind::DOS_STAR : Kind::STAR;
        } else if (c == '.' && (next == '*' || next == '?' || next == '\0')) {
            kind = Kind::DOS_DOT;
        }
        // A run of stars is one star.
        if (kind == Kind::STAR && !expression.empty() && expression.back().kind == Kind::STAR) {
            continue;
        }
        expression.push_back({kind, c});
    }
}

// The expression is matched as a set of positions in it, moved on one character of the name at a
// time: no backtracking, so no pattern costs more than its length times the name's.
bool WildcardPattern::matches(const char* name) const {
    if (name[0] == '\0') return false;
    // Windows lists a folder's ".." wherever it lists its ".".
    if (std::strcmp(name, "..") == 0) name = ".";
    const std::size_t end = expression.size();
    if (end == 1 && expression[0].kind == Kind::STAR) return true;

    // The positions where the expression's first tokens have taken the name so far; end means
    // that it is used up. visited[] and added[] hold the step that last saw a position, so that
    // no step follows or adds a position twice.
    std::vector<std::size_t> active{0}, next;
    std::vector<std::size_t> visited(end + 1, 0), added(end + 1, 0);
    bool usedUp = end == 0;
    const char* lastDot = std::strrchr(name, '.');
    for (std::size_t step = 1;; ++step, ++name) {
        const char c = *name;
        const bool nameEnded = c == '\0';
        if (nameEnded && usedUp) return true;
        next.clear();
        usedUp = false;
        auto add = [&](std::size_t position) {
            if (added[position] == step) return;
            added[position] = step;
            next.push_back(position);
            usedUp = usedUp || position == end;
        };
        for (std::size_t start : active) {
            // Follow the tokens that may take nothing, from start, and note where the character
            // in hand leads.
            for (std::size_t i = start; i < end && visited[i] != step; ++i) {
                visited[i] = step;
                const Token& token = expression[i];
                bool takesNothing = false;
                switch (token.kind) {
                    case Kind::STAR:
                        if (!nameEnded) add(i);
                        takesNothing = true;
                        break;
                    case Kind::DOS_STAR:
                        // Any character but the name's last dot, which is left to what follows.
                        if (!nameEnded && name != lastDot) add(i);
                        takesNothing = true;
                        break;
                    case Kind::DOS_QM:
                        if (nameEnded || c == '.') {
                            takesNothing = true;
                        } else {
                            add(i + 1);
                        }
                        break;
                    case Kind::DOS_DOT:
                        if (nameEnded) {
                            takesNothing = true;
                        } else if (c == '.') {
                            add(i + 1);
                        }
                        break;
                    case Kind::LITERAL:
                        if (!nameEnded && c == token.literal) add(i + 1);
                        break;
                }
                if (!takesNothing) break;
                // Used up without taking the character in hand: Windows counts it as taken.
                if (i + 1 == end) {
                    if (nameEnded) return true;
                    add(end);
                }
            }
        }
        if (nameEnded || next.empty()) return false;
        active.swap(next);
    }
}

}  // namespace platform
