#pragma once
// What the platform functions return. They keep the result conventions of the Windows functions
// they stand in for, and those differ: 0 means success in some and failure in others. Each
// convention has its name here, so that a declaration, and a call site that keeps the result,
// says which one holds. The types are the ones the Windows functions return.

namespace platform {

// 0: success. Otherwise the native error number: GetLastError() on Windows, errno elsewhere.
using NativeError = unsigned long;

// The result of a shell file operation (SHFileOperationA): 0 when everything went, not 0
// otherwise. The back ends do the operation themselves, and give the native error number of the
// first failure.
using ShellOperationResult = int;

// An HRESULT: not below zero on success, below zero on failure. Elsewhere the negated errno.
using HResult = long;

// A Win32 BOOL: not 0 on success, 0 on failure (GetLastError() then tells why on Windows).
using BoolResult = int;

// A text conversion's count of units written, terminator included: 0 on failure.
using ConvertedCount = int;

}  // namespace platform
