#pragma once
// Small fixtures shared by the tests: temporary folders, whole-file reads and writes, the
// current directory and environment variables, restored when the fixture ends.
#include <filesystem>
#include <optional>
#include <string>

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

}  // namespace testsupport
