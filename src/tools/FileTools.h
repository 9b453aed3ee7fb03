#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/FileReplacement.h"

// File operations on paths in the system's own form ('\' separates folders everywhere).
class FileTools {
  public:
    // Copies source over target (an existing target is replaced). Logs "Kopiuje %s => %s".
    static bool copyFile(const char* source, const char* target);
    // Copies each source over its target so that the set goes in together, in the order given
    // (platform::copyFilesTogether): every target holds its new file, or, after a failure while
    // the new files are written, every target is as it was. Logs "Kopiuje %s => %s" for each
    // pair first, and a failure with the pair and the native error. True when every copy is in
    // place. A set that failed and could not put back every target it had replaced ends mixed:
    // each such target is logged ("Nie udalo sie przywrocic %s, jego stara wersja zostaje obok"),
    // and mixed, when given, is set (else cleared). Given kept, the old files' backups stay there
    // once the set is in place (platform::copyFilesKeepingBackups), for the caller to put back or
    // drop.
    static bool copyFilesTogether(const std::vector<platform::FileCopy>& copies,
                                  bool* mixed = nullptr, platform::PlacedFiles* kept = nullptr);
    // Deletes one file. Logs "Usuwam %s".
    static bool deleteFile(const std::string& path);
    // A new 261-byte array with the current directory, '\' and name; null for a null name, when
    // the joined path does not fit 260 characters, or when the current directory cannot be read.
    // The caller releases it with delete[].
    static char* getAbsolutePath(const char* name);
    // Deletes everything that the wildcard pattern names, folders with their contents, never
    // following a symbolic link: a link (or mount point) that cannot go without what it leads to
    // is left and logged. True when everything went. The folder that pattern names is itself no
    // link either (platform::deleteMatching): when it is one, nothing is deleted, and
    // folderIsLink, when given, is set and the failure left to the caller to log.
    static bool deleteRecursive(const char* pattern, bool* folderIsLink = nullptr);
    // True when at least one directory entry matches the path or wildcard pattern.
    static bool fileExist(const std::string& path);
    // Writes a shortcut at linkFile to target with the description and the current directory as
    // its working directory.
    static bool createLink(const std::string& target, const std::string& linkFile,
                           const std::string& description);
    // Creates or empties path and writes length bytes to it; throws ZelException on failure.
    static bool createAndWriteToFile(const std::string& path, const unsigned char* buffer,
                                     std::uint32_t length) noexcept(false);

  private:
    static const char* const MODULE_NAME;
};
