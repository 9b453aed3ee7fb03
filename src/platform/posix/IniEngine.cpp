// Only generic UNIX code (and none of it touches files).
#include "platform/posix/IniEngine.h"

#include <algorithm>
#include <cstring>

namespace platform::ini {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
bool isLineEnd(char c) {
    return c == '\r' || c == '\n';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    }
    return true;
}

// Where the lines start: after a byte-order mark, which belongs to no line.
size_t bodyStart(std::string_view text) {
    return text.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;
}

// One line: its text is [begin, end); the next line starts at next, after the line end (CRLF, LF
// or CR). end == next only for a last line without a line end.
struct Line {
    size_t begin = 0;
    size_t end = 0;
    size_t next = 0;
};

class Lines {
  public:
    Lines(std::string_view text, size_t start) : text(text), position(start) {}

    bool next(Line& line) {
        if (position >= text.size()) return false;
        size_t end = position;
        while (end < text.size() && !isLineEnd(text[end])) ++end;
        size_t after = end;
        if (after < text.size()) {
            after +=
                (text[after] == '\r' && after + 1 < text.size() && text[after + 1] == '\n') ? 2 : 1;
        }
        line = {position, end, after};
        position = after;
        return true;
    }

    std::string_view textOf(const Line& line) const {
        return text.substr(line.begin, line.end - line.begin);
    }

  private:
    std::string_view text;
    size_t position;
};

size_t firstNonBlank(std::string_view line) {
    size_t first = 0;
    while (first < line.size() && isBlank(line[first])) ++first;
    return first;
}

// Whether line, whose first non-blank character is at first, is a section header, and its name.
// Cheaper than classify() where only headers matter.
bool headerName(std::string_view line, size_t first, std::string_view& name) {
    if (first >= line.size() || line[first] != '[') return false;
    size_t close = line.rfind(']');
    if (close == std::string_view::npos || close <= first) return false;
    name = trim(line.substr(first + 1, close - first - 1));
    return true;
}

enum class Kind { Other, Comment, Section, Key };

struct Entry {
    Kind kind = Kind::Other;
    std::string_view name;      // trimmed section or key name
    std::string_view rawValue;  // a key's text after the '=', untouched
};

Entry classify(std::string_view line) {
    size_t first = firstNonBlank(line);
    if (first == line.size()) return {};
    if (line[first] == ';') return {Kind::Comment, {}, {}};
    std::string_view name;
    if (headerName(line, first, name)) return {Kind::Section, name, {}};
    size_t equals = line.find('=', first);
    if (equals == std::string_view::npos) return {};
    return {Kind::Key, trim(line.substr(first, equals - first)), line.substr(equals + 1)};
}

std::string_view valueOf(std::string_view rawValue) {
    std::string_view value = trim(rawValue);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

// Copies text into buffer cut to size-1 characters (size > 0) and terminates it.
unsigned long copyCut(std::string_view text, char* buffer, unsigned long size) {
    size_t count = std::min<size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
    return static_cast<unsigned long>(count);
}

unsigned long copyDefault(const char* defaultValue, char* buffer, unsigned long size) {
    std::string_view text = defaultValue ? defaultValue : "";
    text = text.substr(0, std::min<size_t>(text.size(), size - 1));
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return copyCut(text, buffer, size);
}

// Writes a list of names in the double-terminator form straight into the caller's buffer. Names
// past the room are counted but not written, so that finish() knows whether the list fit.
class NameList {
  public:
    NameList(char* buffer, unsigned long size) : buffer(buffer), size(size) {}

    void add(std::string_view name) {
        if (name.empty()) return;  // an empty name would end the list early
        any = true;
        // Content may fill buffer[0 .. size-2]; the last byte is kept for a terminator.
        if (length < size - 1) {
            size_t room = size - 1 - length;
            std::memcpy(buffer + length, name.data(), std::min(room, name.size()));
            if (name.size() < room) buffer[length + name.size()] = '\0';
        }
        length += name.size() + 1;
    }

    bool empty() const { return !any; }

    unsigned long finish() {
        if (length + 1 <= size) {
            buffer[length] = '\0';
            return static_cast<unsigned long>(length);
        }
        if (size < 2) {
            buffer[0] = '\0';
            return 0;
        }
        buffer[size - 2] = '\0';
        buffer[size - 1] = '\0';
        return size - 2;
    }

  private:
    char* buffer;
    unsigned long size;
    size_t length = 0;  // the whole list without its closing terminator
    bool any = false;
};

// What an edit needs to know about the file: the section's place and the key's line.
struct Layout {
    bool hasSection = false;
    Line header;
    size_t sectionEnd = 0;  // where the next header starts, or the end of the text
    Line lastKey;           // the section's last key line, or its header when it has none
    bool hasKey = false;
    Line keyLine;
};

Layout locate(std::string_view text, std::string_view section, const char* key) {
    Layout layout;
    std::string_view wantedKey = key ? trim(key) : std::string_view();
    Lines lines(text, bodyStart(text));
    Line line;
    while (lines.next(line)) {
        Entry entry = classify(lines.textOf(line));
        if (entry.kind == Kind::Section) {
            if (layout.hasSection) {
                layout.sectionEnd = line.begin;
                return layout;
            }
            if (sameName(entry.name, section)) {
                layout.hasSection = true;
                layout.header = line;
                layout.lastKey = line;
            }
        } else if (entry.kind == Kind::Key && layout.hasSection) {
            layout.lastKey = line;
            if (key && !layout.hasKey && sameName(entry.name, wantedKey)) {
                layout.hasKey = true;
                layout.keyLine = line;
            }
        }
    }
    layout.sectionEnd = text.size();
    return layout;
}

// The file's own line end: that of its first line; CRLF when it has none.
std::string_view lineEndOf(std::string_view text) {
    for (size_t i = bodyStart(text); i < text.size(); ++i) {
        if (text[i] == '\n') return "\n";
        if (text[i] == '\r') {
            return (i + 1 < text.size() && text[i + 1] == '\n') ? "\r\n" : "\r";
        }
    }
    return "\r\n";
}

}  // namespace

unsigned long read(std::string_view fileText, const char* section, const char* key,
                   const char* defaultValue, char* buffer, unsigned long size) {
    if (!buffer || size == 0) return 0;
    Lines lines(fileText, bodyStart(fileText));
    Line line;

    if (!section) {
        NameList names(buffer, size);
        while (lines.next(line)) {
            Entry entry = classify(lines.textOf(line));
            if (entry.kind == Kind::Section) names.add(entry.name);
        }
        return names.empty() ? copyDefault(defaultValue, buffer, size) : names.finish();
    }

    std::string_view wantedSection = trim(section);
    bool inSection = false;
    while (!inSection && lines.next(line)) {
        std::string_view text = lines.textOf(line);
        std::string_view name;
        inSection = headerName(text, firstNonBlank(text), name) && sameName(name, wantedSection);
    }
    if (!inSection) return copyDefault(defaultValue, buffer, size);

    if (!key) {
        NameList names(buffer, size);
        while (lines.next(line)) {
            Entry entry = classify(lines.textOf(line));
            if (entry.kind == Kind::Section) break;
            if (entry.kind == Kind::Key) names.add(entry.name);
        }
        return names.empty() ? copyDefault(defaultValue, buffer, size) : names.finish();
    }

    std::string_view wantedKey = trim(key);
    while (lines.next(line)) {
        Entry entry = classify(lines.textOf(line));
        if (entry.kind == Kind::Section) break;
        if (entry.kind == Kind::Key && sameName(entry.name, wantedKey)) {
            return copyCut(valueOf(entry.rawValue), buffer, size);
        }
    }
    return copyDefault(defaultValue, buffer, size);
}

bool write(std::string& fileText, const char* section, const char* key, const char* value) {
    if (!section) return false;
    std::string_view sectionName = trim(section);
    Layout layout = locate(fileText, sectionName, key);

    if (!key) {
        if (layout.hasSection) {
            fileText.erase(layout.header.begin, layout.sectionEnd - layout.header.begin);
        }
        return true;
    }
    if (!value) {
        if (layout.hasKey) {
            fileText.erase(layout.keyLine.begin, layout.keyLine.next - layout.keyLine.begin);
        }
        return true;
    }

    std::string entry(trim(key));
    entry += '=';
    entry += value;
    if (layout.hasKey) {
        fileText.replace(layout.keyLine.begin, layout.keyLine.end - layout.keyLine.begin, entry);
        return true;
    }

    std::string lineEnd(lineEndOf(fileText));
    std::string added;
    if (layout.hasSection) {
        const Line& after = layout.lastKey;
        if (after.next == after.end) added += lineEnd;  // the file's last line, unterminated
        added += entry;
        added += lineEnd;
        fileText.insert(after.next, added);
        return true;
    }

    if (fileText.size() > bodyStart(fileText) && !isLineEnd(fileText.back())) added += lineEnd;
    added += '[';
    added += sectionName;
    added += ']';
    added += lineEnd;
    added += entry;
    added += lineEnd;
    fileText += added;
    return true;
}

}  // namespace platform::ini
