// Stand-in for the companion programs (TavloManager.exe, TavloChecker.exe, tools.exe, ...) in
// tests: copied under the name a test needs, it does what the file "<its own file name>.cfg"
// beside it says, one "key=value" a line:
//   sleep=N        wait N milliseconds before ending
//   until=PATH     end that wait early once PATH exists (looked for every 10 ms)
//   exit=N         end with exit code N
//   record=PATH    append the start line to PATH instead of standin.log in the current
//                  directory; an empty PATH records nothing
//   closed=PATH    asked to close (SIGTERM; on Windows WM_CLOSE to the hidden top-level window
//                  that this key gives it), write PATH whole and end with exit code 0
//   ignoreclose=1  ignore that request: SIGTERM, or WM_CLOSE to the hidden window it then has
//                  Without either a Windows stand-in has no window, so it cannot be asked, and
//                  SIGTERM ends a Linux one at once, as it ends most programs.
//   fill=PATH      write PATH until its disk is full, then give back the last spare=N bytes
//                  (none unless set), as an installer that takes the disk's space would
// The start line is the program's own file name and its arguments, separated by spaces; an
// argument that is empty or holds a blank is put in double quotes.
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "StandinMarker.h"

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

void writeMarker(const std::string& path, const std::string& name) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return;
    std::setvbuf(out, nullptr, _IONBF, 0);
    std::string text = testsupport::standinMarker(name);
    for (std::size_t at = 0; at < text.size(); at += 512) {
        std::fwrite(text.data() + at, 1, std::min<std::size_t>(512, text.size() - at), out);
    }
    std::fclose(out);
}

// Set once a close request has come and is to be answered.
volatile std::sig_atomic_t closeRequested = 0;

#ifdef _WIN32
bool ignoreClose = false;

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        if (!ignoreClose) closeRequested = 1;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// A top-level window that no one sees, as the companions have one to receive the system's
// messages.
bool makeHiddenWindow() {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "StandinWindow";
    if (RegisterClassA(&windowClass) == 0) return false;
    return CreateWindowExA(0, "StandinWindow", "stand-in", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                           CW_USEDEFAULT, 100, 100, nullptr, nullptr, windowClass.hInstance,
                           nullptr) != nullptr;
}

// Handles the window's messages for up to milliseconds.
void pumpMessages(DWORD milliseconds) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds, QS_ALLINPUT);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}
#else
void onTerm(int) {
    closeRequested = 1;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    std::string self = ownPath();
    std::string name = self.substr(self.find_last_of("/\\") + 1);
    long sleepMilliseconds = 0;
    int exitCode = 0;
    std::string record = "standin.log";
    std::string until;
    std::string fill;
    long long spare = 0;
    std::string closed;
    bool ignoreRequest = false;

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
            if (key == "closed") closed = value;
            if (key == "ignoreclose") ignoreRequest = value == "1";
            if (key == "until") until = value;
            if (key == "fill") fill = value;
            if (key == "spare") spare = std::atoll(value.c_str());
        }
        std::fclose(config);
    }

    // Ready for a close request before its start shows, so that a test that has seen the start
    // can ask.
#ifdef _WIN32
    ignoreClose = ignoreRequest;
    bool window = (!closed.empty() || ignoreRequest) && makeHiddenWindow();
#else
    if (ignoreRequest) {
        std::signal(SIGTERM, SIG_IGN);
    } else if (!closed.empty()) {
        std::signal(SIGTERM, onTerm);
    }
#endif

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
    // Waits in steps of 10 ms, in which the request, the file awaited and (on Windows) the
    // window's messages are looked at.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(sleepMilliseconds);
    while (std::chrono::steady_clock::now() < end) {
        if (closeRequested) {
            writeMarker(closed, name);
            return 0;
        }
        if (!until.empty()) {
            if (std::FILE* released = std::fopen(until.c_str(), "r")) {
                std::fclose(released);
                break;
            }
        }
#ifdef _WIN32
        if (window) {
            pumpMessages(10);
            continue;
        }
#endif
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exitCode;
}
