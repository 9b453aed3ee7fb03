#pragma once
// What a contract table expects on each system, stated the same way in every table: the value
// that Windows gives; where Wine, which runs the Windows build here, gives another, that value
// and why; and where the Linux back end gives another, that value and why. A system that cannot
// make a case at all says so in the same place, with its reason (notMade). A test asks
// expectedHere for the value of the system it runs on, and skips where that system cannot make
// the case:
//
//     const auto expected = expectedHere(c.outcome);
//     if (expected.notMade) GTEST_SKIP() << expected.notMade;
//
// A value other than Windows' is reported with its reason, and every failure of the test carries
// that reason, so that a change on either side shows for what it is.
#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>
#include <utility>

namespace testsupport {

enum class System { Windows, Wine, Linux };

// The system the test runs on: the Windows build on Windows or under Wine, or the native build.
System systemHere();

// A case that a system cannot make, and why: the test is skipped there with the reason. Made by
// notMade only, so that no braced value of a table is ever taken for one.
class NotMade {
  public:
    const char* reason;

  private:
    struct Said {};
    NotMade(const char* why, Said) : reason(why) {}
    friend NotMade notMade(const char* reason);
};

inline NotMade notMade(const char* reason) {
    return NotMade(reason, NotMade::Said{});
}

// What a system gives in place of Windows' value, and why; or that it cannot make the case.
template <typename T>
struct Differs {
    Differs() = default;
    Differs(const char* why, T given) : reason(why), value(std::move(given)) {}
    Differs(NotMade notMade) : reason(notMade.reason), made(false) {}

    const char* reason = nullptr;  // none: the system gives what Windows gives
    T value{};
    bool made = true;  // false: the system cannot make the case, for the reason
};

template <typename T>
struct PerSystem {
    // What Windows gives; where Wine or Linux differs, what it gives instead and why.
    PerSystem(T windowsGives, Differs<T> wineGives = {}, Differs<T> linuxGives = {})
        : windows(std::move(windowsGives)),
          wine(std::move(wineGives)),
          linux(std::move(linuxGives)) {}
    // A case that Windows cannot make. Wine, which runs the Windows build, cannot either unless
    // wineGives says what it gives; Linux likewise.
    PerSystem(NotMade onWindows, Differs<T> wineGives = {}, Differs<T> linuxGives = {})
        : windows{},
          wine(std::move(wineGives)),
          linux(std::move(linuxGives)),
          windowsNotMade(onWindows.reason) {}

    T windows;
    Differs<T> wine;
    Differs<T> linux;
    const char* windowsNotMade = nullptr;  // why Windows cannot make the case, where it cannot

    // What this run's system does unlike Windows, or none.
    const Differs<T>* differenceHere() const {
        const System system = systemHere();
        const Differs<T>* difference = system == System::Wine    ? &wine
                                       : system == System::Linux ? &linux
                                                                 : nullptr;
        return difference && difference->reason ? difference : nullptr;
    }
    // Why this run's system cannot make the case; none where it can.
    const char* notMadeHere() const {
        const Differs<T>* difference = differenceHere();
        if (difference) return difference->made ? nullptr : difference->reason;
        return windowsNotMade;
    }
    // The value of this run's system, without a word: for choosing the cases before the tests
    // run. A test takes expectedHere, which says why.
    const T& here() const {
        const Differs<T>* difference = differenceHere();
        return difference ? difference->value : windows;
    }
};

// A case that only Linux can make: Windows, and Wine with it, cannot, for reason, and Linux gives
// value. Linux's report names the same reason.
template <typename T>
PerSystem<T> onlyOnLinux(const char* reason, T value) {
    return PerSystem<T>(notMade(reason), {}, Differs<T>(reason, std::move(value)));
}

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

// The value a test expects on this run, with the reason where it is not Windows' value; or why
// this run's system cannot make the case, which the test then skips. While it lives, every
// failure of the test names the reason.
template <typename T>
class Expected {
  public:
    explicit Expected(const PerSystem<T>& expectations)
        : value(expectations.here()),
          notMade(expectations.notMadeHere()),
          difference(expectations.differenceHere()) {
        if (!difference || notMade) return;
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
    // Why this run's system cannot make the case, for the test's GTEST_SKIP; none where it can.
    const char* const notMade;

  private:
    const Differs<T>* difference;
    std::optional<testing::ScopedTrace> trace;
};

// The value that expectations give for the system the test runs on. The answer refers to
// expectations, which must outlive it: a table's row, or a named constant, never a temporary.
template <typename T>
Expected<T> expectedHere(const PerSystem<T>& expectations) {
    return Expected<T>(expectations);
}
template <typename T>
Expected<T> expectedHere(const PerSystem<T>&& expectations) = delete;

}  // namespace testsupport
