// The whole-file write. It reports failure only through ZelException and writes no log line:
// the caller owns the message the user sees.
#include <exception>

#include "common/ZelException.h"
#include "platform/FileWrite.h"
#include "tools/FileTools.h"

bool FileTools::createAndWriteToFile(const std::string& path, const unsigned char* buffer,
                                     std::uint32_t length) noexcept(false) {
    // Callers are promised ZelException or nothing: anything else, such as a failed allocation
    // while a message is made, is a broken program and ends it here.
    try {
        platform::WriteHandle file = 0;
        if (platform::createFileForWriting(path.c_str(), &file) != 0) {
            throw ZelException(L"Nie można utworzyć pliku.");
        }
        std::uint32_t written = 0;
        // Only the count is judged: a failed write reports fewer bytes than asked.
        platform::writeToFile(file, buffer, length, &written);
        platform::closeWrittenFile(file);
        if (written == length) return true;
        throw ZelException(L"Nie można zapisać pliku.");
    } catch (const ZelException&) {
        throw;
    } catch (...) {
        std::terminate();
    }
}
