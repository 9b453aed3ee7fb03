#pragma once
// Whether a delivered program is whole, judged from its bytes before it is installed: a download
// that broke off hands over a program cut short, and one installed over a working manager leaves
// a manager that cannot start. The check is about a file cut or mangled on its way; it proves
// nothing about who made the program.
//
// What a whole program is:
// - PE (Windows): the DOS header and the PE headers in the file, an optional header of the size
//   that the file header declares, the section table, every section's raw data, and the
//   certificate table (the security directory, whose address is an offset in the file) of a
//   signed program, and the COFF symbol table that the file header names (PointerToSymbolTable,
//   NumberOfSymbols: the symbols, then the string table as long as its first 4 bytes say), all
//   inside the file. The optional header's CheckSum is not judged: Windows does not check it for
//   programs, and tools that append data to a linked program (installers, signing tools) leave
//   it stale.
// - ELF (elsewhere): the ELF header, the program and section header tables and every segment's
//   bytes inside the file, for 32 and 64 bits in either byte order. Numbers too large for the
//   header are read from section 0 where the format puts them (e_phnum PN_XNUM: sh_info; e_shnum
//   0: sh_size; e_shstrndx SHN_XINDEX: sh_link), and a header that says such a number is there
//   without a section 0, or names its section names past the sections, has bad headers. A program
//   header table over 64 KiB, which the system's loader refuses, has bad headers too. A script
//   ("#!") is taken as it is.
// An empty file is never a program, nor one that is no program of the system (a server's error
// page saved under the program's name). What no check of the structure can see: a program cut
// inside data appended past the last part that its headers describe (an installer's payload),
// where no signature covers it; bytes damaged without changing the file's length; and a file
// changed by another process between the check and the copy (the copy itself refuses a source
// that changes while it is copied, see platform/FileReplacement.h). Only a hash or signature of
// the delivery would tell those.
//
// The cost of the check is bounded whatever the headers say: every count is capped by what the
// file's size allows, tables are read in blocks of at most 64 KiB, and the only tables whose
// every entry is judged (a PE section table, at most 65535 entries of 40 bytes, and an ELF
// program header table of at most 64 KiB) are small. The file's other bytes are never read.
#include <cstddef>
#include <cstdint>

#include "platform/FileRead.h"

class ProgramImage {
  public:
    // The bytes of an image: how many there are, and a read of some of them.
    class Bytes {
      public:
        virtual ~Bytes() = default;
        virtual std::uint64_t size() const = 0;
        // Puts count bytes from offset into into; false when they cannot be read. The check asks
        // only for bytes below size().
        virtual bool read(std::uint64_t offset, unsigned char* into, std::size_t count) = 0;
    };

    // What is wrong with the image, as a short phrase for the log ("pusty", "to nie jest
    // program", "ucieto go", "bledne naglowki"), or null when it is whole in the format given.
    // Null too when some of its bytes cannot be read: the check judges only what it can see.
    static const char* fault(Bytes& bytes, platform::ProgramFormat format);
    // The same over size bytes in memory.
    static const char* fault(const unsigned char* data, std::size_t size,
                             platform::ProgramFormat format);
    // The same for the file at path (the system's form), in the format that this system starts.
    // The file is opened once; its head is read in one read, which holds the headers and tables
    // of any ordinary program, and a table that lies past it is read where it lies. No byte is
    // read twice, and nothing beyond the headers and tables is read: the rest is judged by the
    // file's size. Null when the file cannot be opened (a folder, a file held without sharing):
    // the copy that follows fails on it as it would without the check.
    static const char* fileFault(const char* path);
};
