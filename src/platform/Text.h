#pragma once
// Conversions between narrow text (UTF-8 or the system code page) and wide text. Wide text is
// wchar_t: UTF-16 on Windows, UTF-32 elsewhere.
#include "platform/Result.h"

namespace platform {

// Converts the terminated UTF-8 text src, terminator included, into at most dstCount wide
// characters (MultiByteToWideChar with code page 65001). Returns the number of wide characters
// written including the terminator, or 0 when dst is too small; dst then holds an empty text
// (when dstCount > 0). Bytes that are not UTF-8 become U+FFFD: on Windows as the system converts
// them; elsewhere one U+FFFD for each maximal subpart of a sequence that is not well-formed, as
// the Unicode Standard recommends (so "E0 80 80" gives three).
ConvertedCount utf8ToWide(const char* src, wchar_t* dst, int dstCount);

// Converts the terminated wide text src, terminator included, into at most dstSize bytes of
// UTF-8 (WideCharToMultiByte with code page 65001). Returns the number of bytes written including
// the terminator, or 0 when dst is too small; dst then holds an empty text (when dstSize > 0).
ConvertedCount wideToUtf8(const wchar_t* src, char* dst, int dstSize);

// The same as utf8ToWide, from the system ANSI code page (CP_ACP). Where the system code page is
// UTF-8, as on Linux, it is utf8ToWide, except that each byte of a sequence that is not
// well-formed becomes U+DC80..U+DCFF (U+DC00 + the byte), a lone surrogate that no valid UTF-8
// gives: a file name there is bytes, and must come back as the same bytes (AnsiText.h), as any
// byte comes back through a single-byte Windows code page.
ConvertedCount ansiToWide(const char* src, wchar_t* dst, int dstCount);

}  // namespace platform
