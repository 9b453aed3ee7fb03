// The check of a delivered program's bytes, in both formats: no input makes it fail or read past
// the bytes it is given, it answers the same whether the bytes are in memory or reached through
// reads, and it gives one of its phrases or none. An image that it takes as whole is still
// whole with data appended past its end (what it judges lies inside the file), and once cut by
// a byte it is whole or cut, nothing else (a cut changes nothing but the size).
//
// Whatever its headers say, the check reads at most MOST_READS times and MOST_BYTES bytes: its
// cost is bounded by the file, not by the counts in its headers (an input that the check reads
// entry by entry is a failure here, as one that runs past libFuzzer's -timeout is).
//
// Input: the image's bytes, judged as a PE image and as an ELF file or script. An input that
// begins with "sparse:" and 8 bytes (a size, little-endian) stands for a sparse file of that
// size (at most 1 TiB) whose first bytes are the rest of the input and whose others read as
// zeros, as a file of gigabytes with only a few kilobytes on the disk.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/ProgramImage.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "image_fuzz: %s\n", what);
    std::abort();
}
#define CHECK(condition)                    \
    do {                                    \
        if (!(condition)) fail(#condition); \
    } while (0)

// What the check may cost: reads of the headers, and of a table in blocks of 64 KiB (a PE
// section table of at most 65535 entries of 40 bytes takes 41 of them).
const unsigned MOST_READS = 64;
const std::uint64_t MOST_BYTES = 4 << 20;

// Reads that check every request against the bytes (a read past them is a fault of the check)
// and count what the check costs. Bytes past data, up to size, read as zeros.
class Checked : public ProgramImage::Bytes {
  public:
    Checked(const uint8_t* data, size_t have, std::uint64_t size)
        : data(data), have(have), count(size) {}
    std::uint64_t size() const override { return count; }
    bool read(std::uint64_t offset, unsigned char* into, std::size_t length) override {
        CHECK(offset <= count && length <= count - offset);
        CHECK(++reads <= MOST_READS);
        bytesRead += length;
        CHECK(bytesRead <= MOST_BYTES);
        for (std::size_t i = 0; i < length; ++i) {
            into[i] = offset + i < have ? data[offset + i] : 0;
        }
        return true;
    }

  private:
    const uint8_t* data;
    size_t have;
    std::uint64_t count;
    unsigned reads = 0;
    std::uint64_t bytesRead = 0;
};

std::string text(const char* fault) {
    return fault ? fault : "";
}

bool known(const char* fault) {
    static const char* const phrases[] = {"pusty", "to nie jest program", "ucieto go",
                                          "bledne naglowki"};
    if (fault == nullptr) return true;
    for (const char* phrase : phrases) {
        if (std::strcmp(fault, phrase) == 0) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char SPARSE[] = "sparse:";
    const std::size_t tag = sizeof SPARSE - 1;
    if (size >= tag + 8 && std::memcmp(data, SPARSE, tag) == 0) {
        std::uint64_t apparent = 0;
        for (int i = 7; i >= 0; --i) apparent = (apparent << 8) | data[tag + i];
        apparent &= (std::uint64_t(1) << 40) - 1;
        const std::vector<unsigned char> head(data + tag + 8, data + size);
        if (apparent < head.size()) apparent = head.size();
        for (platform::ProgramFormat format :
             {platform::ProgramFormat::Pe, platform::ProgramFormat::ElfOrScript}) {
            Checked sparse(head.data(), head.size(), apparent);
            const char* fault = ProgramImage::fault(sparse, format);
            CHECK(known(fault));
            CHECK((apparent == 0) == (text(fault) == "pusty"));
        }
        return 0;
    }
    // A copy of exactly size bytes, so that AddressSanitizer sees any read past them.
    std::vector<unsigned char> bytes(data, data + size);
    for (platform::ProgramFormat format :
         {platform::ProgramFormat::Pe, platform::ProgramFormat::ElfOrScript}) {
        Checked checked(bytes.data(), bytes.size(), bytes.size());
        const char* fault = ProgramImage::fault(checked, format);
        CHECK(known(fault));
        CHECK(text(fault) == text(ProgramImage::fault(bytes.data(), bytes.size(), format)));
        CHECK((size == 0) == (text(fault) == "pusty"));
        if (fault == nullptr) {
            std::vector<unsigned char> longer(bytes);
            longer.resize(size + 64, 0xA5);
            CHECK(ProgramImage::fault(longer.data(), longer.size(), format) == nullptr);
            const char* cut = ProgramImage::fault(bytes.data(), size - 1, format);
            CHECK(cut == nullptr || text(cut) == "ucieto go");
        }
    }
    return 0;
}
