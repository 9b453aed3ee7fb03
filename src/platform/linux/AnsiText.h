#pragma once
// Only Linux code (with glibc). File names are bytes here, and the system's narrow text is
// UTF-8; a name need not be valid UTF-8 all the same.
#include <string>

namespace platform {

// The reverse of ansiToWide (Text.h): the wide text back to the bytes it was read from, those
// that ansiToWide kept as U+DC80..U+DCFF included. False, with dst unspecified, for wide text that
// no narrow text gives: another surrogate, or a value beyond U+10FFFF.
bool wideToAnsi(const wchar_t* src, std::string& dst);

}  // namespace platform
