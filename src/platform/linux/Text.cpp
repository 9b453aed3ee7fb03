// Only Linux code (with glibc). wchar_t holds UTF-32 here.
#include "platform/Text.h"

#include <cstdint>
#include <string>

#include "platform/linux/AnsiText.h"

namespace platform {

namespace {

const char32_t REPLACEMENT = 0xFFFD;

// Decodes one UTF-8 character at s into cp and advances s past it. A sequence that is not
// well-formed gives false, with s advanced past its maximal subpart: the longest beginning of a
// well-formed sequence (at least one byte), as the Unicode Standard defines it in chapter 3,
// "U+FFFD Substitution of Maximal Subparts". The terminator ends a subpart and is never taken.
bool decode(const unsigned char*& s, char32_t& cp) {
    unsigned char lead = *s++;
    if (lead < 0x80) {
        cp = lead;
        return true;
    }
    int extra;
    // The range of the byte after the lead byte, which rules out overlong forms, surrogates and
    // values beyond U+10FFFF; every later byte is 80..BF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, cp = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, cp = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return false;
    }
    for (int i = 0; i < extra; ++i) {
        if (*s < low || *s > high) return false;
        cp = (cp << 6) | (*s++ & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return true;
}

// What a byte that is not part of valid UTF-8 becomes where the bytes must come back unchanged:
// a lone low surrogate, which no valid UTF-8 decodes to.
const char32_t ESCAPED_BYTE = 0xDC00;

// Converts src as utf8ToWide says; each maximal subpart that is not well-formed becomes one
// U+FFFD, or, with escapeBytes, each of its bytes becomes ESCAPED_BYTE + the byte.
int toWide(const char* src, wchar_t* dst, int dstCount, bool escapeBytes) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
    int written = 0;
    for (;;) {
        if (*s == 0) {
            if (written >= dstCount) break;
            dst[written++] = L'\0';
            return written;
        }
        const unsigned char* start = s;
        char32_t cp;
        if (decode(s, cp)) {
            if (written >= dstCount) break;
            dst[written++] = static_cast<wchar_t>(cp);
        } else if (!escapeBytes) {
            if (written >= dstCount) break;
            dst[written++] = static_cast<wchar_t>(REPLACEMENT);
        } else {
            for (; start < s; ++start) {
                if (written >= dstCount) break;
                dst[written++] = static_cast<wchar_t>(ESCAPED_BYTE + *start);
            }
            if (start < s) break;
        }
    }
    if (dstCount > 0) dst[0] = L'\0';
    return 0;
}

int encode(char32_t cp, char* out) {
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = REPLACEMENT;
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    if (cp > 0x10FFFF) return encode(REPLACEMENT, out);
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

}  // namespace

ConvertedCount utf8ToWide(const char* src, wchar_t* dst, int dstCount) {
    return toWide(src, dst, dstCount, false);
}

ConvertedCount wideToUtf8(const wchar_t* src, char* dst, int dstSize) {
    int written = 0;
    for (const wchar_t* w = src;; ++w) {
        char bytes[4];
        int n = *w == L'\0' ? 1 : encode(static_cast<char32_t>(*w), bytes);
        if (*w == L'\0') bytes[0] = '\0';
        if (written + n > dstSize) {
            if (dstSize > 0) dst[0] = '\0';
            return 0;
        }
        for (int i = 0; i < n; ++i) dst[written++] = bytes[i];
        if (*w == L'\0') return written;
    }
}

ConvertedCount ansiToWide(const char* src, wchar_t* dst, int dstCount) {
    return toWide(src, dst, dstCount, true);
}

bool wideToAnsi(const wchar_t* src, std::string& dst) {
    dst.clear();
    for (const wchar_t* w = src; *w != L'\0'; ++w) {
        char32_t cp = static_cast<char32_t>(*w);
        if (cp >= ESCAPED_BYTE + 0x80 && cp <= ESCAPED_BYTE + 0xFF) {
            dst += static_cast<char>(cp - ESCAPED_BYTE);
            continue;
        }
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
        char bytes[4];
        dst.append(bytes, static_cast<std::size_t>(encode(cp, bytes)));
    }
    return true;
}

}  // namespace platform
