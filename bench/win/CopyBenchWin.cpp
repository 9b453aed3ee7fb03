// The copy of the Windows build (FileTools::copyFile: a new file beside the target, flushed, then
// renamed over it) against the least that a copy durable on disk costs with the system's own
// call: CopyFileA over the target, then the target opened and flushed (FlushFileBuffers). Run
// under Wine by scripts/bench, in a folder without TavloManager.ini (it would switch logging on).
// Both copy the same source over a target of the same size, so both write the same bytes and
// wait for the same flush; calls alternate, one of each in turn, and the median of each side is
// printed, one line per size (64 KB, where the fixed costs of a call show, and 20 MB):
//     <case> <file size> <nanoseconds per call>
// The source is a whole program of that size, and in the same turns the check that the run makes
// of a delivered program before it installs it (ProgramImage::fileFault) is timed on it: the
// line "check <file size> <nanoseconds per call>". Given a signed program of about 20 MB (made by
// scripts/bench with a throwaway certificate), the run's judgement of a delivered program by its
// publisher (ProgramPublisher::fileRefusal, the installed program read, the delivered one
// verified, which hashes it) is timed on it in the 20 MB turns: "verify 20971520 <nanoseconds>".
// Beside it what bounds it: the program read and hashed with SHA-256 by the system's own hash
// (the default provider's CryptHashData, which Wine's verification uses), "sha256 20971520 <...>".
#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "FlushedFile.h"
#include "helpers/ProgramImages.h"
#include "tools/FileTools.h"
#include "tools/ProgramImage.h"
#include "tools/ProgramPublisher.h"

namespace {

using bench::writeFile;

std::string currentFolder() {
    char buffer[MAX_PATH];
    DWORD length = GetCurrentDirectoryA(sizeof buffer, buffer);
    return std::string(buffer, length < sizeof buffer ? length : 0);
}

bool writeFile(const std::string& path, std::size_t size, char fill) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::string chunk(1 << 20, fill);
    bool ok = true;
    for (std::size_t done = 0; ok && done < size; done += chunk.size()) {
        DWORD length = static_cast<DWORD>(std::min(chunk.size(), size - done));
        DWORD written = 0;
        ok = WriteFile(file, chunk.data(), length, &written, nullptr) && written == length;
    }
    ok = FlushFileBuffers(file) && ok;
    CloseHandle(file);
    return ok;
}

bool copyThenFlush(const std::string& source, const std::string& target) {
    if (!CopyFileA(source.c_str(), target.c_str(), FALSE)) return false;
    HANDLE file = CreateFileA(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BOOL flushed = FlushFileBuffers(file);
    CloseHandle(file);
    return flushed != 0;
}

// Reads the file and hashes its bytes with SHA-256 by the system's default provider.
bool hashFile(const std::string& path) {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
        return false;
    }
    HCRYPTHASH hash = 0;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    bool ok = file != INVALID_HANDLE_VALUE && CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash);
    std::vector<unsigned char> buffer(1 << 20);
    DWORD read = 0;
    while (ok &&
           (ok = ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr) !=
                 0) &&
           read != 0) {
        ok = CryptHashData(hash, buffer.data(), read, 0) != 0;
    }
    unsigned char digest[32];
    DWORD length = sizeof digest;
    ok = ok && CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0);
    if (hash != 0) CryptDestroyHash(hash);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    CryptReleaseContext(provider, 0);
    return ok;
}

double nanoseconds(const std::function<bool()>& call) {
    auto start = std::chrono::steady_clock::now();
    if (!call()) return -1;
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
        .count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

// Arguments: the number of calls of each side (default 11); the signed program, when given.
int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::max(2, std::atoi(argv[1])) : 11;
    const std::string signedProgram = argc > 2 ? argv[2] : "";
    std::string folder = currentFolder();
    if (folder.empty() ||
        GetFileAttributesA((folder + "\\TavloManager.ini").c_str()) != INVALID_FILE_ATTRIBUTES) {
        std::fprintf(stderr, "run me in a folder without TavloManager.ini\n");
        return 1;
    }
    const std::size_t sizes[] = {64 << 10, 20 << 20};
    int failures = 0;
    for (std::size_t size : sizes) {
        const std::string stem = folder + "\\copy-" + std::to_string(size);
        const std::string source = stem + "-source.bin";
        const std::string ours = stem + "-ours.exe";
        const std::string theirs = stem + "-copyfile.exe";
        if (!writeFile(source, testsupport::peImage(true, 1, size - 0x200)) ||
            !writeFile(ours, size, 'o') || !writeFile(theirs, size, 't')) {
            return 1;
        }
        std::vector<double> ourTimes;
        std::vector<double> theirTimes;
        std::vector<double> checkTimes;
        std::vector<double> verifyTimes;
        std::vector<double> hashTimes;
        const bool verify = !signedProgram.empty() && size == (20 << 20);
        for (int i = 0; i < calls; ++i) {
            checkTimes.push_back(
                nanoseconds([&] { return ProgramImage::fileFault(source.c_str()) == nullptr; }));
            if (verify) {
                verifyTimes.push_back(nanoseconds([&] {
                    return ProgramPublisher::fileRefusal(signedProgram.c_str(),
                                                         signedProgram.c_str()) == nullptr;
                }));
                hashTimes.push_back(nanoseconds([&] { return hashFile(signedProgram); }));
            }
            // Which side goes first changes from turn to turn.
            for (int side = 0; side < 2; ++side) {
                if ((side + i) % 2 == 0) {
                    ourTimes.push_back(nanoseconds(
                        [&] { return FileTools::copyFile(source.c_str(), ours.c_str()); }));
                } else {
                    theirTimes.push_back(
                        nanoseconds([&] { return copyThenFlush(source, theirs); }));
                }
            }
        }
        double ourMedian = median(ourTimes);
        double theirMedian = median(theirTimes);
        bool failed = *std::min_element(ourTimes.begin(), ourTimes.end()) < 0 ||
                      *std::min_element(theirTimes.begin(), theirTimes.end()) < 0;
        bool checkFailed = *std::min_element(checkTimes.begin(), checkTimes.end()) < 0;
        failures += failed + checkFailed;
        std::printf("copy %zu %.0f\ncopyfile_flush %zu %.0f\ncheck %zu %.0f\n", size,
                    failed ? -1 : ourMedian, size, failed ? -1 : theirMedian, size,
                    checkFailed ? -1 : median(checkTimes));
        if (verify) {
            const bool verifyFailed = *std::min_element(verifyTimes.begin(), verifyTimes.end()) < 0;
            const bool hashFailed = *std::min_element(hashTimes.begin(), hashTimes.end()) < 0;
            failures += verifyFailed + hashFailed;
            std::printf("verify %zu %.0f\nsha256 %zu %.0f\n", size,
                        verifyFailed ? -1 : median(verifyTimes), size,
                        hashFailed ? -1 : median(hashTimes));
        }
        std::fflush(stdout);
        DeleteFileA(source.c_str());
        DeleteFileA(ours.c_str());
        DeleteFileA(theirs.c_str());
    }
    return failures == 0 ? 0 : 1;
}
