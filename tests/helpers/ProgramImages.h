#pragma once
// Program images for the tests of the delivered programs' check: small made-up PE and ELF images
// whose every part is known, where a real program's parts lie, and the changes that a download
// or a signing tool makes to one (a cut, data appended, a certificate table). Everything here
// works on the bytes in memory; the checker's own parsing is not used.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

inline std::uint64_t getNumber(const std::string& bytes, std::size_t at, int width,
                               bool big = false) {
    if (at + width > bytes.size()) throw std::out_of_range("number past the image");
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + (big ? i : width - 1 - i)]);
    }
    return value;
}

inline void setNumber(std::string& bytes, std::size_t at, std::uint64_t value, int width,
                      bool big = false) {
    if (bytes.size() < at + width) bytes.resize(at + width, '\0');
    for (int i = 0; i < width; ++i) {
        bytes[at + (big ? width - 1 - i : i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// A PE image as a linker lays it out: DOS header, "PE\0\0" at 0x40, the file header, an optional
// header (PE32+ when wide, else PE32) with all sixteen data directories, the section table, and
// each section's raw data at a 0x200 boundary, sectionSize bytes each.
inline std::string peImage(bool wide = true, int sections = 2, std::size_t sectionSize = 0x200) {
    std::string image(0x40, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    setNumber(image, 0x3C, 0x40, 4);
    image += std::string("PE\0\0", 4);
    const std::size_t optionalSize = (wide ? 112 : 96) + 16 * 8;
    setNumber(image, 0x44, wide ? 0x8664 : 0x14C, 2);  // Machine
    setNumber(image, 0x46, static_cast<std::uint64_t>(sections), 2);
    setNumber(image, 0x54, optionalSize, 2);
    setNumber(image, 0x56, 0x22, 2);  // Characteristics: an executable image
    const std::size_t optional = 0x58;
    setNumber(image, optional, wide ? 0x20B : 0x10B, 2);
    setNumber(image, optional + (wide ? 108 : 92), 16, 4);  // NumberOfRvaAndSizes
    image.resize(optional + optionalSize, '\0');
    const std::size_t table = image.size();
    const std::size_t firstRaw = (table + 40 * sections + 0x1FF) / 0x200 * 0x200;
    setNumber(image, optional + 60, firstRaw, 4);  // SizeOfHeaders
    for (int i = 0; i < sections; ++i) {
        const std::size_t entry = table + 40 * static_cast<std::size_t>(i);
        image.resize(entry + 40, '\0');
        image.replace(entry, 5, ".sec" + std::to_string(i % 10));
        setNumber(image, entry + 8, sectionSize, 4);  // VirtualSize
        setNumber(image, entry + 12, 0x1000 * (static_cast<std::size_t>(i) + 1), 4);
        setNumber(image, entry + 16, sectionSize, 4);                 // SizeOfRawData
        setNumber(image, entry + 20, firstRaw + sectionSize * i, 4);  // PointerToRawData
    }
    image.resize(firstRaw, '\0');
    for (int i = 0; i < sections; ++i)
        image += std::string(sectionSize, static_cast<char>('a' + i));
    return image;
}

// Where the security directory (the certificate table) of a PE image is described.
inline std::size_t securityDirectory(const std::string& pe) {
    const std::size_t optional = getNumber(pe, 0x3C, 4) + 24;
    const bool wide = getNumber(pe, optional, 2) == 0x20B;
    return optional + (wide ? 112 : 96) + 4 * 8;
}

// The image with a certificate table of certificateBytes appended at an 8-byte boundary and
// named by its security directory, as a signing tool appends one (the contents are no real
// signature: nothing here verifies one).
inline std::string withCertificateTable(std::string pe, std::size_t certificateBytes = 1500) {
    pe.resize((pe.size() + 7) / 8 * 8, '\0');
    const std::size_t at = pe.size();
    const std::size_t length = (8 + certificateBytes + 7) / 8 * 8;
    std::string table(length, '\x30');
    setNumber(table, 0, length, 4);  // dwLength
    setNumber(table, 4, 0x0200, 2);  // WIN_CERT_REVISION_2_0
    setNumber(table, 6, 0x0002, 2);  // WIN_CERT_TYPE_PKCS_SIGNED_DATA
    pe += table;
    setNumber(pe, securityDirectory(pe), at, 4);
    setNumber(pe, securityDirectory(pe) + 4, length, 4);
    return pe;
}

// The image with a COFF symbol table of symbols entries (18 bytes each) appended and named by its
// file header, followed by its string table of stringBytes bytes (its 4-byte size included), as
// mingw-w64's linker leaves them past the sections of a program that is not stripped.
inline std::string withSymbolTable(std::string pe, std::size_t symbols = 20,
                                   std::size_t stringBytes = 300) {
    const std::size_t header = getNumber(pe, 0x3C, 4);
    setNumber(pe, header + 12, pe.size(), 4);  // PointerToSymbolTable
    setNumber(pe, header + 16, symbols, 4);    // NumberOfSymbols
    pe += std::string(18 * symbols, '\x11');
    const std::size_t strings = pe.size();
    pe += std::string(stringBytes, 's');
    setNumber(pe, strings, stringBytes, 4);
    return pe;
}

// An ELF executable: the header, two PT_LOAD segments of segmentSize bytes each and a
// PT_GNU_STACK without bytes, then the section header table (a null section and one per segment)
// at the end, as linkers put it. 64 or 32 bits, either byte order.
inline std::string elfImage(bool wide = true, bool big = false, std::size_t segmentSize = 0x100) {
    const int word = wide ? 8 : 4;
    const std::size_t headerSize = wide ? 64 : 52;
    const std::size_t programEntry = wide ? 56 : 32;
    const std::size_t sectionEntry = wide ? 64 : 40;
    const std::size_t segments = 3;
    std::string image(headerSize, '\0');
    image.replace(0, 4,
                  "\x7F"
                  "ELF");
    image[4] = static_cast<char>(wide ? 2 : 1);
    image[5] = static_cast<char>(big ? 2 : 1);
    image[6] = 1;
    setNumber(image, 16, 2, 2, big);  // ET_EXEC
    setNumber(image, 18, wide ? 62 : 3, 2, big);
    setNumber(image, 20, 1, 4, big);
    const std::size_t programTable = headerSize;
    const std::size_t data = programTable + segments * programEntry;
    const std::size_t sectionTable = data + 2 * segmentSize;
    setNumber(image, 24 + word, programTable, word, big);
    setNumber(image, 24 + 2 * word, sectionTable, word, big);
    const std::size_t sizes = 24 + 3 * word + 4;
    setNumber(image, sizes, headerSize, 2, big);
    setNumber(image, sizes + 2, programEntry, 2, big);
    setNumber(image, sizes + 4, segments, 2, big);
    setNumber(image, sizes + 6, sectionEntry, 2, big);
    setNumber(image, sizes + 8, 3, 2, big);
    for (std::size_t i = 0; i < segments; ++i) {
        const std::size_t entry = programTable + i * programEntry;
        image.resize(entry + programEntry, '\0');
        const bool load = i < 2;
        setNumber(image, entry, load ? 1 : 0x6474E551, 4, big);
        const std::size_t offsetAt = entry + (wide ? 8 : 4);
        setNumber(image, offsetAt, load ? data + i * segmentSize : 0, word, big);
        setNumber(image, offsetAt + 3 * word, load ? segmentSize : 0, word, big);  // p_filesz
        setNumber(image, offsetAt + 4 * word, load ? segmentSize : 0, word, big);  // p_memsz
    }
    for (std::size_t i = 0; i < 2; ++i)
        image += std::string(segmentSize, static_cast<char>('A' + i));
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t entry = sectionTable + i * sectionEntry;
        image.resize(entry + sectionEntry, '\0');
        if (i == 0) continue;
        setNumber(image, entry + 4, 1, 4, big);  // SHT_PROGBITS
        setNumber(image, entry + 8 + 2 * word, data + (i - 1) * segmentSize, word, big);
        setNumber(image, entry + 8 + 3 * word, segmentSize, word, big);  // sh_size
    }
    return image;
}

// Where the parts of a program image lie, for cuts at known places: its headers, the table that
// describes its parts (the section table of a PE image, the program header table of an ELF file)
// and the last part's bytes (the section or segment whose bytes end last).
struct ImageParts {
    std::size_t headersAt = 0;  // the headers that describe the image, before that table
    std::size_t headersEnd = 0;
    std::size_t tableAt = 0;
    std::size_t tableEnd = 0;
    std::size_t lastAt = 0;
    std::size_t lastEnd = 0;
    std::size_t certificateAt = 0;  // a PE image's certificate table; 0 when it has none
    std::size_t certificateEnd = 0;
    std::size_t symbolsAt = 0;  // a PE image's COFF symbol and string tables; 0 when it has none
    std::size_t symbolsEnd = 0;
};

// The parts of a PE image (PE32 or PE32+) or of a 64-bit little-endian ELF file.
inline ImageParts partsOf(const std::string& image) {
    ImageParts parts;
    if (image.compare(0, 2, "MZ") == 0) {
        const std::size_t signature = getNumber(image, 0x3C, 4);
        const std::size_t sections = getNumber(image, signature + 6, 2);
        parts.headersAt = signature;
        parts.tableAt = signature + 24 + getNumber(image, signature + 20, 2);
        parts.headersEnd = parts.tableAt;
        parts.tableEnd = parts.tableAt + 40 * sections;
        for (std::size_t i = 0; i < sections; ++i) {
            const std::size_t entry = parts.tableAt + 40 * i;
            const std::size_t size = getNumber(image, entry + 16, 4);
            const std::size_t at = getNumber(image, entry + 20, 4);
            if (size != 0 && at + size > parts.lastEnd) {
                parts.lastAt = at;
                parts.lastEnd = at + size;
            }
        }
        parts.certificateAt = getNumber(image, securityDirectory(image), 4);
        parts.certificateEnd =
            parts.certificateAt + getNumber(image, securityDirectory(image) + 4, 4);
        const std::size_t symbols = getNumber(image, signature + 16, 4);
        if (symbols != 0) {
            parts.symbolsAt = getNumber(image, signature + 12, 4);
            const std::size_t strings = parts.symbolsAt + 18 * symbols;
            parts.symbolsEnd = strings + getNumber(image, strings, 4);
        }
        return parts;
    }
    if (image.compare(0, 4,
                      "\x7F"
                      "ELF") != 0 ||
        image[4] != 2 || image[5] != 1) {
        throw std::invalid_argument("neither a PE image nor a 64-bit little-endian ELF file");
    }
    parts.headersEnd = 64;
    parts.tableAt = getNumber(image, 32, 8);
    const std::size_t entry = getNumber(image, 54, 2);
    parts.tableEnd = parts.tableAt + entry * getNumber(image, 56, 2);
    for (std::size_t at = parts.tableAt; at < parts.tableEnd; at += entry) {
        const std::size_t offset = getNumber(image, at + 8, 8);
        const std::size_t size = getNumber(image, at + 32, 8);
        if (size != 0 && offset + size > parts.lastEnd) {
            parts.lastAt = offset;
            parts.lastEnd = offset + size;
        }
    }
    return parts;
}

// The image's first bytes up to the middle of [from, to).
inline std::string cutInside(const std::string& image, std::size_t from, std::size_t to) {
    if (from >= to || to > image.size()) throw std::invalid_argument("no such part to cut in");
    return image.substr(0, from + (to - from) / 2);
}

}  // namespace testsupport
