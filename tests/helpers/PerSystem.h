#pragma once
// What a contract table expects on each system, stated the same way in every table: the value
// that Windows gives; where Wine, which runs the Windows build here, gives another, that value
// and why; and where the Linux back end gives another, that value and why. A test asks
// expectedHere for the value of the system it runs on; a value other than Windows' is reported
// with its reason, and every failure of the test carries that reason, so that a change on either
// side shows for what it is.
#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>

namespace testsupport {

enum class System { Windows, Wine, Linux };

// The system the test runs on: the Windows build on Windows or under Wine, or the native build.
System systemHere();

// A value that a system gives in place of Windows' one, and why.
template <typename T>
struct Differs {
    const char* reason = nullptr;  // none: the system gives what Windows gives
    T value{};
};

template <typename T>
struct PerSystem {
    T windows;
    Differs<T> wine = {};
    Differs<T> linux = {};

    // The difference from Windows on this run, or none.
    const Differs<T>* differenceHere() const {
        const System system = systemHere();
        const Differs<T>* difference = system == System::Wine    ? &wine
                                       : system == System::Linux ? &linux
                                                                 : nullptr;
        return difference && difference->reason ? difference : nullptr;
    }
    // The value of this run's system, without a word: for choosing the cases before the tests
    // run. A test takes expectedHere, which says why.
    const T& here() const {
        const Differs<T>* difference = differenceHere();
        return difference ? difference->value : windows;
    }
};

inline const char* nameOf(System system) {
    switch (system) {
        case System::Windows:
            return "Windows";
        case System::Wine:
            return "Wine";
        case System::Linux:
            return "Linux";
    }
    return "?";
}

// The value a test expects on this run, with the reason where it is not Windows' value. While it
// lives, every failure of the test names that reason.
template <typename T>
class Expected {
  public:
    explicit Expected(const PerSystem<T>& expectations)
        : value(expectations.here()), difference(expectations.differenceHere()) {
        if (!difference) return;
        const std::string system = nameOf(systemHere());
        const std::string said = system + " differs from Windows: " + difference->reason;
        testing::Test::RecordProperty("differs_from_windows", said);
        std::cout << "[ " << (systemHere() == System::Wine ? "WINE " : "LINUX") << "    ] "
                  << testing::UnitTest::GetInstance()->current_test_info()->name() << ": " << said
                  << "; checking " << system << "'s behaviour\n";
        trace.emplace(__FILE__, __LINE__,
                      "expected what " + system +
                          " gives, as it differs from Windows: " + difference->reason);
    }
    Expected(const Expected&) = delete;
    Expected& operator=(const Expected&) = delete;

    const T& value;

  private:
    const Differs<T>* difference;
    std::optional<testing::ScopedTrace> trace;
};

// The value that expectations give for the system the test runs on.
template <typename T>
Expected<T> expectedHere(const PerSystem<T>& expectations) {
    return Expected<T>(expectations);
}

}  // namespace testsupport
