// The check of a delivered program's bytes, in both formats: no input makes it fail or read past
// the bytes it is given, it answers the same whether the bytes are in memory or reached through
// reads, and it gives one of its phrases or none. An image that it takes as whole is still
// whole with data appended past its end (what it judges lies inside the file), and once cut by
// a byte it is whole or cut, nothing else (a cut changes nothing but the size).
//
// Input: the image's bytes, judged as a PE image and as an ELF file or script.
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

// Reads that check every request against the bytes: a read past them is a fault of the check.
class Checked : public ProgramImage::Bytes {
  public:
    Checked(const uint8_t* data, size_t size) : data(data), count(size) {}
    std::uint64_t size() const override { return count; }
    bool read(std::uint64_t offset, unsigned char* into, std::size_t length) override {
        CHECK(offset <= count && length <= count - offset);
        if (length != 0) std::memcpy(into, data + offset, length);
        return true;
    }

  private:
    const uint8_t* data;
    size_t count;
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
    // A copy of exactly size bytes, so that AddressSanitizer sees any read past them.
    std::vector<unsigned char> bytes(data, data + size);
    for (platform::ProgramFormat format :
         {platform::ProgramFormat::Pe, platform::ProgramFormat::ElfOrScript}) {
        Checked checked(bytes.data(), bytes.size());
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
