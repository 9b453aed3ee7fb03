// Stand-in for the companion programs (TavloManager.exe, TavloChecker.exe, tools.exe, ...) in
// tests: copied under the name a test needs, it does what the file "<its own file name>.cfg"
// beside it says, one "key=value" a line:
//   sleep=N        wait N milliseconds before ending
//   until=PATH     end that wait early once PATH exists (looked for every 10 ms)
//   exit=N         end with exit code N
//   record=PATH    append the start line to PATH instead of standin.log in the current
//                  directory; an empty PATH records nothing
//   ignoreterm=1   ignore SIGTERM where the system has it
//   fill=PATH      write PATH until its disk is full, then give back the last spare=N bytes
//                  (none unless set), as an installer that takes the disk's space would
// The start line is the program's own file name and its arguments, separated by spaces; an
// argument that is empty or holds a blank is put in double quotes.
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace {

std::string ownPath() {
#ifdef _WIN32
    char buffer[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    return std::string(buffer, length < sizeof buffer ? length : 0);
#else
    char buffer[4096];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    return std::string(buffer, length > 0 && length < 4096 ? static_cast<std::size_t>(length) : 0);
#endif
}

// Writes path until a write no longer fits, then cuts spare bytes off its end.
void fillDisk(const std::string& path, long long spare) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return;
    std::setvbuf(out, nullptr, _IONBF, 0);
    static const char block[1 << 16] = {};
    long long written = 0;
    for (;;) {
        std::size_t count = std::fwrite(block, 1, sizeof block, out);
        written += static_cast<long long>(count);
        if (count < sizeof block) break;
    }
    std::fclose(out);
    std::error_code error;
    std::filesystem::resize_file(
        path, static_cast<std::uintmax_t>(written > spare ? written - spare : 0), error);
}

}  // namespace

int main(int argc, char** argv) {
    std::string self = ownPath();
    std::string name = self.substr(self.find_last_of("/\\") + 1);
    long sleepMilliseconds = 0;
    int exitCode = 0;
    bool ignoreTerm = false;
    std::string record = "standin.log";
    std::string until;
    std::string fill;
    long long spare = 0;

    if (std::FILE* config = std::fopen((self + ".cfg").c_str(), "r")) {
        char line[1024];
        while (std::fgets(line, sizeof line, config)) {
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            std::size_t equals = text.find('=');
            if (equals == std::string::npos) continue;
            std::string key = text.substr(0, equals);
            std::string value = text.substr(equals + 1);
            if (key == "sleep") sleepMilliseconds = std::atol(value.c_str());
            if (key == "exit") exitCode = std::atoi(value.c_str());
            if (key == "record") record = value;
            if (key == "ignoreterm") ignoreTerm = value == "1";
            if (key == "until") until = value;
            if (key == "fill") fill = value;
            if (key == "spare") spare = std::atoll(value.c_str());
        }
        std::fclose(config);
    }

    if (!record.empty()) {
        std::string line = name;
        for (int i = 1; i < argc; ++i) {
            std::string argument(argv[i]);
            bool quote = argument.empty() || argument.find_first_of(" \t") != std::string::npos;
            line += quote ? " \"" + argument + "\"" : " " + argument;
        }
        if (std::FILE* out = std::fopen(record.c_str(), "a")) {
            std::fprintf(out, "%s\n", line.c_str());
            std::fclose(out);
        }
    }

    if (!fill.empty()) fillDisk(fill, spare);
    if (ignoreTerm) std::signal(SIGTERM, SIG_IGN);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(sleepMilliseconds);
    if (until.empty()) {
        std::this_thread::sleep_until(end);
    } else {
        while (std::chrono::steady_clock::now() < end) {
            if (std::FILE* released = std::fopen(until.c_str(), "r")) {
                std::fclose(released);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return exitCode;
}
