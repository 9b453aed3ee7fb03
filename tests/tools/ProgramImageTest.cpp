// The check of a delivered program over its bytes, in both formats on both systems: the faults
// that the whole runs over the real stand-in program cannot show (the other word size and byte
// order, the tables' rarer forms, numbers that would overflow, bytes that cannot be read), on
// small made-up images whose every part is known.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "helpers/ProgramImages.h"
#include "helpers/TestSupport.h"
#include "tools/ProgramImage.h"

namespace {

using namespace testsupport;
using platform::ProgramFormat;

const char* const WHOLE = nullptr;
const std::string CUT = "ucieto go";
const std::string EMPTY = "pusty";
const std::string NOT_A_PROGRAM = "to nie jest program";
const std::string BAD_HEADERS = "bledne naglowki";

struct Case {
    const char* name;
    ProgramFormat format;
    std::function<std::string()> image;
    const char* fault;  // WHOLE, or the phrase
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

std::string cutBy(std::string image, std::size_t bytes) {
    image.resize(image.size() - bytes);
    return image;
}

// PE: where the optional header and the section table of peImage() lie.
const std::size_t OPTIONAL = 0x58;
std::size_t sectionEntry(const std::string& pe, int index) {
    return OPTIONAL + getNumber(pe, 0x54, 2) + 40 * static_cast<std::size_t>(index);
}

// ELF: where the first program header and the section header table of elfImage() lie.
std::string elfWith(bool wide, bool big, const std::function<void(std::string&, int, bool)>& edit) {
    std::string image = elfImage(wide, big);
    edit(image, wide ? 8 : 4, big);
    return image;
}

const Case CASES[] = {
    {"EmptyPe", ProgramFormat::Pe, [] { return std::string(); }, EMPTY.c_str()},
    {"EmptyElf", ProgramFormat::ElfOrScript, [] { return std::string(); }, EMPTY.c_str()},

    // PE.
    {"Pe32PlusWhole", ProgramFormat::Pe, [] { return peImage(true); }, WHOLE},
    {"Pe32Whole", ProgramFormat::Pe, [] { return peImage(false); }, WHOLE},
    {"Pe32CutInItsLastSection", ProgramFormat::Pe, [] { return cutBy(peImage(false), 1); },
     CUT.c_str()},
    {"OneByteOfTheMagic", ProgramFormat::Pe, [] { return std::string("M"); }, CUT.c_str()},
    {"DosHeaderCut", ProgramFormat::Pe, [] { return peImage().substr(0, 0x3C); }, CUT.c_str()},
    {"HeaderFarPastTheEnd", ProgramFormat::Pe,
     [] {
         std::string pe = peImage();
         setNumber(pe, 0x3C, 0xFFFFFFF0, 4);
         return pe;
     },
     CUT.c_str()},
    {"NoPeSignature", ProgramFormat::Pe,
     [] {
         std::string pe = peImage();
         pe[0x41] = 'X';
         return pe;
     },
     NOT_A_PROGRAM.c_str()},
    {"NoOptionalHeader", ProgramFormat::Pe,
     [] {
         std::string pe = peImage();
         setNumber(pe, 0x54, 0, 2);
         return pe;
     },
     BAD_HEADERS.c_str()},
    {"OptionalHeaderOfNoKnownKind", ProgramFormat::Pe,
     [] {
         std::string pe = peImage();
         setNumber(pe, OPTIONAL, 0x107, 2);
         return pe;
     },
     BAD_HEADERS.c_str()},
    {"OptionalHeaderShorterThanItsFixedFields", ProgramFormat::Pe,
     [] {
         std::string pe = peImage();
         setNumber(pe, 0x54, 100, 2);
         return pe;
     },
     BAD_HEADERS.c_str()},
    // A section's offset and size that wrap around 32 bits still end past the file.
    {"SectionEndBeyond32Bits", ProgramFormat::Pe,
     [] {
         std::string pe = peImage();
         setNumber(pe, sectionEntry(pe, 1) + 16, 0xFFFFFFFF, 4);
         setNumber(pe, sectionEntry(pe, 1) + 20, 0x400, 4);
         return pe;
     },
     CUT.c_str()},
    // Uninitialised data has no bytes in the file, wherever its offset points.
    {"SectionWithoutRawData", ProgramFormat::Pe,
     [] {
         std::string pe = peImage();
         setNumber(pe, sectionEntry(pe, 1) + 16, 0, 4);
         setNumber(pe, sectionEntry(pe, 1) + 20, 0x7FFFFFFF, 4);
         return pe.substr(0, pe.size() - 0x200);
     },
     WHOLE},
    {"TooManySectionsForTheFile", ProgramFormat::Pe,
     [] {
         std::string pe = peImage();
         setNumber(pe, 0x46, 0xFFFF, 2);
         return pe;
     },
     CUT.c_str()},
    // The certificate table's address is an offset in the file: a table at its end is whole, one
    // named past it is cut, wherever the image would be loaded.
    {"CertificateTableWhole", ProgramFormat::Pe, [] { return withCertificateTable(peImage()); },
     WHOLE},
    {"CertificateTableCutByOneByte", ProgramFormat::Pe,
     [] { return cutBy(withCertificateTable(peImage()), 1); }, CUT.c_str()},
    {"Pe32CertificateTableCut", ProgramFormat::Pe,
     [] { return cutBy(withCertificateTable(peImage(false)), 8); }, CUT.c_str()},
    // A header with room for four directories only has no security directory: what follows it
    // is the section table, not a certificate table.
    {"FourDirectoriesOnly", ProgramFormat::Pe,
     [] {
         std::string pe = peImage();
         setNumber(pe, securityDirectory(pe), 0x7FFFFFFF, 4);
         setNumber(pe, securityDirectory(pe) + 4, 0x100, 4);
         setNumber(pe, OPTIONAL + 108, 4, 4);
         return pe;
     },
     WHOLE},
    // The CheckSum (optional header + 64) is not judged, nor anything after the last section.
    {"StaleChecksumAndAppendedData", ProgramFormat::Pe,
     [] {
         std::string pe = peImage();
         setNumber(pe, OPTIONAL + 64, 0x12345678, 4);
         return pe + std::string(5000, 'x');
     },
     WHOLE},
    // The COFF symbol table that the file header names, and the string table after it, lie in
    // the file; a count of symbols without a table names nothing.
    {"SymbolTableWhole", ProgramFormat::Pe, [] { return withSymbolTable(peImage()); }, WHOLE},
    {"CutInTheSymbols", ProgramFormat::Pe, [] { return cutBy(withSymbolTable(peImage()), 310); },
     CUT.c_str()},
    {"CutInTheStringTablesSize", ProgramFormat::Pe,
     [] { return cutBy(withSymbolTable(peImage(false)), 298); }, CUT.c_str()},
    {"CutInTheStringTable", ProgramFormat::Pe, [] { return cutBy(withSymbolTable(peImage()), 1); },
     CUT.c_str()},
    {"SymbolTablePastTheEnd", ProgramFormat::Pe,
     [] {
         std::string pe = withSymbolTable(peImage());
         setNumber(pe, 0x40 + 12, 0xFFFFFFF0, 4);
         return pe;
     },
     CUT.c_str()},
    {"SymbolCountWithoutATable", ProgramFormat::Pe,
     [] {
         std::string pe = peImage();
         setNumber(pe, 0x40 + 16, 0xFFFFFFFF, 4);
         return pe;
     },
     WHOLE},
    {"ScriptOnWindows", ProgramFormat::Pe, [] { return std::string("#!/bin/sh\nexit 0\n"); },
     NOT_A_PROGRAM.c_str()},
    {"ElfOnWindows", ProgramFormat::Pe, [] { return elfImage(); }, NOT_A_PROGRAM.c_str()},

    // ELF and scripts.
    {"Elf64LittleWhole", ProgramFormat::ElfOrScript, [] { return elfImage(true, false); }, WHOLE},
    {"Elf64BigWhole", ProgramFormat::ElfOrScript, [] { return elfImage(true, true); }, WHOLE},
    {"Elf32LittleWhole", ProgramFormat::ElfOrScript, [] { return elfImage(false, false); }, WHOLE},
    {"Elf32BigWhole", ProgramFormat::ElfOrScript, [] { return elfImage(false, true); }, WHOLE},
    {"Elf64BigCutInTheSectionTable", ProgramFormat::ElfOrScript,
     [] { return cutBy(elfImage(true, true), 10); }, CUT.c_str()},
    {"Elf32BigCutInTheSectionTable", ProgramFormat::ElfOrScript,
     [] { return cutBy(elfImage(false, true), 10); }, CUT.c_str()},
    {"Elf32LittleHeaderCut", ProgramFormat::ElfOrScript,
     [] { return elfImage(false, false).substr(0, 40); }, CUT.c_str()},
    {"ThreeBytesOfTheMagic", ProgramFormat::ElfOrScript,
     [] {
         return std::string(
             "\x7F"
             "EL");
     },
     CUT.c_str()},
    // Without a section header table, the last segment is the end of what the headers describe.
    {"Elf32BigLastSegmentCut", ProgramFormat::ElfOrScript,
     [] {
         return elfWith(false, true, [](std::string& elf, int word, bool big) {
             setNumber(elf, 24 + 2 * word, 0, word, big);
             elf.resize(elf.size() - 3 * 40 - 1);
         });
     },
     CUT.c_str()},
    {"SegmentEndBeyond64Bits", ProgramFormat::ElfOrScript,
     [] {
         return elfWith(true, false, [](std::string& elf, int word, bool big) {
             setNumber(elf, 64 + 8, 0x10, word, big);
             setNumber(elf, 64 + 8 + 3 * word, 0xFFFFFFFFFFFFFFF8ull, word, big);
         });
     },
     CUT.c_str()},
    {"SegmentOfNoBytesAnywhere", ProgramFormat::ElfOrScript,
     [] {
         return elfWith(true, true, [](std::string& elf, int word, bool big) {
             const std::size_t stack = 64 + 2 * 56 + 8;
             setNumber(elf, stack, 0xFFFFFFFFFFull, word, big);
         });
     },
     WHOLE},
    {"NoSuchWordSize", ProgramFormat::ElfOrScript,
     [] {
         std::string elf = elfImage();
         elf[4] = 3;
         return elf;
     },
     BAD_HEADERS.c_str()},
    {"NoSuchByteOrder", ProgramFormat::ElfOrScript,
     [] {
         std::string elf = elfImage();
         elf[5] = 0;
         return elf;
     },
     BAD_HEADERS.c_str()},
    {"ProgramHeaderEntryTooSmall", ProgramFormat::ElfOrScript,
     [] {
         return elfWith(true, false, [](std::string& elf, int word, bool big) {
             setNumber(elf, 24 + 3 * word + 6, 16, 2, big);
         });
     },
     BAD_HEADERS.c_str()},
    {"TooManySegmentsForTheFile", ProgramFormat::ElfOrScript,
     [] {
         return elfWith(false, false, [](std::string& elf, int word, bool big) {
             setNumber(elf, 24 + 3 * word + 8, 0xFFFE, 2, big);
         });
     },
     CUT.c_str()},
    // More sections than e_shnum holds: the count is the first section's sh_size.
    {"SectionCountInTheFirstSection", ProgramFormat::ElfOrScript,
     [] {
         return elfWith(true, true, [](std::string& elf, int word, bool big) {
             const std::size_t table = getNumber(elf, 24 + 2 * word, word, big);
             setNumber(elf, 24 + 3 * word + 12, 0, 2, big);
             setNumber(elf, table + 8 + 3 * word, 3, word, big);
         });
     },
     WHOLE},
    {"SectionCountInTheFirstSectionTooBig", ProgramFormat::ElfOrScript,
     [] {
         return elfWith(false, false, [](std::string& elf, int word, bool big) {
             const std::size_t table = getNumber(elf, 24 + 2 * word, word, big);
             setNumber(elf, 24 + 3 * word + 12, 0, 2, big);
             setNumber(elf, table + 8 + 3 * word, 0x10000000, word, big);
         });
     },
     CUT.c_str()},
    // More segments than e_phnum holds (PN_XNUM): the count is the first section's sh_info.
    {"SegmentCountInTheFirstSectionTooBig", ProgramFormat::ElfOrScript,
     [] {
         return elfWith(true, false, [](std::string& elf, int word, bool big) {
             const std::size_t table = getNumber(elf, 24 + 2 * word, word, big);
             setNumber(elf, 24 + 3 * word + 8, 0xFFFF, 2, big);
             setNumber(elf, table + 8 + 4 * word + 4, 0x1000000, 4, big);
         });
     },
     CUT.c_str()},
    {"SegmentCountInTheFirstSection", ProgramFormat::ElfOrScript,
     [] {
         return elfWith(false, true, [](std::string& elf, int word, bool big) {
             const std::size_t table = getNumber(elf, 24 + 2 * word, word, big);
             setNumber(elf, 24 + 3 * word + 8, 0xFFFF, 2, big);
             setNumber(elf, table + 8 + 4 * word + 4, 3, 4, big);
         });
     },
     WHOLE},
    {"SegmentCountInTheFirstSectionWithoutSections", ProgramFormat::ElfOrScript,
     [] {
         return elfWith(true, false, [](std::string& elf, int word, bool big) {
             setNumber(elf, 24 + 2 * word, 0, word, big);
             setNumber(elf, 24 + 3 * word + 8, 0xFFFF, 2, big);
         });
     },
     BAD_HEADERS.c_str()},
    // The system's loader reads at most 64 KiB of program headers, whatever the file holds.
    {"SegmentCountInTheFirstSectionPastWhatTheLoaderReads", ProgramFormat::ElfOrScript,
     [] {
         return elfWith(true, false, [](std::string& elf, int word, bool big) {
             const std::size_t table = getNumber(elf, 24 + 2 * word, word, big);
             setNumber(elf, 24 + 3 * word + 8, 0xFFFF, 2, big);
             setNumber(elf, table + 8 + 4 * word + 4, 1171, 4, big);
             elf.resize(64 + 1171 * 56, '\0');
         });
     },
     BAD_HEADERS.c_str()},
    {"Elf32SegmentTablePastWhatTheLoaderReads", ProgramFormat::ElfOrScript,
     [] {
         return elfWith(false, false, [](std::string& elf, int word, bool big) {
             setNumber(elf, 24 + 3 * word + 8, 2049, 2, big);
             elf.resize(52 + 3 * 32);  // the segments past the first three are zeros
             elf.resize(52 + 2049 * 32, '\0');
         });
     },
     BAD_HEADERS.c_str()},
    {"Elf32SegmentTableAsLargeAsTheLoaderReads", ProgramFormat::ElfOrScript,
     [] {
         return elfWith(false, false, [](std::string& elf, int word, bool big) {
             setNumber(elf, 24 + 3 * word + 8, 2048, 2, big);
             elf.resize(52 + 3 * 32);  // the segments past the first three are zeros
             elf.resize(52 + 2048 * 32, '\0');
         });
     },
     WHOLE},
    // The index of the section names: SHN_UNDEF (none), one of the sections, or in the first
    // section's sh_link (SHN_XINDEX); the header cannot hold the reserved numbers.
    {"SectionNamesInTheFirstSection", ProgramFormat::ElfOrScript,
     [] {
         return elfWith(true, true, [](std::string& elf, int word, bool big) {
             const std::size_t table = getNumber(elf, 24 + 2 * word, word, big);
             setNumber(elf, 24 + 3 * word + 14, 0xFFFF, 2, big);
             setNumber(elf, table + 8 + 4 * word, 2, 4, big);
         });
     },
     WHOLE},
    {"SectionNamesInTheFirstSectionPastTheSections", ProgramFormat::ElfOrScript,
     [] {
         return elfWith(true, false, [](std::string& elf, int word, bool big) {
             const std::size_t table = getNumber(elf, 24 + 2 * word, word, big);
             setNumber(elf, 24 + 3 * word + 14, 0xFFFF, 2, big);
             setNumber(elf, table + 8 + 4 * word, 3, 4, big);
         });
     },
     BAD_HEADERS.c_str()},
    {"SectionNamesPastTheSections", ProgramFormat::ElfOrScript,
     [] {
         return elfWith(false, false, [](std::string& elf, int word, bool big) {
             setNumber(elf, 24 + 3 * word + 14, 3, 2, big);
         });
     },
     BAD_HEADERS.c_str()},
    {"SectionNamesIndexReserved", ProgramFormat::ElfOrScript,
     [] {
         return elfWith(true, false, [](std::string& elf, int word, bool big) {
             setNumber(elf, 24 + 3 * word + 14, 0xFF00, 2, big);
         });
     },
     BAD_HEADERS.c_str()},
    {"SectionCountReserved", ProgramFormat::ElfOrScript,
     [] {
         return elfWith(true, false, [](std::string& elf, int word, bool big) {
             setNumber(elf, 24 + 3 * word + 12, 0xFF00, 2, big);
         });
     },
     BAD_HEADERS.c_str()},
    {"Script", ProgramFormat::ElfOrScript, [] { return std::string("#!/bin/sh\nexit 0\n"); },
     WHOLE},
    {"OneByteOfAScript", ProgramFormat::ElfOrScript, [] { return std::string("#"); }, CUT.c_str()},
    {"PeOnLinux", ProgramFormat::ElfOrScript, [] { return peImage(); }, NOT_A_PROGRAM.c_str()},
    {"ErrorPageSavedAsTheProgram", ProgramFormat::ElfOrScript,
     [] { return std::string("<html><body>502 Bad Gateway</body></html>"); },
     NOT_A_PROGRAM.c_str()},
};

class ProgramImageTest : public ::testing::TestWithParam<Case> {};

TEST_P(ProgramImageTest, FaultOfTheImage) {
    const Case& c = GetParam();
    const std::string image = c.image();
    const char* fault = ProgramImage::fault(reinterpret_cast<const unsigned char*>(image.data()),
                                            image.size(), c.format);
    EXPECT_EQ(c.fault ? std::string(c.fault) : "(whole)", fault ? std::string(fault) : "(whole)");
}

INSTANTIATE_TEST_SUITE_P(Images, ProgramImageTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// Bytes of which a part cannot be read (a disk error): the check gives no verdict of its own,
// and the copy that follows meets the same error.
class Unreadable : public ProgramImage::Bytes {
  public:
    Unreadable(std::string image, std::uint64_t from) : image(std::move(image)), from(from) {}
    std::uint64_t size() const override { return image.size(); }
    bool read(std::uint64_t offset, unsigned char* into, std::size_t count) override {
        if (offset + count > from) return false;
        image.copy(reinterpret_cast<char*>(into), count, offset);
        return true;
    }

  private:
    std::string image;
    std::uint64_t from;
};

TEST(ProgramImageUnreadable, NoVerdictWhereTheBytesCannotBeRead) {
    // Each read fails from the offset given on; the image is cut, so any verdict is a fault.
    for (std::uint64_t from : {0, 1, 0x40, 0x100}) {
        Unreadable pe(cutBy(peImage(), 1), from);
        EXPECT_EQ(nullptr, ProgramImage::fault(pe, ProgramFormat::Pe)) << "from " << from;
    }
    for (std::uint64_t from : {0, 1, 0x20}) {
        Unreadable elf(cutBy(elfImage(), 1), from);
        EXPECT_EQ(nullptr, ProgramImage::fault(elf, ProgramFormat::ElfOrScript)) << "from " << from;
    }
}

// A file of size bytes of which only head is written: the rest is a hole, which reads as zeros
// (a sparse file: gigabytes long, a few kilobytes on the disk). Counts the reads, and fails
// every read after the thousandth, so that a check that reads a table entry by entry ends.
class Sparse : public ProgramImage::Bytes {
  public:
    Sparse(std::string head, std::uint64_t size) : head(std::move(head)), length(size) {}
    std::uint64_t size() const override { return length; }
    bool read(std::uint64_t offset, unsigned char* into, std::size_t count) override {
        if (++reads > 1000) return false;
        bytesRead += count;
        for (std::size_t i = 0; i < count; ++i) {
            into[i] = offset + i < head.size() ? static_cast<unsigned char>(head[offset + i]) : 0;
        }
        return true;
    }
    unsigned reads = 0;
    std::uint64_t bytesRead = 0;

  private:
    std::string head;
    std::uint64_t length;
};

// Headers that claim tables of millions of entries in a file whose size allows them: the check
// answers after a handful of reads and at most a few megabytes read, whatever the file's size.
TEST(ProgramImageCost, TablesThatTheHeadersMakeHugeCostAFewReads) {
    const std::uint64_t GIB = 1024ull * 1024 * 1024;
    // ELF: e_phnum PN_XNUM, the count in section 0 (just after the header) as large as 8 GiB
    // holds, the program header table in the hole.
    std::string elf = elfImage(true, false);
    elf.resize(64 + 64, '\0');
    setNumber(elf, 32, 4096, 8);  // e_phoff
    setNumber(elf, 40, 64, 8);    // e_shoff
    setNumber(elf, 56, 0xFFFF, 2);
    setNumber(elf, 60, 1, 2);
    setNumber(elf, 64 + 44, (8 * GIB - 4096) / 56, 4);  // sh_info
    // PE: 65535 sections, all but the first in the hole (sections without raw data): about 40
    // blocks of the table.
    std::string pe = peImage(true, 1);
    setNumber(pe, 0x46, 0xFFFF, 2);
    pe.resize(sectionEntry(pe, 1));
    const struct {
        const char* name;
        std::string head;
        ProgramFormat format;
        const char* fault;
        unsigned mostReads;
    } files[] = {
        {"ElfSegmentCountInTheFirstSection", elf, ProgramFormat::ElfOrScript, BAD_HEADERS.c_str(),
         6},
        {"PeMostSections", pe, ProgramFormat::Pe, WHOLE, 50},
    };
    for (const auto& file : files) {
        Sparse bytes(file.head, 8 * GIB);
        const char* fault = ProgramImage::fault(bytes, file.format);
        EXPECT_EQ(file.fault ? std::string(file.fault) : "(whole)",
                  fault ? std::string(fault) : "(whole)")
            << file.name;
        EXPECT_LE(bytes.reads, file.mostReads) << file.name;
        EXPECT_LE(bytes.bytesRead, 4u * 1024 * 1024) << file.name;
    }
}

// The image with the table that describes its parts (and for PE the headers before it) moved
// past its end, as tools that rewrite a program's headers do; with the first part then named
// past the end of the file when broken.
std::string tablesAtTheEnd(std::string image, bool broken) {
    const ImageParts parts = partsOf(image);
    const bool pe = image.compare(0, 2, "MZ") == 0;
    const std::size_t from = pe ? 0x40 : parts.tableAt;
    const std::string moved = image.substr(from, parts.tableEnd - from);
    image.resize((image.size() + 7) / 8 * 8, '\0');
    const std::size_t at = image.size();
    image += moved;
    if (pe) {
        setNumber(image, 0x3C, at, 4);
        if (broken) setNumber(image, at + (parts.tableAt - from) + 16, 0x7FFFFFFF, 4);
    } else {
        setNumber(image, 32, at, 8);
        if (broken) setNumber(image, at + 32, 0x7FFFFFFF, 8);
    }
    return image;
}

// The file itself, in the format of this system: its size is the file's, and a table that lies
// past the head read first is read where it lies.
TEST(ProgramImageFile, JudgesTheFileByItsOwnSizeAndReadsTablesPastItsHead) {
    TempDir folder;
    const bool pe = platform::programFormat() == ProgramFormat::Pe;
    const std::string whole = pe ? peImage(true, 3, 40000) : elfImage(true, false, 40000);
    const struct {
        const char* name;
        std::string bytes;
        const char* fault;
    } files[] = {
        {"whole.exe", whole, WHOLE},
        {"cut.exe", cutBy(whole, 1), CUT.c_str()},
        {"empty.exe", "", EMPTY.c_str()},
        {"far.exe", tablesAtTheEnd(whole, false), WHOLE},
        {"far-broken.exe", tablesAtTheEnd(whole, true), CUT.c_str()},
    };
    for (const auto& file : files) {
        writeFile(folder.path() / file.name, file.bytes);
        const char* fault = ProgramImage::fileFault(folder.file(file.name).c_str());
        EXPECT_EQ(file.fault ? std::string(file.fault) : "(whole)",
                  fault ? std::string(fault) : "(whole)")
            << file.name;
    }
    // Nothing to judge: a missing file, a folder. The copy fails on them as before.
    EXPECT_EQ(nullptr, ProgramImage::fileFault(folder.file("missing.exe").c_str()));
    fs::create_directories(folder.path() / "folder.exe");
    EXPECT_EQ(nullptr, ProgramImage::fileFault(folder.file("folder.exe").c_str()));
}

}  // namespace
