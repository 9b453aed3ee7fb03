#pragma once
// What a run of the update program leaves in an installation, in a form in which two
// installations can be compared: the settings file as its keys, every other file by its size and
// bytes. The tests of interrupted runs compare what an interruption and one more run leave with
// what one uninterrupted run leaves, and check after each interruption that every file is one
// that some moment of an uninterrupted run has.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/Installed.h"

namespace e2e {

// Section -> key -> value, names as they are written.
using SettingsKeys = std::map<std::string, std::map<std::string, std::string>>;

// The keys of an INI text: a line "[name]" opens a section and "key=value" lines give its keys.
// Comment lines (';') and lines without '=' give nothing. A key that occurs twice keeps its first
// value, as the profile functions read it. Writers keep a key's spelling, so names are compared
// as they are written.
inline SettingsKeys settingsKeys(const std::string& text) {
    SettingsKeys keys;
    std::istringstream in(text);
    std::string line;
    std::string section;
    bool inSection = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            std::size_t end = line.find(']');
            inSection = end != std::string::npos;
            if (inSection) section = line.substr(1, end - 1);
            continue;
        }
        std::size_t equals = line.find('=');
        if (!inSection || equals == std::string::npos) continue;
        keys[section].emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return keys;
}

// The settings of an installation that records every component at OLD_VERSION, with keys that no
// update touches before, among and after those it writes: the ones that must survive anything.
inline std::string settingsAmongOthers() {
    std::string text = "updateUser=bob\r\nupdatePass=S3cret-kept\r\n" +
                       versions(OLD_VERSION, OLD_VERSION, OLD_VERSION) +
                       "; written by the manager\r\nlastCheck=2005/12/30/0002\r\n"
                       "[connection]\r\napn=internet\r\nmodemPort=COM4\r\n[contacts]\r\n";
    for (int i = 0; i < 60; ++i) {
        text += "vc" + std::to_string(i) + "=Kontakt " + std::to_string(i) + ";+48600" +
                std::to_string(100000 + i) + "\r\n";
    }
    return text + "CSVSeparator=;\r\n";
}

// The keys that an update writes: each holds the value it had before the run, or the one that
// the run records (none before for a key that the run adds).
inline bool writtenByTheRun(const std::string& section, const std::string& key) {
    if (section != "update") return false;
    if (key == "applicationVersion" || key == "driversVersion" || key == "updaterVersion" ||
        key == "winPcapVersion") {
        return true;
    }
    for (const std::string& stamped : STAMPED_KEYS) {
        if (key == stamped) return true;
    }
    return false;
}

// What is wrong with the keys found, given those before the run and those that an uninterrupted
// run leaves: a key that the run does not write must hold its value, one that it writes its old
// or its new value; and a recorded drivers or application version means that the rest of that
// step's keys are written. Empty when nothing is.
inline std::string settingsFault(const SettingsKeys& found, const SettingsKeys& before,
                                 const SettingsKeys& after) {
    auto valueIn = [](const SettingsKeys& keys, const std::string& section,
                      const std::string& key) -> const std::string* {
        auto s = keys.find(section);
        if (s == keys.end()) return nullptr;
        auto k = s->second.find(key);
        return k == s->second.end() ? nullptr : &k->second;
    };
    auto sameValue = [](const std::string* a, const std::string* b) {
        return a == b || (a != nullptr && b != nullptr && *a == *b);
    };
    std::set<std::pair<std::string, std::string>> names;
    for (const SettingsKeys* keys : {&found, &before, &after}) {
        for (const auto& [section, entries] : *keys) {
            for (const auto& entry : entries) names.emplace(section, entry.first);
        }
    }
    const std::string* offered = valueIn(after, "update", "applicationVersion");
    for (const auto& [section, key] : names) {
        const std::string* now = valueIn(found, section, key);
        const std::string* old = valueIn(before, section, key);
        const std::string* recorded = valueIn(after, section, key);
        const std::string shown = now ? "\"" + *now + "\"" : "missing";
        if (section == "update" && key == "applicationAttempts") {
            // The count of failed application steps, which a whole run removes: when it is
            // there, it counts for the version that the run offers.
            if (now != nullptr && !sameValue(now, old) &&
                (offered == nullptr || now->rfind(*offered + " ", 0) != 0)) {
                return "[update] applicationAttempts is " + shown + ", for no offered version";
            }
        } else if (!writtenByTheRun(section, key)) {
            if (!sameValue(now, old)) return "[" + section + "] " + key + " is " + shown;
        } else if (!sameValue(now, old) && !sameValue(now, recorded)) {
            return "[" + section + "] " + key + " is " + shown + ", neither old nor new";
        }
    }
    const std::string* drivers = valueIn(found, "update", "driversVersion");
    if (drivers != nullptr && sameValue(drivers, valueIn(after, "update", "driversVersion")) &&
        !sameValue(drivers, valueIn(before, "update", "driversVersion"))) {
        for (const std::string& key : STAMPED_KEYS) {
            if (!sameValue(valueIn(found, "update", key), valueIn(after, "update", key))) {
                return "driversVersion is recorded, but " + key + " is not stamped";
            }
        }
    }
    return "";
}

// Hands the bytes of the file at path to piece(data, size), one part after the other, through one
// buffer that stays: the files here are tens of MB, and reading them whole into fresh memory
// takes seconds under Wine. False when the file cannot be read.
template <typename Piece>
bool forEachPiece(const fs::path& path, Piece piece) {
    static std::vector<char> buffer(1 << 20);
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        piece(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    return true;
}

// Whether the file at path holds exactly bytes.
inline bool holds(const fs::path& path, const std::string& bytes) {
    std::error_code error;
    if (fs::file_size(path, error) != bytes.size() || error) return false;
    std::size_t at = 0;
    bool same = true;
    bool read = forEachPiece(path, [&](const char* data, std::size_t size) {
        same = same && at + size <= bytes.size() && bytes.compare(at, size, data, size) == 0;
        at += size;
    });
    return read && same && at == bytes.size();
}

// One file as the comparison sees it.
struct FileState {
    std::uintmax_t size = 0;
    std::uint64_t hash = 0;
    bool folder = false;
    bool operator==(const FileState& other) const {
        return size == other.size && hash == other.hash && folder == other.folder;
    }
    bool operator!=(const FileState& other) const { return !(*this == other); }
};

// Every file and folder below root by its path relative to root ('/' between names), leaving out
// the names given (at any depth): the stand-ins' records and settings, which no run of the
// program makes.
inline std::map<std::string, FileState> filesBelow(const fs::path& root,
                                                   const std::set<std::string>& leftOut) {
    std::map<std::string, FileState> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        std::string name = it->path().filename().string();
        if (leftOut.count(name) != 0 ||
            (name.size() > 4 && name.compare(name.size() - 4, 4, ".cfg") == 0)) {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        FileState state;
        if (it->is_directory()) {
            state.folder = true;
        } else {
            // FNV-1a over the bytes.
            std::uint64_t hash = 14695981039346656037ull;
            forEachPiece(it->path(), [&](const char* data, std::size_t size) {
                for (std::size_t i = 0; i < size; ++i) {
                    hash = (hash ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
                }
                state.size += size;
            });
            state.hash = hash;
        }
        files[it->path().lexically_relative(root).generic_string()] = state;
    }
    return files;
}

// The differences between two listings of filesBelow, one line each; empty when they are equal.
inline std::string filesDifference(const std::map<std::string, FileState>& found,
                                   const std::map<std::string, FileState>& wanted) {
    std::string difference;
    for (const auto& [name, state] : wanted) {
        auto it = found.find(name);
        if (it == found.end()) {
            difference += name + " is missing\n";
        } else if (it->second != state) {
            difference += name + " differs (" + std::to_string(it->second.size) + " bytes, " +
                          std::to_string(state.size) + " wanted)\n";
        }
    }
    for (const auto& entry : found) {
        if (wanted.count(entry.first) == 0) difference += entry.first + " is extra\n";
    }
    return difference;
}

// head, then blocks up to size bytes that carry their offset and mark, so that no two fills
// share a block and a cut or mixed copy shows.
inline std::string markedBytes(const std::string& head, char mark, std::size_t size) {
    std::string bytes = head;
    bytes.resize(size > head.size() ? size : head.size(), mark);
    for (std::size_t at = head.size(); at + 16 <= bytes.size(); at += 4096) {
        std::string block = std::to_string(at) + mark;
        bytes.replace(at, block.size(), block);
    }
    return bytes;
}

// A program of size bytes: the stand-in with marked blocks after it. It still runs.
inline std::string bigProgram(char mark, std::size_t size) {
    return markedBytes(readFile(standinPath()), mark, size);
}

// A file that the application step replaces: where it is, where its new version is delivered,
// and both versions' bytes.
struct Replaced {
    std::string installed;
    std::string delivered;
    std::string older;
    std::string newer;
    // A program, which goes in with the others before the version is recorded; else the manual,
    // which goes in after the record.
    bool program = true;
};

// The manager (an old one of the size given), the checker and the manual, each new one bigger.
inline std::vector<Replaced> replacedFiles(std::size_t managerMegabytes) {
    const std::size_t manager = managerMegabytes << 20;
    return {
        {"TavloManager.exe", "update/TavloManager.exe", bigProgram('o', manager),
         bigProgram('n', manager / 5 * 6 + 4321)},
        {"TavloChecker.exe", "update/TavloChecker.exe", bigProgram('c', manager / 2),
         bigProgram('C', manager / 3 * 2 + 1234)},
        {"help/" + MANUAL, "update/" + MANUAL, markedBytes("%PDF-1.4 old", 'm', manager / 12),
         markedBytes("%PDF-1.4 new", 'M', manager / 6 + 99), false},
    };
}

// Puts the new files and a manifest that offers all three components newer into update, as the
// peer that delivers updates does.
inline void deliver(Installed& installed, const std::vector<Replaced>& files) {
    for (const Replaced& file : files) writeFile(installed.root() / file.delivered, file.newer);
    installed.offer(manifestOffering(NEW_VERSION, NEW_VERSION, NEW_VERSION));
}

// An installation with big files and every component older than the manifest offers.
inline std::unique_ptr<Installed> prepared(const std::vector<Replaced>& files) {
    auto installed = std::make_unique<Installed>(settingsAmongOthers());
    for (const Replaced& file : files) writeFile(installed->root() / file.installed, file.older);
    deliver(*installed, files);
    return installed;
}

}  // namespace e2e
