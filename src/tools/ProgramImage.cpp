#include "tools/ProgramImage.h"

#include <cstring>
#include <vector>

namespace {

const char* const EMPTY = "pusty";
const char* const NOT_A_PROGRAM = "to nie jest program";
const char* const CUT = "ucieto go";
const char* const BAD_HEADERS = "bledne naglowki";

// Reads that tell a range past the end of the file (the image is cut) from one that cannot be
// read. Every offset and count is 64 bits wide, and no sum of them can overflow unnoticed.
class Reader {
  public:
    explicit Reader(ProgramImage::Bytes& bytes) : bytes(bytes), size(bytes.size()) {}

    // Whether count bytes at offset lie inside the file.
    bool inside(std::uint64_t offset, std::uint64_t count) const {
        return offset <= size && count <= size - offset;
    }
    // Whether count entries of entrySize bytes each at offset lie inside the file.
    bool insideTable(std::uint64_t offset, std::uint64_t count, std::uint64_t entrySize) const {
        if (count == 0) return offset <= size;
        if (entrySize != 0 && count > size / entrySize) return false;
        return inside(offset, count * entrySize);
    }
    // Reads count bytes at offset, which lie inside the file; false (and unreadable() true) when
    // they cannot be read.
    bool read(std::uint64_t offset, unsigned char* into, std::size_t count) {
        if (!failed && !bytes.read(offset, into, count)) failed = true;
        return !failed;
    }
    bool unreadable() const { return failed; }
    // Hands each of count entries of entrySize bytes at offset, which lie inside the file, to
    // judge in turn, reading them in blocks of at most BLOCK bytes, so that a table costs a read
    // per block, not one per entry. Stops at the first entry that judge gives a fault for, and
    // returns it; null when every entry passes or when a block cannot be read (unreadable() then
    // tells).
    template <typename Judge>
    const char* eachEntry(std::uint64_t offset, std::uint64_t count, std::size_t entrySize,
                          Judge judge) {
        const std::size_t perBlock = entrySize < BLOCK ? BLOCK / entrySize : 1;
        std::vector<unsigned char> block;
        for (std::uint64_t done = 0; done < count;) {
            const std::size_t entries =
                count - done < perBlock ? static_cast<std::size_t>(count - done) : perBlock;
            block.resize(entries * entrySize);
            if (!read(offset + done * entrySize, block.data(), block.size())) return nullptr;
            for (std::size_t i = 0; i < entries; ++i) {
                if (const char* fault = judge(block.data() + i * entrySize)) return fault;
            }
            done += entries;
        }
        return nullptr;
    }

    // The most that one read of a table asks for.
    static const std::size_t BLOCK = 64 * 1024;

    ProgramImage::Bytes& bytes;
    const std::uint64_t size;

  private:
    bool failed = false;
};

// Numbers of either byte order.
std::uint64_t number(const unsigned char* at, int width, bool bigEndian) {
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
        int index = bigEndian ? i : width - 1 - i;
        value = (value << 8) | at[index];
    }
    return value;
}
std::uint64_t le(const unsigned char* at, int width) {
    return number(at, width, false);
}

enum class Magic { Matches, Cut, Other };

// Whether the file begins with magic; a file shorter than it that begins like it is cut.
Magic magicAt(Reader& reader, const char* magic, std::size_t length) {
    unsigned char head[4];
    std::size_t have = reader.size < length ? static_cast<std::size_t>(reader.size) : length;
    if (!reader.read(0, head, have)) return Magic::Other;
    if (std::memcmp(head, magic, have) != 0) return Magic::Other;
    return have < length ? Magic::Cut : Magic::Matches;
}

const char* unlessUnreadable(const Reader& reader, const char* fault) {
    return reader.unreadable() ? nullptr : fault;
}

// Reads the file's first count bytes into head when the file begins with magic: true then, else
// false with fault set to what is wrong with it (null when it could not be read: no verdict).
bool readOpening(Reader& reader, const char* magic, std::size_t length, unsigned char* head,
                 std::size_t count, const char*& fault) {
    fault = nullptr;
    switch (magicAt(reader, magic, length)) {
        case Magic::Cut:
            fault = CUT;
            return false;
        case Magic::Other:
            fault = unlessUnreadable(reader, NOT_A_PROGRAM);
            return false;
        case Magic::Matches:
            break;
    }
    if (!reader.inside(0, count)) {
        fault = CUT;
        return false;
    }
    return reader.read(0, head, count);
}

// The layout of a PE image: https://learn.microsoft.com/windows/win32/debug/pe-format
const char* peFault(Reader& reader) {
    unsigned char dos[64];
    const char* fault = nullptr;
    if (!readOpening(reader, "MZ", 2, dos, sizeof dos, fault)) return fault;
    const std::uint64_t signature = le(dos + 0x3C, 4);  // e_lfanew

    // The signature "PE\0\0" and the file header.
    unsigned char pe[24];
    if (!reader.inside(signature, sizeof pe)) return CUT;
    if (!reader.read(signature, pe, sizeof pe)) return nullptr;
    if (std::memcmp(pe, "PE\0\0", 4) != 0) return NOT_A_PROGRAM;
    const std::uint64_t sections = le(pe + 6, 2);
    const std::uint64_t symbolTable = le(pe + 12, 4);  // PointerToSymbolTable
    const std::uint64_t symbols = le(pe + 16, 4);      // NumberOfSymbols
    const std::uint64_t optionalSize = le(pe + 20, 2);

    // The optional header, as long as the file header says; its data directories follow its
    // fixed fields, which are longer in PE32+.
    const std::uint64_t optional = signature + sizeof pe;
    if (!reader.inside(optional, optionalSize)) return CUT;
    unsigned char header[112 + 5 * 8];
    const std::size_t have =
        optionalSize < sizeof header ? static_cast<std::size_t>(optionalSize) : sizeof header;
    if (have < 2) return BAD_HEADERS;
    if (!reader.read(optional, header, have)) return nullptr;
    const std::uint64_t magic = le(header, 2);
    const std::size_t directories = magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0;
    if (directories == 0 || have < directories) return BAD_HEADERS;
    // The certificate table is the fifth directory, where the header has room for it and says
    // it has it. Its address is an offset in the file, not in memory: the table is not loaded.
    const std::uint64_t directoryCount = le(header + directories - 4, 4);
    if (directoryCount > 4 && have >= directories + 5 * 8) {
        const std::uint64_t tableOffset = le(header + directories + 4 * 8, 4);
        const std::uint64_t tableSize = le(header + directories + 4 * 8 + 4, 4);
        if (tableSize != 0 && !reader.inside(tableOffset, tableSize)) return CUT;
    }

    // The section table follows the optional header; every section's raw data lies in the file.
    // A section without raw data (uninitialised data) takes none.
    const std::uint64_t table = optional + optionalSize;
    if (!reader.insideTable(table, sections, 40)) return CUT;
    const char* sectionFault =
        reader.eachEntry(table, sections, 40, [&reader](const unsigned char* section) {
            const std::uint64_t rawSize = le(section + 16, 4);
            const std::uint64_t rawOffset = le(section + 20, 4);
            return rawSize != 0 && !reader.inside(rawOffset, rawSize) ? CUT : nullptr;
        });
    if (sectionFault != nullptr || reader.unreadable()) return sectionFault;

    // The COFF symbol table, where the file header names one with symbols in it (mingw-w64's
    // linker keeps one past the sections of a program that is not stripped): its symbols of 18
    // bytes each, then the string table, whose first 4 bytes give its size, themselves included.
    if (symbolTable != 0 && symbols != 0) {
        if (!reader.insideTable(symbolTable, symbols, 18)) return CUT;
        const std::uint64_t strings = symbolTable + symbols * 18;
        unsigned char length[4];
        if (!reader.inside(strings, sizeof length)) return CUT;
        if (!reader.read(strings, length, sizeof length)) return nullptr;
        if (!reader.inside(strings, le(length, 4))) return CUT;
    }
    return nullptr;
}

// The layout of an ELF file: the System V ABI, "Object Files".
const char* elfFault(Reader& reader) {
    switch (magicAt(reader, "#!", 2)) {
        case Magic::Matches:
            return nullptr;  // the kernel starts its interpreter on it
        case Magic::Cut:
            return CUT;
        case Magic::Other:
            break;
    }
    unsigned char ident[16];
    const char* fault = nullptr;
    if (!readOpening(reader,
                     "\x7F"
                     "ELF",
                     4, ident, sizeof ident, fault)) {
        return fault;
    }
    const int elfClass = ident[4];
    const int byteOrder = ident[5];
    if ((elfClass != 1 && elfClass != 2) || (byteOrder != 1 && byteOrder != 2)) {
        return BAD_HEADERS;
    }
    const bool wide = elfClass == 2;
    const bool big = byteOrder == 2;
    const int word = wide ? 8 : 4;  // an address or offset
    auto get = [big](const unsigned char* at, int width) { return number(at, width, big); };

    unsigned char header[64];
    const std::size_t headerSize = wide ? 64 : 52;
    if (!reader.inside(0, headerSize)) return CUT;
    if (!reader.read(0, header, headerSize)) return nullptr;
    // e_phoff, e_shoff, then after e_flags and e_ehsize: e_phentsize, e_phnum, e_shentsize,
    // e_shnum.
    const std::uint64_t programTable = get(header + 24 + word, word);
    const std::uint64_t sectionTable = get(header + 24 + 2 * word, word);
    const unsigned char* sizes = header + 24 + 3 * word + 4 + 2;
    const std::uint64_t programEntry = get(sizes, 2);
    std::uint64_t programCount = get(sizes + 2, 2);
    const std::uint64_t sectionEntry = get(sizes + 4, 2);
    std::uint64_t sectionCount = get(sizes + 6, 2);

    // The section header table, where the file has one. Numbers too large for the header are in
    // its first entry (section 0): the number of sections in sh_size when e_shnum is 0, that of
    // segments in sh_info when e_phnum is PN_XNUM (0xFFFF), and the index of the section names
    // in sh_link when e_shstrndx is SHN_XINDEX (0xFFFF). The header cannot hold a number from
    // SHN_LORESERVE (0xFF00) up in e_shnum or e_shstrndx; and a segment count in section 0 needs
    // a section 0.
    const std::uint64_t PN_XNUM = 0xFFFF;
    const std::uint64_t SHN_LORESERVE = 0xFF00;
    const std::uint64_t SHN_XINDEX = 0xFFFF;
    std::uint64_t namesIndex = get(sizes + 8, 2);  // e_shstrndx
    if (sectionTable == 0) {
        if (programCount == PN_XNUM) return BAD_HEADERS;
    } else {
        if (sectionEntry < (wide ? 64u : 40u)) return BAD_HEADERS;
        if (sectionCount >= SHN_LORESERVE) return BAD_HEADERS;
        if (namesIndex >= SHN_LORESERVE && namesIndex != SHN_XINDEX) return BAD_HEADERS;
        if (sectionCount == 0 || programCount == PN_XNUM || namesIndex == SHN_XINDEX) {
            if (!reader.insideTable(sectionTable, 1, sectionEntry)) return CUT;
            unsigned char first[64];
            if (!reader.read(sectionTable, first, wide ? 64 : 40)) return nullptr;
            // sh_name, sh_type, sh_flags, sh_addr, sh_offset, then sh_size, sh_link, sh_info.
            const unsigned char* sizeAt = first + 4 + 4 + 3 * word;
            if (sectionCount == 0) sectionCount = get(sizeAt, word);
            if (namesIndex == SHN_XINDEX) namesIndex = get(sizeAt + word, 4);
            if (programCount == PN_XNUM) programCount = get(sizeAt + word + 4, 4);
        }
        if (!reader.insideTable(sectionTable, sectionCount, sectionEntry)) return CUT;
        // The section names, where the file says it has them (SHN_UNDEF: none), are one of its
        // sections.
        if (namesIndex != 0 && namesIndex >= sectionCount) return BAD_HEADERS;
    }

    // The program header table, and every segment's bytes in the file. The system's loader reads
    // a program header table of at most 64 KiB and refuses a program with a larger one, so a
    // larger table (as a count in section 0 gives) is no program's; judging it would cost a read
    // of as much of the file as the table claims.
    const std::uint64_t LOADER_TABLE_MOST = 64 * 1024;
    if (programCount != 0) {
        if (programEntry < (wide ? 56u : 32u)) return BAD_HEADERS;
        if (!reader.insideTable(programTable, programCount, programEntry)) return CUT;
        if (programCount * programEntry > LOADER_TABLE_MOST) return BAD_HEADERS;
        // p_offset and p_filesz: after p_type (and p_flags in 64 bits); p_filesz after p_vaddr
        // and p_paddr.
        const char* segmentFault = reader.eachEntry(
            programTable, programCount, static_cast<std::size_t>(programEntry),
            [&](const unsigned char* entry) {
                const unsigned char* offsetAt = entry + (wide ? 8 : 4);
                const std::uint64_t offset = get(offsetAt, word);
                const std::uint64_t fileSize = get(offsetAt + 3 * word, word);
                return fileSize != 0 && !reader.inside(offset, fileSize) ? CUT : nullptr;
            });
        if (segmentFault != nullptr) return segmentFault;
    }
    return nullptr;
}

class MemoryBytes : public ProgramImage::Bytes {
  public:
    MemoryBytes(const unsigned char* data, std::size_t count) : data(data), count(count) {}
    std::uint64_t size() const override { return count; }
    bool read(std::uint64_t offset, unsigned char* into, std::size_t length) override {
        if (offset > count || length > count - offset) return false;
        if (length != 0) std::memcpy(into, data + offset, length);
        return true;
    }

  private:
    const unsigned char* data;
    std::size_t count;
};

// An open file whose head is read once, at the start; reads inside it are served from memory,
// reads past it from the file.
class FileBytes : public ProgramImage::Bytes {
  public:
    // The headers and tables of an ordinary program lie well inside this.
    static const std::size_t HEAD = 64 * 1024;

    FileBytes(platform::ReadHandle file, std::uint64_t fileSize) : file(file), length(fileSize) {
        head.resize(length < HEAD ? static_cast<std::size_t>(length) : HEAD);
        std::uint32_t read = 0;
        headRead = platform::readFileAt(file, 0, head.data(),
                                        static_cast<std::uint32_t>(head.size()), &read) == 0;
        // A file cut since its size was read is judged as long as it is now.
        if (read < head.size()) {
            head.resize(read);
            length = read;
        }
    }
    std::uint64_t size() const override { return length; }
    bool read(std::uint64_t offset, unsigned char* into, std::size_t count) override {
        if (!headRead) return false;
        if (offset <= head.size() && count <= head.size() - offset) {
            if (count != 0) std::memcpy(into, head.data() + offset, count);
            return true;
        }
        std::uint32_t read = 0;
        return platform::readFileAt(file, offset, into, static_cast<std::uint32_t>(count), &read) ==
                   0 &&
               read == count;
    }

  private:
    platform::ReadHandle file;
    std::uint64_t length;
    std::vector<unsigned char> head;
    bool headRead = false;
};

}  // namespace

const char* ProgramImage::fault(Bytes& bytes, platform::ProgramFormat format) {
    Reader reader(bytes);
    if (reader.size == 0) return EMPTY;
    return format == platform::ProgramFormat::Pe ? peFault(reader) : elfFault(reader);
}

const char* ProgramImage::fault(const unsigned char* data, std::size_t size,
                                platform::ProgramFormat format) {
    MemoryBytes bytes(data, size);
    return fault(bytes, format);
}

const char* ProgramImage::fileFault(const char* path) {
    platform::ReadHandle file = 0;
    std::uint64_t size = 0;
    if (platform::openFileForReading(path, &file, &size) != 0) return nullptr;
    const char* found = nullptr;
    {
        FileBytes bytes(file, size);
        found = fault(bytes, platform::programFormat());
    }
    platform::closeReadFile(file);
    return found;
}
