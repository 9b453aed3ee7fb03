/*
 * Checks the string comparison and the two hexadecimal converters of DataTools. Tables of cases
 * pin down the edges, such as absent strings, odd lengths and bad digits, and a final round trip
 * joins both converters over the whole byte range.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "common/DataTools.h"

namespace {

// An empty optional stands for a null pointer, which keeps "absent" distinct from an empty string.
struct CompareCase {
    std::optional<std::string> left;
    std::optional<std::string> right;
    int expected;
};

TEST(DataToolsTest, StringCompareOrdersBytesUnsignedWithAbsentFirst) {
    // Results are compared as exact numbers, so a comparison returning 3 for "greater" would fail.
    // Unequal pairs listed in both orders check that swapping the sides flips the sign.
    const CompareCase cases[] = {
        {"2005/12/21/0001", "2006/01/10/0001", -1},
        {"2006/01/10/0001", "2005/12/21/0001", 1},
        {"2005/12/21/0001", "2005/12/21/0001", 0},
        {"abc", "abcd", -1},
        {"abcd", "abc", 1},
        {"\xE9", "A", 1},  // 0xE9 orders after 0x41: bytes are unsigned
        {std::nullopt, "", -1},
        {"", std::nullopt, 1},
        {std::nullopt, std::nullopt, 0},
        {"", "a", -1},
        {"2005/9/1/0001", "2005/12/21/0001", 1},  // byte order, not numeric order
    };
    for (const CompareCase& c : cases) {
        // Points into the table's own string, which outlives the call.
        const std::string* left = c.left ? &*c.left : nullptr;
        const std::string* right = c.right ? &*c.right : nullptr;
        EXPECT_EQ(c.expected, DataTools::stringCompare(left, right))
            << (c.left ? *c.left : "(absent)") << " vs " << (c.right ? *c.right : "(absent)");
    }
}

TEST(DataToolsTest, ConvertByteToCharWritesUpperCasePairs) {
    const unsigned char bytes[] = {0x00, 0x7F, 0xAB};
    EXPECT_EQ("007FAB", DataTools::convertByteToChar(bytes, 3));
    EXPECT_EQ("", DataTools::convertByteToChar(bytes, 0));
    EXPECT_EQ("", DataTools::convertByteToChar(bytes, -5));
}

TEST(DataToolsTest, ConvertCharToByteReadsPairsAndKeepsNibblesOverBadDigits) {
    struct Case {
        std::string text;
        std::vector<unsigned char> bytes;
    };
    const Case cases[] = {
        {"007fab", {0x00, 0x7F, 0xAB}},
        {"ABC", {0xAB}},  // the odd last character is ignored
        {"", {}},
        {"1A2G", {0x1A, 0x2A}},  // G sets nothing: the low nibble keeps A
        {"G1", {0x01}},          // a bad first digit reads as 0
    };
    for (const Case& c : cases) {
        // Starts at a size no case expects, so a converter that left it unset would fail even for
        // the empty text.
        int size = -1;
        std::unique_ptr<unsigned char[]> bytes(DataTools::convertCharToByte(c.text, size));
        // Must stop the test on a mismatch: the next line reads size bytes from the buffer.
        ASSERT_EQ(static_cast<int>(c.bytes.size()), size) << c.text;
        EXPECT_EQ(c.bytes, std::vector<unsigned char>(bytes.get(), bytes.get() + size)) << c.text;
    }
}

// Text of 512 digits must return as the same 256 bytes. An error mirrored in both directions would
// pass here, which is why the tests above use fixed texts.
TEST(DataToolsTest, HexRoundTripOfEveryByte) {
    unsigned char all[256];
    for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
    std::string text = DataTools::convertByteToChar(all, 256);
    int size = 0;
    std::unique_ptr<unsigned char[]> back(DataTools::convertCharToByte(text, size));
    ASSERT_EQ(256, size);
    EXPECT_EQ(0, std::memcmp(all, back.get(), 256));
}

}  // namespace
