#pragma once
// The marker that a stand-in asked to close writes before it ends (its setting "closed"), shared by
// the stand-in and the tests that check it. It is long enough to take many writes, so that a
// stand-in ended while it writes leaves a marker cut short.
#include <string>

namespace testsupport {

inline std::string standinMarker(const std::string& programName) {
    std::string text;
    for (int i = 0; i < 2000; ++i) {
        text += programName + " closed when asked, line " + std::to_string(i) + "\n";
    }
    return text;
}

}  // namespace testsupport
