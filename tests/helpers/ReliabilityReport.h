#pragma once
// The figures of the reliability tests: one line per test, "RELIABILITY <what>: <figures>", on
// the standard output (scripts/reliability collects them for docs/reliability.md) and as the test's
// property "reliability" in the XML report.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

namespace testsupport {

inline void reportReliability(const std::string& line) {
    std::cout << "RELIABILITY " << line << std::endl;
    ::testing::Test::RecordProperty("reliability", line);
}

// How many failures the running test has recorded so far: taken before and after one case of a
// table, it tells whether that case passed.
inline int failuresSoFar() {
    const ::testing::TestResult* result =
        ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failures = 0;
    for (int i = 0; i < result->total_part_count(); ++i) {
        if (result->GetTestPartResult(i).failed()) ++failures;
    }
    return failures;
}

// Counts the cases of a table that passed: begin() and end() around each case; a case passed
// when it recorded no failure in between.
class CaseCounter {
  public:
    void begin() {
        ++total;
        before = failuresSoFar();
    }
    void end() {
        if (failuresSoFar() == before) ++passed;
    }
    int passedCount() const { return passed; }
    int totalCount() const { return total; }
    std::string figures() const {
        return std::to_string(passed) + " of " + std::to_string(total) + " cases passed";
    }

  private:
    int total = 0;
    int passed = 0;
    int before = 0;
};

}  // namespace testsupport
