// Only generic UNIX code. wchar_t holds UTF-32 here.
#include "platform/Text.h"

#include <cstdint>

namespace platform {

namespace {

const char32_t REPLACEMENT = 0xFFFD;

// Decodes one UTF-8 sequence at s, advancing s; malformed input yields U+FFFD for the maximal
// invalid prefix, as the Windows conversion does.
char32_t decode(const unsigned char*& s) {
    unsigned char lead = *s++;
    if (lead < 0x80) return lead;
    int extra;
    char32_t cp;
    char32_t minimum;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, cp = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, cp = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, cp = lead & 0x07, minimum = 0x10000;
    } else {
        return REPLACEMENT;
    }
    for (int i = 0; i < extra; ++i) {
        if ((*s & 0xC0) != 0x80) return REPLACEMENT;  // the terminator stops here as well
        cp = (cp << 6) | (*s++ & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return REPLACEMENT;
    return cp;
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

int utf8ToWide(const char* src, wchar_t* dst, int dstCount) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
    int written = 0;
    for (;;) {
        if (written >= dstCount) {
            if (dstCount > 0) dst[0] = L'\0';
            return 0;
        }
        if (*s == 0) {
            dst[written++] = L'\0';
            return written;
        }
        dst[written++] = static_cast<wchar_t>(decode(s));
    }
}

int wideToUtf8(const wchar_t* src, char* dst, int dstSize) {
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

int ansiToWide(const char* src, wchar_t* dst, int dstCount) {
    return utf8ToWide(src, dst, dstCount);
}

}  // namespace platform
