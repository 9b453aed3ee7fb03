#include "common/DataTools.h"

#include <cstdio>

namespace {
const char* const HEX_DIGITS = "0123456789ABCDEF";
}

int DataTools::stringCompare(const std::string* left, const std::string* right) {
    if (left == nullptr) return right == nullptr ? 0 : -1;
    if (right == nullptr) return 1;
    // std::string compares its bytes as unsigned char, the shorter prefix first.
    int order = left->compare(*right);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

std::string DataTools::convertByteToChar(const unsigned char* bytes, int count) {
    std::string text;
    if (count <= 0) return text;
    text.reserve(static_cast<std::size_t>(count) * 2);
    for (int i = 0; i < count; ++i) {
        text += HEX_DIGITS[bytes[i] >> 4];
        text += HEX_DIGITS[bytes[i] & 0x0F];
    }
    return text;
}

unsigned char* DataTools::convertCharToByte(const std::string& text, int& size) {
    size = static_cast<int>(text.length() / 2);
    unsigned char* bytes = new unsigned char[size];
    // A character that is not a hexadecimal digit leaves its nibble as it was for the previous
    // byte, so both nibbles live across the loop.
    unsigned int high = 0;
    unsigned int low = 0;
    for (int i = 0; i < size; ++i) {
        char digit[2] = {text[2 * i], '\0'};
        std::sscanf(digit, "%x", &high);
        digit[0] = text[2 * i + 1];
        std::sscanf(digit, "%x", &low);
        bytes[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return bytes;
}
