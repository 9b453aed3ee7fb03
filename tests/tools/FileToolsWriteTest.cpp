/*
 * Runs FileTools::createAndWriteToFile on a real temporary folder and compares the bytes on disk
 * with the bytes passed in, for each starting state and payload; a separate test takes the failure
 * path, where the parent folder is missing.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "common/ZelException.h"
#include "helpers/TestSupport.h"
#include "tools/FileTools.h"

namespace {

using testsupport::TempDir;

// Bytes that a text-mode write or a C-string copy would change or cut: NUL, CR, LF, Ctrl-Z, high
// bytes.
const std::string TEN_BYTES(
    "\x00\x01\n\r\x1A\x7F\x80\xFE\xFF"
    "A",
    10);

struct WriteCase {
    const char* name;
    // nullopt means that out.bin does not exist before the call; a string, even an empty one,
    // would be written there first.
    std::optional<std::string> before;
    std::string bytes;
};

// The case's name, in place of its bytes, in test listings.
void PrintTo(const WriteCase& c, std::ostream* out) {
    *out << c.name;
}

class CreateAndWriteToFile : public ::testing::TestWithParam<WriteCase> {};

TEST_P(CreateAndWriteToFile, LeavesExactlyTheNewBytes) {
    const WriteCase& c = GetParam();
    TempDir dir("write");
    if (c.before) testsupport::writeFile(dir.path() / "out.bin", *c.before);
    // The system's own path form, '\' before the name, on every platform.
    std::string path = dir.path().string() + "\\out.bin";

    // The length goes beside the pointer, because TEN_BYTES starts with a NUL that would end a C
    // string at once.
    bool result = FileTools::createAndWriteToFile(
        path, reinterpret_cast<const unsigned char*>(c.bytes.data()),
        static_cast<std::uint32_t>(c.bytes.size()));

    EXPECT_TRUE(result);
    ASSERT_TRUE(testsupport::exists(dir.path() / "out.bin"));
    EXPECT_EQ(testsupport::readFile(dir.path() / "out.bin"), c.bytes);
}

// In the last case 10 bytes go over 100: a write that did not truncate would leave 90 old ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreateAndWriteToFile,
    ::testing::Values(WriteCase{"EmptyCreatesFile", std::nullopt, ""},
                      WriteCase{"EmptyEmptiesExistingFile", std::string("old contents"), ""},
                      WriteCase{"TenBytesToNewFile", std::nullopt, TEN_BYTES},
                      WriteCase{"OverLongerFileKeepsNoOldTail", std::string(100, 'x'), TEN_BYTES}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

TEST(CreateAndWriteToFileErrors, MissingFolderRaisesCannotCreateAndCreatesNothing) {
    TempDir dir("write");
    std::string path = dir.path().string() + "\\missing\\out.bin";
    try {
        FileTools::createAndWriteToFile(path, reinterpret_cast<const unsigned char*>("abc"), 3);
        // Reached if the call returns, as a missing exception would otherwise pass unnoticed.
        ADD_FAILURE() << "no exception";
    } catch (ZelException& error) {
        EXPECT_EQ(error.getMessage(), L"Nie można utworzyć pliku.");
    }
    EXPECT_FALSE(testsupport::exists(dir.path() / "missing"));
}

}  // namespace
