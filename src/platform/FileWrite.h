#pragma once
// Writing a whole file in one go: create or empty it, write once, close.
#include <cstdint>

#include "platform/Result.h"

namespace platform {

// An open file: a HANDLE on Windows, a descriptor elsewhere, held as a number here.
using WriteHandle = std::intptr_t;

// CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, no security attributes,
// CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL): creates path or empties the existing file. Returns 0 and
// the open file in *file, or the native error number with *file untouched.
NativeError createFileForWriting(const char* path, WriteHandle* file);

// Writes length bytes of buffer and puts the count actually written into *written. Returns 0 or
// the native error number; on an error *written holds what went out before it.
NativeError writeToFile(WriteHandle file, const unsigned char* buffer, std::uint32_t length,
                        std::uint32_t* written);

// Closes a file from createFileForWriting. Returns 0 or the native error number.
NativeError closeWrittenFile(WriteHandle file);

}  // namespace platform
