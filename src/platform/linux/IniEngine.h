#pragma once
// The private-profile (INI) rules of the Windows functions GetPrivateProfileStringA and
// WritePrivateProfileStringA, applied to a file's bytes held in memory. No file access here:
// Profile.cpp brings the bytes and stores the result. The rules below are written only here; the
// fuzz target fuzz/ini_fuzz.cpp checks the engine against them.
//
// How a file is read:
// - CR, LF and CRLF each end a line. A UTF-8 byte-order mark at the very start is skipped.
// - A line whose first non-blank character is ';' is a comment.
// - A line whose first non-blank character is '[' and that holds a ']' is a section header; the
//   name lies between the '[' and the last ']' of the line.
// - Any other line holding '=' is a key: its name is what comes before the first '=', its value
//   what comes after. Lines without '=' are neither keys nor boundaries.
// - Names and values lose surrounding spaces and tabs; a value then loses one pair of matching
//   quotes ('"' or '\'') around it. Names compare without regard to ASCII case, and the names a
//   caller passes are trimmed the same way.
// - The first of duplicate sections is the section; keys of later duplicates are unreachable.
//   The first of duplicate keys in it wins. Keys before the first header belong to no section.
//
// How a file is edited: only the lines concerned change; every other byte stays as it is.
// - A changed key's line becomes "key=value": the key's name as the file has it, trimmed of
//   spaces and tabs (its case kept, whatever case the caller gave), and the value exactly as
//   given.
// - A new key's line is "key=value", the key as the caller named it, trimmed.
// - A new key goes right after the last key of its section (after the header when the section
//   has none), so that comments and blank lines closing the section stay below it.
// - A new section, "[section]" then "key=value", goes at the end of the file, after a line end
//   when the file does not end with one. No blank line is put in front of it.
// - New lines end the way the file's first line does (CRLF, LF or CR); CRLF in a file without
//   any line end, such as a new one. A line added after a last line that has no line end gets
//   one first.
// - A null value deletes the key's line; a null key deletes the section: its header and every
//   line up to the next header.
// - No edit joins two line ends into one: a lone CR followed by a LF would read as one CRLF and
//   swallow the empty line that the LF ends. So a new line that would end in a lone CR right
//   before a LF ends with CRLF, and a deleted line between a lone CR and a LF leaves the last byte
//   of its line end between them.
#include <string>
#include <string_view>

namespace platform::ini {

// The contract of platform::readProfileString, applied to fileText (the whole file; empty for a
// missing file): copies the value of key in section into buffer (size bytes with the
// terminator), cut to size-1 characters. A null key lists the section's key names, a null section
// the file's section names, each terminated and the list closed by a second terminator (a header
// "[]" is listed as an empty name, a key with an empty name is left out); a list that does not
// fit is cut so that the buffer ends with two terminators, and the result is size-2. When the
// section or key is missing, or a list would be empty, defaultValue (null: "") is copied
// instead, cut to fit, without its trailing spaces. Returns the number of characters copied
// without the final terminator; 0 when size is 0, and the buffer is then left alone.
unsigned long read(std::string_view fileText, const char* section, const char* key,
                   const char* defaultValue, char* buffer, unsigned long size);

// Applies one WritePrivateProfileStringA edit to fileText: sets key in section to value, creating
// the section or key as needed; a null value deletes the key, a null key deletes the section.
// Returns false, leaving fileText alone, only when section is null. Deleting something that is
// not there leaves fileText unchanged and succeeds.
bool write(std::string& fileText, const char* section, const char* key, const char* value);

}  // namespace platform::ini
