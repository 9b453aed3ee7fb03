#pragma once
// Someone else's folder as a test sees it before and after a run that must leave it alone: every
// entry below it, so that a deleted, added or changed file or folder shows.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <system_error>

#include "helpers/TestSupport.h"

namespace testsupport {

// Every entry below folder by its relative path: "dir", or the file's size and a hash of its
// bytes (programs are among them: a failure shows short lines).
inline std::map<std::string, std::string> entriesBelow(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::string name = it->path().lexically_relative(folder).generic_string();
        if (it->is_directory()) {
            entries[name] = "dir";
        } else {
            std::string bytes = readFile(it->path());
            entries[name] = std::to_string(bytes.size()) + " bytes, hash " +
                            std::to_string(std::hash<std::string>()(bytes));
        }
    }
    return entries;
}

}  // namespace testsupport
