#pragma once
// Reading a file where its bytes lie, for a look at a file before it is used, and the kind of
// program file that the system starts.
#include <cstdint>

#include "platform/Result.h"

namespace platform {

// The program files that the system's process start takes: a PE image on Windows; elsewhere an
// ELF file, or a script that begins with "#!" (the kernel starts its interpreter).
enum class ProgramFormat {
    Pe,
    ElfOrScript,
};

// The format of the programs that this system starts.
ProgramFormat programFormat();

// An open file: a HANDLE on Windows, a descriptor elsewhere, held as a number here.
using ReadHandle = std::intptr_t;

// CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, no security attributes,
// OPEN_EXISTING) and GetFileSizeEx: opens a file for reading and gives its size. Returns 0 with
// the open file in *file and its size in *size, or the native error number with both untouched.
// A folder fails (access denied). Elsewhere anything but a plain file fails (EISDIR for a folder,
// EINVAL for the rest), and opening never waits: a FIFO is refused, not waited on.
NativeError openFileForReading(const char* path, ReadHandle* file, std::uint64_t* size);

// ReadFile at offset (an OVERLAPPED position; elsewhere pread): reads up to length bytes at
// offset and puts the count read into *read, which is short only at the end of the file. Returns
// 0 or the native error number. The file's own position is not used.
NativeError readFileAt(ReadHandle file, std::uint64_t offset, unsigned char* buffer,
                       std::uint32_t length, std::uint32_t* read);

// Closes a file from openFileForReading. Returns 0 or the native error number.
NativeError closeReadFile(ReadHandle file);

}  // namespace platform
