#pragma once
// Small fixtures shared by the tests: temporary folders, whole-file reads and writes, the
// current directory and environment variables, restored when the fixture ends.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The line end of text files that the system writes in text mode.
#ifdef _WIN32
#define LINE_END "\r\n"
#else
#define LINE_END "\n"
#endif

namespace testsupport {

namespace fs = std::filesystem;

// A fresh, empty folder under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    explicit TempDir(const std::string& hint = "t");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return root; }
    // The path of name inside the folder, as a string in the platform's form.
    std::string file(const std::string& name) const;

  private:
    fs::path root;
};

std::string readFile(const fs::path& path);
void writeFile(const fs::path& path, const std::string& bytes);
bool exists(const fs::path& path);
// The names of folder's entries, sorted.
std::vector<std::string> namesIn(const fs::path& folder);
// Everything below folder, as paths relative to it with '/' between folders, sorted.
std::vector<std::string> pathsBelow(const fs::path& folder);
// The names of folder's entries that pattern (a last component, wildcards allowed) finds, "." and
// ".." among them, sorted: FindFirstFileA's listing in the Windows build, the back end's own
// matcher over the folder's entries on Linux.
std::vector<std::string> namesMatching(const fs::path& folder, const std::string& pattern);
// The names of folder's entries other than those in keep, sorted.
std::vector<std::string> othersIn(const fs::path& folder, const std::vector<std::string>& keep);

// size bytes that differ from those of any other mark: each 4 KB block begins with its offset and
// the mark, so a part of one fill inside another, or a fill cut short, shows.
std::string contents(char mark, std::size_t size);

// The attributes of a file that Windows keeps beside its permission bits (GetFileAttributesA:
// hidden, system, archive ...) in the Windows build; 0 elsewhere, where files have none.
unsigned long fileAttributes(const fs::path& path);
// Gives path the hidden and the archive attribute in the Windows build; nothing elsewhere.
void hideFile(const fs::path& path);

// Whether the Windows build runs under Wine (whose ntdll exports wine_get_version), for the tests
// that know where Wine and Windows differ. Always false on the native build.
bool runningUnderWine();

// Under Wine, path (on drive C:) spelt through the drive Z:, which Wine maps to the host's root:
// another spelling of the same folder. Empty elsewhere, and when Wine cannot tell.
std::string wineUnixDriveSpelling(const fs::path& path);

// Makes path the current directory until the guard ends.
class CurrentDirectory {
  public:
    explicit CurrentDirectory(const fs::path& path);
    ~CurrentDirectory();

  private:
    fs::path previous;
};

// Sets (or, with no value, removes) an environment variable until the guard ends.
class EnvironmentVariable {
  public:
    EnvironmentVariable(const std::string& name, const std::optional<std::string>& value);
    ~EnvironmentVariable();

  private:
    std::string name;
    std::optional<std::string> previous;
};

void setEnvironment(const std::string& name, const std::optional<std::string>& value);

// The stand-in program built beside the tests.
std::string standinPath();

// A path of the build tree, given at build time in the host's form, as the running test sees it:
// under Wine a host path /x/y is Z:/x/y.
std::string buildPath(const char* hostPath);

// Runs program with no argument in folder cwd, inheriting the environment, and waits for its
// end. Returns its exit code (0 to 255 on Linux), or -1000 when it could not be started or did
// not end normally.
int runProgram(const std::string& program, const fs::path& cwd);

// A program started with no argument in folder cwd, inheriting the environment, that runs beside
// the test. One still running when the object ends is killed and collected.
class StartedProgram {
  public:
    StartedProgram(const std::string& program, const fs::path& cwd);
    ~StartedProgram();
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;
    bool started() const;
    // Its exit code once it has ended (as runProgram gives it), none while it runs.
    std::optional<int> poll();
    // Waits for its end; its exit code as runProgram gives it.
    int wait();
    // Ends it at once, as a crash would, and collects it.
    void kill();

  private:
    std::optional<int> collect(bool block);
#ifdef _WIN32
    void* process = nullptr;
#else
    int pid = -1;
#endif
    std::optional<int> code;
};

// A fresh installation folder made the current directory, with a settings file
// TavloManager.ini that switches logging on (or not), and a per-user application-data folder
// holding an empty Tavlo folder. On Linux the application-data folder is a temporary folder of
// its own (XDG_CONFIG_HOME); under Wine it is the prefix's one, so the fixtures of concurrent
// test processes take turns through a lock that each holds for its whole life.
class Installation {
  public:
    // settings: further lines of the settings file; with logging on they follow the line
    // "isLog=1" of section "update", so they may add keys to that section first.
    explicit Installation(bool logging = true, const std::string& settings = "");
    ~Installation();
    const fs::path& root() const { return dir.path(); }
    std::string file(const std::string& name) const { return dir.file(name); }
    std::string settingsPath() const { return file("TavloManager.ini"); }
    const fs::path& applicationData() const { return appData; }
    fs::path logPath() const { return appData / "Tavlo" / "Tavlo.log"; }
    std::string logText() const { return readFile(logPath()); }
    // The messages of the log's lines "[hh:mm:ss][tag][LEVEL]: message", as "tag: message".
    std::vector<std::string> logMessages() const;

  private:
    struct Lock;
    std::unique_ptr<Lock> lock;
    TempDir dir;
    TempDir appDataDir;
    fs::path appData;
    std::optional<EnvironmentVariable> xdg;
    std::optional<CurrentDirectory> cwd;
};

// The position of each wanted line in lines, in order; -1 for a line not found after the
// previous one. Handy to check that lines come in order among others.
std::vector<long> findInOrder(const std::vector<std::string>& lines,
                              const std::vector<std::string>& wanted);

}  // namespace testsupport
