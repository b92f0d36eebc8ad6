// The result line: the records of its statement, laid out once, are those of
// the general list-directed rules for every value at every line limit.
#include "recordio/units/record_length.h"
#include "support/list_statement.h"
#include "transform/run/result_line.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using recordio::output_item;
using test_support::list_records;

output_item text(std::string_view t) { return output_item::of(t); }

// Values of every text form: zeros, NaNs, infinities, subnormals, both ends
// of the fixed form, widened singles, and random bit patterns.
struct line_values {
    float axis;
    double first, second;
};

std::vector<line_values> values_of_every_form() {
    const float singles[] = {0.0F,
                             -0.0F,
                             0x1p-149F,
                             0x1.99998ep-4F,
                             0x1.99999ap-4F,
                             9999999.0F,
                             1e7F,
                             0x1.fffffep127F,
                             std::bit_cast<float>(0x7FC00001u),
                             std::bit_cast<float>(0xFF800000u),
                             0.75F};
    const double doubles[] = {0.0,
                              -0.0,
                              0x1p-1074,
                              0x1.9999999999976p-4,
                              9.999999999999996,
                              999999999999999.9,
                              1e15,
                              -0x1.3333333333333p-2,
                              std::bit_cast<double>(0xFFF8000000000000ull),
                              std::bit_cast<double>(0x7FF0000000000000ull),
                              static_cast<double>(0.1F)};
    std::vector<line_values> v;
    for (float a : singles)
        for (double b : doubles) v.push_back({a, b, doubles[(v.size() * 7) % std::size(doubles)]});
    std::mt19937_64 rng(67);
    for (int i = 0; i < 3000; ++i) {
        const auto bits = rng();
        // Random bit patterns, widened singles and values near 1 by turns.
        const float a = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        const double b = i % 2 == 0 ? std::bit_cast<double>(rng())
                                    : static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bits >> 32)));
        const double c = std::ldexp(static_cast<double>(bits >> 11), -53 + static_cast<int>(bits % 9) - 4);
        v.push_back({a, b, (bits & 1) != 0 ? -c : c});
    }
    return v;
}

// The layout of a result line, made once at a limit, writes for every value
// exactly the records that the general statement makes of the five items,
// CR LF after each, and every line takes the same bytes: at every limit
// from one item a record to one record of 67 characters and beyond.
TEST(ResultLine, RecordsAreTheGeneralStatementsAtEveryLimit) {
    const std::vector<line_values> values = values_of_every_form();
    for (std::int32_t limit = 1; limit <= 90; ++limit) {
        SCOPED_TRACE(limit);
        const recordio::fixed_records line = transform::result_line_records(limit);
        ASSERT_TRUE((line.takes<float, double, double>()));
        for (const line_values& v : values) {
            const output_item items[] = {output_item::of(v.axis), text(","), output_item::of(v.first), text(","),
                                         output_item::of(v.second)};
            std::string expected;
            for (const std::string& rec : list_records(items, limit)) expected += rec + "\r\n";
            std::string out(line.bytes() + 8, '#');
            line.write(out.data(), v.axis, v.first, v.second);
            ASSERT_EQ(out, expected + "########") << "nothing is written past the line";
        }
    }
}

// Without a limit of its own the layout takes the run's: FORT_FMT_RECL.
TEST(ResultLine, TakesTheLineLimitOfTheRun) {
    for (const char* limit : {"", "66", "40"}) {
        ::setenv("FORT_FMT_RECL", limit, 1);
        recordio::read_record_length_setting();
        EXPECT_EQ(transform::result_line_records().bytes(),
                  transform::result_line_records(recordio::list_line_limit()).bytes());
    }
    ::unsetenv("FORT_FMT_RECL");
    recordio::read_record_length_setting();
    EXPECT_EQ(transform::result_line_records().bytes(), 69U);
    EXPECT_EQ(transform::result_line_records(66).bytes(), 71U);
}

} // namespace
