// The hex conversions: convertByteToChar writes two upper-case digits per byte, and
// convertCharToByte reads them back to the same bytes; any text, hex or not, reads without
// failing into length/2 bytes, and a text of hex digits (either case) reads as its value.
//
// Input: the bytes, once as bytes to write and once as a text to read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/DataTools.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "hex_fuzz: %s\n", what);
    std::abort();
}
#define CHECK(condition)                    \
    do {                                    \
        if (!(condition)) fail(#condition); \
    } while (0)

int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int count = static_cast<int>(size);

    // Bytes -> text -> bytes.
    std::string text = DataTools::convertByteToChar(data, count);
    CHECK(text.size() == 2 * size);
    for (char c : text) CHECK((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
    int back = -1;
    std::unique_ptr<unsigned char[]> bytes(DataTools::convertCharToByte(text, back));
    CHECK(back == count);
    CHECK(size == 0 || std::memcmp(bytes.get(), data, size) == 0);

    // Any text -> bytes.
    std::string any(reinterpret_cast<const char*>(data), size);
    int read = -1;
    std::unique_ptr<unsigned char[]> anyBytes(DataTools::convertCharToByte(any, read));
    CHECK(read == count / 2);
    bool allHex = true;
    for (size_t i = 0; i + 1 < size; i += 2)
        allHex = allHex && digit(any[i]) >= 0 && digit(any[i + 1]) >= 0;
    if (allHex) {
        for (int i = 0; i < read; ++i) {
            CHECK(anyBytes[i] == digit(any[2 * i]) * 16 + digit(any[2 * i + 1]));
        }
    }
    return 0;
}
