#pragma once
#include <string>

// Comparison of narrow texts and hexadecimal conversion of bytes.
class DataTools {
  public:
    // Three-way byte-wise comparison; a null text orders before every present one.
    static int stringCompare(const std::string* left, const std::string* right);
    // Two upper-case hexadecimal digits per byte.
    static std::string convertByteToChar(const unsigned char* bytes, int count);
    // The bytes of a text of hexadecimal digit pairs; size receives their count. The caller
    // releases the array with delete[].
    static unsigned char* convertCharToByte(const std::string& text, int& size);
};
