#pragma once
// Only Linux code (with glibc): the wildcards of Windows file names, for the last component of
// a path, as FindFirstFileA (and so the shell's delete) reads them.
//
// Windows does not match '*' and '?' as written. Its Win32 layer first rewrites the pattern into
// an expression with three more wildcards, kept for DOS programs, and the file system matches that
// expression (DOS_STAR, DOS_QM and DOS_DOT, documented with FsRtlIsNameInExpression):
// - the pattern's trailing dots and blanks are dropped; one dot stays when it ended with a dot
//   and holds a wildcard. "*.*" on its own becomes "*";
// - then each '?' becomes DOS_QM, a '*' before a dot DOS_STAR, and a dot before '*' or '?', or
//   at the end, DOS_DOT.
// In the expression, '*' stands for any run of characters; DOS_STAR for any run that leaves the
// name's last dot to what follows; DOS_QM for one character other than a dot, or for nothing
// before a dot or at the end of the name; DOS_DOT for a dot, or for nothing at the end of the
// name; everything else for itself. An expression that runs out while it takes a character in
// hand still takes it, so a run of DOS_QM at its end also takes a last dot.
// So "*" and "*.*" match every name; "*." the names without a dot; "aa.*" and "aa*." find "aa";
// "?." finds "a", "??." both "a" and "aa"; "?" is at most one character and never a dot but one
// that ends the name, as in the folder's own ".". Those own entries take part: "." and ".." are
// listed as Windows lists them, ".." wherever "." is (so "?" finds both).
//
// Where Linux differs, on purpose: case counts (the file system here tells case apart); there are
// no 8.3 short names here, so a name is matched by itself only, where Windows also lists a name
// whose short name matches ("*.txt" finds "a.txt2" through "A~1.TXT" on a volume that makes short
// names); and '<', '>' and '"', which Windows reads as the three DOS wildcards in a pattern, are
// plain characters here, as they may be in names.
#include <string>
#include <vector>

namespace platform {

// True when name holds '*' or '?'.
bool hasWildcard(const char* name);

// The name that a last component without wildcards stands for: its trailing dots and blanks
// dropped, as Windows drops them from any path ("a." and "a " name "a"). A component made of
// nothing else stays as it is.
std::string lookupName(const std::string& component);

// A pattern, rewritten once into the expression that the file system matches.
class WildcardPattern {
  public:
    explicit WildcardPattern(const std::string& pattern);
    // True when name matches; an empty name never does.
    bool matches(const char* name) const;

  private:
    enum class Kind : char { LITERAL, STAR, DOS_STAR, DOS_QM, DOS_DOT };
    struct Token {
        Kind kind;
        char literal;
    };
    std::vector<Token> expression;
};

}  // namespace platform
