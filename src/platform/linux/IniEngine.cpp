// Only Linux code (with glibc), and none of it touches files.
#include "platform/linux/IniEngine.h"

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

// Where the line end that starts at end is over.
size_t afterLineEnd(std::string_view text, size_t end) {
    if (end >= text.size()) return end;
    return end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
}

// The lines of text from start on. A line ends at the first CR or LF: each of the two is looked
// for with memchr and its next place kept until the walk passes it, so that a walk over the whole
// text scans it once for each, however its lines end, instead of testing it byte by byte.
class Lines {
  public:
    Lines(std::string_view text, size_t start) : text(text), position(start) {}

    bool next(Line& line) {
        if (position >= text.size()) return false;
        if (nextCr == kUnknown || nextCr < position) nextCr = find('\r');
        if (nextLf == kUnknown || nextLf < position) nextLf = find('\n');
        size_t end = std::min(nextCr, nextLf);
        size_t after = afterLineEnd(text, end);
        line = {position, end, after};
        position = after;
        return true;
    }

    std::string_view textOf(const Line& line) const {
        return text.substr(line.begin, line.end - line.begin);
    }

  private:
    static constexpr size_t kUnknown = static_cast<size_t>(-1);

    size_t find(char c) const {
        const void* found = std::memchr(text.data() + position, c, text.size() - position);
        return found ? static_cast<size_t>(static_cast<const char*>(found) - text.data())
                     : text.size();
    }

    std::string_view text;
    size_t position;
    size_t nextCr = kUnknown;
    size_t nextLf = kUnknown;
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

// The first header line of text (whose lines start at start) named like wanted. Only a '[' can
// open a header, so the walk jumps from one '[' to the next (memchr) and looks at a line only
// where one stands first on it; a '[' after other text on its line is passed over. The result is
// the line that a walk over every line would find first.
bool findSection(std::string_view text, size_t start, std::string_view wanted, Line& header) {
    size_t from = start;
    while (from < text.size()) {
        const void* found = std::memchr(text.data() + from, '[', text.size() - from);
        if (!found) return false;
        size_t bracket = static_cast<size_t>(static_cast<const char*>(found) - text.data());
        size_t begin = bracket;
        while (begin > start && isBlank(text[begin - 1])) --begin;
        if (begin > start && !isLineEnd(text[begin - 1])) {
            from = bracket + 1;  // not the first non-blank character of its line
            continue;
        }
        if (!wanted.empty()) {
            // A header's name starts at the first non-blank character after its '[', unless
            // the name is empty: a first character unlike the wanted name's rules the line out
            // without looking for its end (most headers of a file are not the one wanted).
            size_t first = bracket + 1;
            while (first < text.size() && isBlank(text[first])) ++first;
            if (first < text.size() && asciiLower(text[first]) != asciiLower(wanted.front())) {
                from = first;
                continue;
            }
        }
        size_t end = bracket;
        while (end < text.size() && !isLineEnd(text[end])) ++end;
        std::string_view line = text.substr(begin, end - begin);
        std::string_view name;
        if (headerName(line, bracket - begin, name) && sameName(name, wanted)) {
            header = {begin, end, afterLineEnd(text, end)};
            return true;
        }
        from = end;  // no other line starts before the line end
    }
    return false;
}

// Whether line may be a key named wanted (non-empty, trimmed): a cheap test of its first
// non-blank character, so that classify() runs only on lines that can matter to a search.
bool mayBeKey(std::string_view line, std::string_view wanted) {
    size_t first = firstNonBlank(line);
    if (first == line.size()) return false;
    char c = line[first];
    return c == '[' || asciiLower(c) == asciiLower(wanted.front());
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

    // An empty name takes one terminator, as any name does: in a list of section names it is
    // "[]", which the lookup finds by "". Where emptyNamesCount is false it is left out.
    void add(std::string_view name, bool emptyNamesCount) {
        if (name.empty() && !emptyNamesCount) return;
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
    layout.sectionEnd = text.size();
    if (!findSection(text, bodyStart(text), section, layout.header)) return layout;
    layout.hasSection = true;
    layout.lastKey = layout.header;
    std::string_view wantedKey = key ? trim(key) : std::string_view();
    Lines lines(text, layout.header.next);
    Line line;
    while (lines.next(line)) {
        Entry entry = classify(lines.textOf(line));
        if (entry.kind == Kind::Section) {
            layout.sectionEnd = line.begin;
            return layout;
        }
        if (entry.kind == Kind::Key) {
            layout.lastKey = line;
            if (key && !layout.hasKey && sameName(entry.name, wantedKey)) {
                layout.hasKey = true;
                layout.keyLine = line;
            }
        }
    }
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
            if (entry.kind == Kind::Section) names.add(entry.name, true);
        }
        return names.empty() ? copyDefault(defaultValue, buffer, size) : names.finish();
    }

    Line header;
    if (!findSection(fileText, bodyStart(fileText), trim(section), header)) {
        return copyDefault(defaultValue, buffer, size);
    }
    lines = Lines(fileText, header.next);

    if (!key) {
        NameList names(buffer, size);
        while (lines.next(line)) {
            Entry entry = classify(lines.textOf(line));
            if (entry.kind == Kind::Section) break;
            if (entry.kind == Kind::Key) names.add(entry.name, false);
        }
        return names.empty() ? copyDefault(defaultValue, buffer, size) : names.finish();
    }

    std::string_view wantedKey = trim(key);
    while (lines.next(line)) {
        std::string_view text = lines.textOf(line);
        if (!wantedKey.empty() && !mayBeKey(text, wantedKey)) continue;
        Entry entry = classify(text);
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
            size_t begin = layout.keyLine.begin;
            size_t next = layout.keyLine.next;
            // The last byte of the line's own line end stays between a lone CR before it and a LF
            // after it, which would otherwise read as one CRLF: the empty line that the LF ends
            // would go too.
            if (begin > 0 && fileText[begin - 1] == '\r' && next < fileText.size() &&
                fileText[next] == '\n') {
                --next;
            }
            fileText.erase(begin, next - begin);
        }
        return true;
    }

    std::string entry;
    if (layout.hasKey) {
        // The name as the file has it, whatever case the caller gave: only the value changes.
        const Line& line = layout.keyLine;
        entry = classify(std::string_view(fileText).substr(line.begin, line.end - line.begin)).name;
        entry += '=';
        entry += value;
        fileText.replace(line.begin, line.end - line.begin, entry);
        return true;
    }
    entry = trim(key);
    entry += '=';
    entry += value;

    std::string lineEnd(lineEndOf(fileText));
    std::string added;
    if (layout.hasSection) {
        const Line& after = layout.lastKey;
        if (after.next == after.end) added += lineEnd;  // the file's last line, unterminated
        added += entry;
        // A lone CR right before the LF of an empty line would join it into one CRLF, and the
        // empty line would be gone: the new line ends with CRLF there.
        bool lfFollows = after.next < fileText.size() && fileText[after.next] == '\n';
        added += (lineEnd == "\r" && lfFollows) ? std::string("\r\n") : lineEnd;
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
