#pragma once
// Only Linux code (with glibc): command lines in the form Windows programs receive them.
#include <string>
#include <vector>

namespace platform {

// Splits a command line into its program and arguments by the rules of CommandLineToArgvW (which
// the C runtime has followed for arguments since 2008).
// The program comes first. A quoted program runs to the next quote and the first argument starts
// right after that quote; an unquoted one runs to the next space or tab. Backslashes and quotes
// inside it are taken as they are (they separate folders there; a quote cannot be part of a
// path). One difference from CommandLineToArgvW, kept on purpose: leading blanks are skipped,
// where CommandLineToArgvW gives an empty program; and an empty command line gives no words,
// where it gives the path of the running program.
// The arguments: spaces and tabs separate them outside quotes. A quote outside quotes starts a
// quoted part; inside, a quote ends it, unless another quote follows at once: that pair is one
// literal quote and ends the quoted part too: `"two""quotes next` gives two"quotes and next,
// `three"""quotes` gives three"quotes. 2n backslashes before a quote give n backslashes and the
// quote does its work; 2n+1 give n backslashes and a literal quote, and quoting stays as it was.
// Other backslashes stay as they are.
std::vector<std::string> splitCommandLine(const char* commandLine);

}  // namespace platform
