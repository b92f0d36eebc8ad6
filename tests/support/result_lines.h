// What a result file cut short may hold, and comparing files of megabytes:
// the checks of every test that ends a run in the middle of its result.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

namespace test_support {

// The longest prefix of `file` that ends on a line end within `limit` bytes
// (empty when no line end is that early).
inline std::string lines_within(const std::string& file, std::size_t limit) {
    if (limit >= file.size()) return file;
    const auto lf = limit == 0 ? std::string::npos : file.rfind('\n', limit - 1);
    return lf == std::string::npos ? std::string() : file.substr(0, lf + 1);
}

// True when `part` is `whole` cut after one of its CR LF line ends (or empty).
inline bool whole_lines_of(const std::string& part, const std::string& whole) {
    if (part.size() > whole.size() || whole.compare(0, part.size(), part) != 0) return false;
    return part.empty() || (part.size() >= 2 && part.compare(part.size() - 2, 2, "\r\n") == 0);
}

// Equal bytes; on a difference, the sizes and the first offset that differs
// rather than two files of megabytes.
inline testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected) {
    if (actual == expected) return testing::AssertionSuccess();
    const auto at =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end()).first - actual.begin();
    return testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected, first difference at offset " << at;
}

} // namespace test_support
