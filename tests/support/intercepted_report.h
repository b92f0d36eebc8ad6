// Severe reports turned into exceptions, so that a test can see which error
// a statement raised and go on.
#pragma once

#include "recordio/report/error_report.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace test_support {

// A severe report that a test (or a fuzz target) intercepted: its number and
// its message line.
struct intercepted_report {
    std::int32_t number;
    std::string line;
};

[[noreturn]] inline void throw_intercepted_report(std::int32_t number, std::string_view line) {
    throw intercepted_report{number, std::string(line)};
}

// Installs the interceptor for the life of the object.
struct intercept_reports {
    intercept_reports() { recordio::set_severe_interceptor(&throw_intercepted_report); }
    ~intercept_reports() { recordio::set_severe_interceptor(nullptr); }
    intercept_reports(const intercept_reports&) = delete;
    intercept_reports& operator=(const intercept_reports&) = delete;
};

// The number of the failure `f()` raises, or 0 when it returns.
template <class F>
std::int32_t failure_of(F&& f, std::string* line = nullptr) {
    try {
        f();
    } catch (const intercepted_report& e) {
        if (line != nullptr) *line = e.line;
        return e.number;
    }
    return 0;
}

} // namespace test_support
