#include "helpers/TestSupport.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

namespace testsupport {

TempDir::TempDir(const std::string& hint) {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    for (;;) {
        std::ostringstream name;
        name << "upd-" << hint << "-" << std::hex << random() << "-" << counter++;
        fs::path candidate = fs::temp_directory_path() / name.str();
        std::error_code error;
        if (fs::create_directory(candidate, error)) {
            root = candidate;
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code error;
    // Give back write permission first, so that a test's read-only folders go as well.
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_symlink()) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
        }
    }
    fs::remove_all(root, error);
}

std::string TempDir::file(const std::string& name) const { return (root / name).string(); }

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

CurrentDirectory::CurrentDirectory(const fs::path& path) : previous(fs::current_path()) {
    fs::current_path(path);
}

CurrentDirectory::~CurrentDirectory() {
    std::error_code error;
    fs::current_path(previous, error);
}

void setEnvironment(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
#endif
}

EnvironmentVariable::EnvironmentVariable(const std::string& name,
                                         const std::optional<std::string>& value)
    : name(name) {
    if (const char* old = std::getenv(name.c_str())) previous = old;
    setEnvironment(name, value);
}

EnvironmentVariable::~EnvironmentVariable() { setEnvironment(name, previous); }

std::string standinPath() { return STANDIN_PATH; }

}  // namespace testsupport
