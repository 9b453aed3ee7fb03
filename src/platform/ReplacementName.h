#pragma once
// The name of the new file that a replacement writes beside the file it replaces, the same on
// every system: "." + the file's name cut to 200 bytes + "." + the writer's process id + "-" + a
// number of the writer's own + ".tmp". Cut so that it fits a 255-byte name; the process id and
// the number make it the writer's alone; the leading dot hides it from ordinary Linux listings.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// How the new files of a file called name begin: "." + name cut to 200 bytes + ".".
inline std::string replacementPrefix(const std::string& name) {
    constexpr std::size_t NAME_KEPT = 200;
    return "." + name.substr(0, NAME_KEPT) + ".";
}

// The name of the new file number n of process for a file whose prefix is prefix.
inline std::string replacementName(const std::string& prefix, unsigned long process,
                                   unsigned long n) {
    return prefix + std::to_string(process) + "-" + std::to_string(n) + ".tmp";
}

// The name of the backup number n of process for a file whose prefix is prefix.
inline std::string backupName(const std::string& prefix, unsigned long process, unsigned long n) {
    return prefix + std::to_string(process) + "-" + std::to_string(n) + ".old";
}

// Whether entry is prefix digits "-" digits suffix.
inline bool hasWriterForm(std::string_view entry, std::string_view prefix,
                          std::string_view suffix) {
    if (entry.size() <= prefix.size() + suffix.size()) return false;
    if (entry.substr(0, prefix.size()) != prefix) return false;
    const std::size_t end = entry.size() - suffix.size();
    if (entry.substr(end) != suffix) return false;
    const std::size_t dash = entry.find('-', prefix.size());
    if (dash >= end || dash == prefix.size() || dash + 1 == end) return false;
    for (std::size_t i = prefix.size(); i < end; ++i) {
        if (i != dash && (entry[i] < '0' || entry[i] > '9')) return false;
    }
    return true;
}

// Whether entry is a new file of the file whose prefix is prefix: prefix digits "-" digits ".tmp".
inline bool isReplacementName(std::string_view entry, std::string_view prefix) {
    return hasWriterForm(entry, prefix, ".tmp");
}

// Whether entry is a backup of the file whose prefix is prefix: prefix digits "-" digits ".old".
inline bool isBackupName(std::string_view entry, std::string_view prefix) {
    return hasWriterForm(entry, prefix, ".old");
}

// The process id in the name of a new file or backup that has one of the forms above.
inline unsigned long writerOf(std::string_view entry, std::string_view prefix) {
    unsigned long process = 0;
    for (std::size_t i = prefix.size(); i < entry.size() && entry[i] >= '0' && entry[i] <= '9';
         ++i) {
        process = process * 10 + static_cast<unsigned long>(entry[i] - '0');
    }
    return process;
}

}  // namespace platform
