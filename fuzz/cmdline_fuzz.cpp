// The Windows command-line splitter: no input makes it fail, and quoting a list of arguments by
// the Windows rules gives, once split, the same list back, in both ways of writing a quote inside
// quotes: \" and the doubled quote.
//
// Input: the words, separated by NUL bytes; the first is the program. The same bytes, up to the
// first NUL, are also split as a command line of their own.
//
// What can be quoted: any argument; a program without '"' (its quotes only group, and a
// backslash is taken as it is, so no program can hold a quote). An empty list is the empty
// command line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/CommandLine.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "cmdline_fuzz: %s\n", what);
    std::abort();
}

bool needsQuotes(const std::string& word) {
    return word.empty() || word.find_first_of(" \t\"") != std::string::npos;
}

// The program runs to the next quote when quoted, to the next blank otherwise.
std::string quoteProgram(const std::string& program) {
    return needsQuotes(program) ? "\"" + program + "\"" : program;
}

// Inside quotes, backslashes are doubled where a quote follows them (the closing one included).
// A quote of the word becomes \" or, doubled, """: a literal quote that ends the quoted part,
// and a quote that opens it again.
std::string quoteArgument(const std::string& word, bool doubled) {
    if (!needsQuotes(word)) return word;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(2 * backslashes + (doubled ? 0 : 1), '\\');
            out += doubled ? "\"\"" : "";
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, '\\');
    out += '"';
    return out;
}

std::string join(const std::vector<std::string>& words, bool doubled) {
    std::string line;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) line += ' ';
        line += i == 0 ? quoteProgram(words[i]) : quoteArgument(words[i], doubled);
    }
    return line;
}

void checkRoundTrip(const std::vector<std::string>& words) {
    if (!words.empty() && words[0].find('"') != std::string::npos) return;
    for (bool doubled : {false, true}) {
        std::string line = join(words, doubled);
        if (platform::splitCommandLine(line.c_str()) != words) fail("split(join(words)) != words");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The bytes as a command line: its words, quoted again, split to themselves.
    std::string raw(bytes.substr(0, bytes.find('\0')));
    checkRoundTrip(platform::splitCommandLine(raw.c_str()));

    // The bytes as a list of words.
    std::vector<std::string> words;
    if (size > 0) {
        size_t at = 0;
        for (;;) {
            size_t nul = bytes.find('\0', at);
            words.emplace_back(bytes.substr(at, nul == std::string_view::npos ? nul : nul - at));
            if (nul == std::string_view::npos) break;
            at = nul + 1;
        }
    }
    checkRoundTrip(words);
    return 0;
}
