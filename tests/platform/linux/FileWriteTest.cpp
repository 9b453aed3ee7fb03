// What the whole-file write does with the POSIX file system: the new file's mode and a write
// that the device refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/ZelException.h"
#include "helpers/TestSupport.h"
#include "tools/FileTools.h"

namespace {

class Umask {
  public:
    explicit Umask(mode_t mask) : previous(::umask(mask)) {}
    ~Umask() { ::umask(previous); }

  private:
    mode_t previous;
};

class FileWriteMode : public ::testing::TestWithParam<mode_t> {};

TEST_P(FileWriteMode, NewFileIsReadWriteForAllLessUmask) {
    testsupport::TempDir dir("mode");
    std::string path = dir.file("out.bin");
    {
        Umask mask(GetParam());
        FileTools::createAndWriteToFile(path, reinterpret_cast<const unsigned char*>("x"), 1);
    }
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666u & ~GetParam());
}

INSTANTIATE_TEST_SUITE_P(Masks, FileWriteMode, ::testing::Values(022, 077, 0));

TEST(FileWriteDevice, RefusedWriteRaisesCannotWrite) {
    // /dev/full opens like any file and fails every write with ENOSPC.
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not writable here";
    try {
        FileTools::createAndWriteToFile("/dev/full", reinterpret_cast<const unsigned char*>("abc"),
                                        3);
        ADD_FAILURE() << "no exception";
    } catch (ZelException& error) {
        EXPECT_EQ(error.getMessage(), L"Nie można zapisać pliku.");
    }
}

}  // namespace
