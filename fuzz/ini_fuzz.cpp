// The INI engine under arbitrary files and names: reads stay inside the caller's buffer and give
// what the private-profile rules in IniEngine.h say; one edit changes exactly the span of the line
// (or section) it concerns and nothing else; and a value written reads back whenever the names
// and the value can be held by a file at all.
//
// Input: <op byte> <section> NUL <key> NUL <value> NUL <file text>
//   op % 4: 0 sets key in section to value, 1 deletes the key (null value), 2 deletes the
//           section (null key), 3 passes a null section (refused, nothing changes).
//   op / 4: the size of a second, small read buffer (0 to 63), for the cut rules.
// Missing fields are empty. The file text is taken as it is, NUL bytes included.
//
// How "nothing else changes" is stated. The edit rules, written once in IniEngine.h ("How a
// file is edited"), give for every edit a span [begin, end) of the old text (the changed key's
// line without its line end, the empty span where new lines go, or the deleted lines with their
// line ends) and the text Y that replaces it. The new text must be exactly
// old[0, begin) + Y + old[end, size): an insertion moves the bytes after it without changing
// them, a deletion removes whole lines. Byte equality is not the whole story: a CR at the end of
// the bytes before the join and a LF at the start of the bytes after it read as one CRLF (the
// last edit rule there). So the lines of the new text are checked too: those of the old text with
// the edited ones replaced, none joined to its neighbour.
//
// What a file can hold, so that a value written reads back as it was given (and the lines check
// applies), by the read rules of IniEngine.h: the section, once trimmed of spaces and tabs, holds
// no CR or LF (it may be empty and may hold brackets: a header's name runs to its last ']'); the
// key, trimmed, holds no CR, LF or '=' and does not start with ';' (a comment) or '[' (a header,
// once the value brings a ']'); the value holds no CR or LF, neither starts nor ends with a space
// or tab (values are trimmed), and is not wrapped in a pair of matching quotes (one pair is taken
// off). No name or value can hold NUL, as they are C strings. Outside that domain only the byte
// rule above is checked.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/IniEngine.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The rules of IniEngine.h, walked line by line in the plainest way, as the oracle.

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

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

size_t bodyStart(std::string_view text) {
    return text.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;
}

struct Line {
    size_t begin, end, next;  // text [begin, end), next line at next
};

std::vector<Line> splitLines(std::string_view text) {
    std::vector<Line> lines;
    size_t at = bodyStart(text);
    while (at < text.size()) {
        size_t end = at;
        while (end < text.size() && !isLineEnd(text[end])) ++end;
        size_t next = end;
        if (next < text.size())
            next +=
                (text[next] == '\r' && next + 1 < text.size() && text[next + 1] == '\n') ? 2 : 1;
        lines.push_back({at, end, next});
        at = next;
    }
    return lines;
}

enum class Kind { Other, Comment, Section, Key };
struct Entry {
    Kind kind = Kind::Other;
    std::string_view name;
    std::string_view rawValue;
};

Entry classify(std::string_view line) {
    size_t first = 0;
    while (first < line.size() && isBlank(line[first])) ++first;
    if (first == line.size()) return {};
    if (line[first] == ';') return {Kind::Comment, {}, {}};
    if (line[first] == '[') {
        size_t close = line.rfind(']');
        if (close != std::string_view::npos && close > first) {
            return {Kind::Section, trim(line.substr(first + 1, close - first - 1)), {}};
        }
    }
    size_t equals = line.find('=', first);
    if (equals == std::string_view::npos) return {};
    return {Kind::Key, trim(line.substr(first, equals - first)), line.substr(equals + 1)};
}

std::string_view valueOf(std::string_view raw) {
    std::string_view value = trim(raw);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

std::string lineEndOf(std::string_view text) {
    for (size_t i = bodyStart(text); i < text.size(); ++i) {
        if (text[i] == '\n') return "\n";
        if (text[i] == '\r') return (i + 1 < text.size() && text[i + 1] == '\n') ? "\r\n" : "\r";
    }
    return "\r\n";
}

// Where a section and a key are, by line index.
struct Model {
    std::string_view text;
    std::vector<Line> lines;
    std::optional<size_t> header;  // the first header named like the section
    size_t sectionEnd = 0;         // index of the next header, or lines.size()
    std::optional<size_t> key;     // the first key line of that name in the section
    size_t lastKey = 0;            // the section's last key line, or its header

    Model(std::string_view text, std::string_view section, std::optional<std::string_view> keyName)
        : text(text), lines(splitLines(text)) {
        sectionEnd = lines.size();
        for (size_t i = 0; i < lines.size(); ++i) {
            Entry e = classify(contentOf(i));
            if (!header) {
                if (e.kind == Kind::Section && sameName(e.name, section)) header = lastKey = i;
                continue;
            }
            if (e.kind == Kind::Section) {
                sectionEnd = i;
                break;
            }
            if (e.kind == Kind::Key) {
                lastKey = i;
                if (keyName && !key && sameName(e.name, *keyName)) key = i;
            }
        }
    }
    std::string_view contentOf(size_t i) const {
        return text.substr(lines[i].begin, lines[i].end - lines[i].begin);
    }
};

// ---------------------------------------------------------------------------------------------

[[noreturn]] void fail(const char* what) {
    // libFuzzer saves the input that got here as a crash artifact.
    std::fprintf(stderr, "ini_fuzz: %s\n", what);
    std::abort();
}
#define CHECK(condition)                    \
    do {                                    \
        if (!(condition)) fail(#condition); \
    } while (0)

const char* const kMissing = "\n";  // no value holds a line end: marks "the default came back"

// Reads with a buffer of exactly size bytes, so that AddressSanitizer sees a byte written past it.
struct ReadResult {
    unsigned long result;
    std::string bytes;  // the buffer's whole content
};
ReadResult readInto(std::string_view text, const char* section, const char* key, const char* dflt,
                    unsigned long size) {
    std::unique_ptr<char[]> buffer(new char[size == 0 ? 1 : size]);
    std::memset(buffer.get(), '#', size == 0 ? 1 : size);
    unsigned long result = platform::ini::read(text, section, key, dflt, buffer.get(), size);
    if (size == 0) {
        CHECK(result == 0 && buffer[0] == '#');  // a zero-sized buffer is left alone
        return {0, ""};
    }
    return {result, std::string(buffer.get(), size)};
}

// The value of key in section, or nullopt when the default came back.
std::optional<std::string> value(std::string_view text, const char* section, const char* key) {
    unsigned long size = static_cast<unsigned long>(text.size() + 2);
    ReadResult r = readInto(text, section, key, kMissing, size);
    CHECK(r.result < size && r.bytes[r.result] == '\0');
    std::string got = r.bytes.substr(0, r.result);
    if (got == kMissing) return std::nullopt;
    return got;
}

// The reads of the old text: the value agrees with the rules, and every smaller buffer holds its
// beginning; name lists hold their double terminator, cut or not.
void checkReads(std::string_view text, const char* section, const char* key, unsigned long small) {
    Model model(text, trim(section), trim(key));
    std::optional<std::string> got = value(text, section, key);
    if (model.key) {
        Entry e = classify(model.contentOf(*model.key));
        CHECK(got && *got == valueOf(e.rawValue));
    } else {
        CHECK(!got);
    }
    ReadResult cut = readInto(text, section, key, nullptr, small);
    if (small > 0) {
        std::string whole = got.value_or("");
        size_t expected = std::min<size_t>(whole.size(), small - 1);
        CHECK(cut.result == expected);
        CHECK(cut.bytes.compare(0, expected, whole, 0, expected) == 0 &&
              cut.bytes[expected] == '\0');
    }

    // Lists: of the section's keys, and of the file's sections. A list that fits ends with the
    // last name's terminator and a closing one, and the result counts up to the closing one; a
    // list cut short gives size-2 and ends with two terminators.
    for (const char* listed : {section, static_cast<const char*>(nullptr)}) {
        unsigned long size = static_cast<unsigned long>(text.size() + 2);
        ReadResult full = readInto(text, listed, nullptr, nullptr, size);
        if (full.result == 0) continue;  // no list: the (empty) default came back
        CHECK(full.result + 1 < size);
        CHECK(full.bytes[full.result - 1] == '\0' && full.bytes[full.result] == '\0');
        ReadResult part = readInto(text, listed, nullptr, nullptr, small);
        if (small == 0) continue;
        if (full.result + 1 <= small) {
            CHECK(part.result == full.result);
            CHECK(part.bytes.compare(0, full.result + 1, full.bytes, 0, full.result + 1) == 0);
        } else if (small >= 2) {
            CHECK(part.result == small - 2);
            CHECK(part.bytes.compare(0, small - 2, full.bytes, 0, small - 2) == 0);
            CHECK(part.bytes[small - 2] == '\0' && part.bytes[small - 1] == '\0');
        } else {
            CHECK(part.result == 0 && part.bytes[0] == '\0');
        }
    }
}

// Whether a name or value can be written and read back unchanged (the domain described above).
bool holdsNoLineEnd(std::string_view s) {
    return s.find_first_of("\r\n") == std::string_view::npos;
}

bool representableSection(std::string_view section) {
    return holdsNoLineEnd(section);
}

bool representableKey(std::string_view key) {
    std::string_view k = trim(key);
    return holdsNoLineEnd(k) && k.find('=') == std::string_view::npos &&
           (k.empty() || (k.front() != ';' && k.front() != '['));
}

bool representableValue(std::string_view value) {
    if (!holdsNoLineEnd(value)) return false;
    if (!value.empty() && (isBlank(value.front()) || isBlank(value.back()))) return false;
    bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                  value.back() == value.front();
    return !quoted;
}

std::vector<std::string_view> contents(std::string_view text) {
    std::vector<std::string_view> out;
    for (const Line& l : splitLines(text)) out.push_back(text.substr(l.begin, l.end - l.begin));
    return out;
}

void checkEdit(const std::string& old, int op, const char* section, const char* key,
               const char* val) {
    std::string edited = old;
    bool ok = platform::ini::write(edited, op == 3 ? nullptr : section, op == 2 ? nullptr : key,
                                   op == 1 ? nullptr : val);
    if (op == 3) {
        CHECK(!ok && edited == old);
        return;
    }
    CHECK(ok);

    std::string_view sectionName = trim(section);
    std::string_view keyName = trim(key);
    Model model(old, sectionName,
                op == 2 ? std::nullopt : std::optional<std::string_view>(keyName));
    std::string lineEnd = lineEndOf(old);
    std::string entry = std::string(keyName) + "=" + val;

    // The span and its replacement, and the expected lines.
    size_t begin = old.size(), end = old.size();
    std::string replacement;
    std::vector<std::string_view> lines = contents(old);
    std::vector<std::string_view> expectedLines = lines;
    std::string header = "[" + std::string(sectionName) + "]";
    std::string changed;  // a changed key's line keeps the name that the file gives it
    if (op == 0 && model.key) {
        changed = std::string(classify(model.contentOf(*model.key)).name) + "=" + val;
        begin = model.lines[*model.key].begin;
        end = model.lines[*model.key].end;
        replacement = changed;
        expectedLines[*model.key] = changed;
    } else if (op == 0 && model.header) {
        const Line& after = model.lines[model.lastKey];
        begin = end = after.next;
        if (after.next == after.end) replacement = lineEnd;
        bool lfFollows = after.next < old.size() && old[after.next] == '\n';
        replacement += entry + (lineEnd == "\r" && lfFollows ? "\r\n" : lineEnd);
        expectedLines.insert(expectedLines.begin() + static_cast<std::ptrdiff_t>(model.lastKey) + 1,
                             entry);
    } else if (op == 0) {
        if (old.size() > bodyStart(old) && !isLineEnd(old.back())) replacement = lineEnd;
        replacement += header + lineEnd + entry + lineEnd;
        expectedLines.push_back(header);
        expectedLines.push_back(entry);
    } else if (op == 1 && model.key) {
        begin = model.lines[*model.key].begin;
        end = model.lines[*model.key].next;
        if (begin > 0 && old[begin - 1] == '\r' && end < old.size() && old[end] == '\n') --end;
        expectedLines.erase(expectedLines.begin() + static_cast<std::ptrdiff_t>(*model.key));
    } else if (op == 2 && model.header) {
        begin = model.lines[*model.header].begin;
        end = model.sectionEnd < model.lines.size() ? model.lines[model.sectionEnd].begin
                                                    : old.size();
        expectedLines.erase(expectedLines.begin() + static_cast<std::ptrdiff_t>(*model.header),
                            expectedLines.begin() + static_cast<std::ptrdiff_t>(model.sectionEnd));
    }

    // Bytes: exactly old[0, begin) + replacement + old[end, size).
    CHECK(edited.size() == old.size() - (end - begin) + replacement.size());
    CHECK(edited.compare(0, begin, old, 0, begin) == 0);
    CHECK(edited.compare(begin, replacement.size(), replacement) == 0);
    CHECK(edited.compare(begin + replacement.size(), std::string::npos, old, end,
                         std::string::npos) == 0);

    bool representable =
        representableSection(sectionName) && representableKey(keyName) && representableValue(val);
    if (!representable) return;

    // Lines: the old ones with the edited ones replaced, none joined to its neighbour.
    CHECK(contents(edited) == expectedLines);

    // Read-back.
    if (op == 0) {
        std::optional<std::string> back = value(edited, section, key);
        CHECK(back && *back == val);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    int op = data[0] % 4;
    unsigned long small = data[0] / 4;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string fields[3];
    for (std::string& field : fields) {
        size_t nul = rest.find('\0');
        if (nul == std::string_view::npos) {
            field = std::string(rest);
            rest = {};
        } else {
            field = std::string(rest.substr(0, nul));
            rest.remove_prefix(nul + 1);
        }
    }
    std::string text(rest);
    const char* section = fields[0].c_str();
    const char* key = fields[1].c_str();
    const char* val = fields[2].c_str();

    checkReads(text, section, key, small);
    checkEdit(text, op, section, key, val);
    return 0;
}
