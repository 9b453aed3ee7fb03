// Only Linux code (with glibc).
#include "platform/linux/CommandLine.h"

namespace platform {

namespace {
// A single pointer passes over the text once: first the program, then one argument for each turn
// of the outer loop, where backslashes and quotes gain their special meaning. Line breaks are not
// blanks here, so they stay inside words.
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
}  // namespace

std::vector<std::string> splitCommandLine(const char* commandLine) {
    std::vector<std::string> words;
    const char* p = commandLine != nullptr ? commandLine : "";
    while (isBlank(*p)) ++p;
    if (*p == '\0') return words;

    std::string program;
    if (*p == '"') {
        ++p;
        while (*p != '\0' && *p != '"') program.push_back(*p++);
        if (*p == '"') ++p;
    } else {
        while (*p != '\0' && !isBlank(*p)) program.push_back(*p++);
    }
    words.push_back(program);

    for (;;) {
        while (isBlank(*p)) ++p;
        if (*p == '\0') break;
        std::string word;
        // Quotes that only switch this add no character, so "" still gives an empty argument, and
        // a quote left open takes the rest of the text, blanks included.
        bool quoted = false;
        while (*p != '\0' && (quoted || !isBlank(*p))) {
            if (*p == '\\') {
                std::size_t backslashes = 0;
                while (*p == '\\') {
                    ++backslashes;
                    ++p;
                }
                // Before a quote, three backslashes give one here and a literal quote below; two
                // also give one, but leave the quote for the next pass to switch quoted.
                word.append(*p == '"' ? backslashes / 2 : backslashes, '\\');
                if (*p == '"' && backslashes % 2 == 1) {
                    word.push_back('"');
                    ++p;
                }
            } else if (*p == '"') {
                // Inside quotes a doubled quote is a literal one, and the quoted part ends there
                // all the same.
                if (quoted && p[1] == '"') {
                    word.push_back('"');
                    ++p;
                }
                quoted = !quoted;
                ++p;
            } else {
                word.push_back(*p++);
            }
        }
        words.push_back(word);
    }
    return words;
}

}  // namespace platform
