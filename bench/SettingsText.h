#pragma once
// The settings files of the store benchmarks, the same bytes in the Linux and the Windows
// benchmark so that both measure the same work: sections of sixteen keys each up to the size
// asked for, then the section "update" with the versions. The key that is read and written,
// applicationVersion, sits in the file's last section, a few lines before its end, so that a read
// has to pass over nearly the whole file.
#include <cstdio>
#include <string>

namespace bench {

const char* const STORE_SECTION = "update";
const char* const STORE_KEY = "applicationVersion";
const char* const STORE_VALUE = "2005/12/21/0001";
// The two values a write alternates between: a write that changes nothing would not touch the
// file at all. Both are as long as STORE_VALUE, so the file keeps its size.
const char* const STORE_WRITTEN[2] = {"2006/01/10/0001", "2006/01/10/0002"};

// The file's text, exactly size bytes (size at least 256), with CRLF line ends.
inline std::string settingsText(std::size_t size) {
    std::string tail = std::string("[update]\r\nisLog=0\r\nlastUpdate=2005/12/21\r\n") + STORE_KEY +
                       "=" + STORE_VALUE +
                       "\r\ndriversVersion=2005/12/21/0001\r\nupdaterVersion=2005/12/21/0001\r\n";
    std::string text;
    text.reserve(size);
    char line[96];
    for (unsigned n = 0;; ++n) {
        int length = (n % 16 == 0)
                         ? std::snprintf(line, sizeof line, "[section%05u]\r\n", n / 16)
                         : std::snprintf(line, sizeof line, "key%02u=value of key %u, %08u\r\n",
                                         n % 16, n % 16, n * 2654435761u);
        // Room is kept for the padding comment (at least ";\r\n") and the last section.
        if (text.size() + static_cast<std::size_t>(length) + 3 + tail.size() > size) break;
        text.append(line, static_cast<std::size_t>(length));
    }
    std::size_t padding = size - text.size() - tail.size();
    if (padding >= 3) {
        text += ';';
        text.append(padding - 3, '-');
        text += "\r\n";
    }
    text += tail;
    return text;
}

}  // namespace bench
