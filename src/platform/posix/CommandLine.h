#pragma once
// Only Linux code (with glibc): command lines in the form Windows programs receive them.
#include <string>
#include <vector>

namespace platform {

// Splits a command line into its program and arguments by the rules of CommandLineToArgvW.
// The program comes first: leading blanks are skipped, then a quoted program runs to the next
// quote and an unquoted one to the next space or tab, backslashes taken as they are (they
// separate folders there). The arguments follow the usual rules: spaces and tabs separate them
// outside quotes; a double quote starts or ends a quoted part; 2n backslashes before a quote give
// n backslashes and the quote does its work, 2n+1 give n backslashes and a literal quote; other
// backslashes stay as they are. An empty command line gives no words.
std::vector<std::string> splitCommandLine(const char* commandLine);

}  // namespace platform
