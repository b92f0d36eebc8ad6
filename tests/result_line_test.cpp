// The result line writer: straight into the unit's output where one record
// holds the line, the general list-directed rules otherwise, with the same
// records either way.
#include "recordio/list/list_write.h"
#include "recordio/units/record_length.h"
#include "recordio/units/unit_table.h"
#include "support/process.h"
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

using recordio::list_records;
using recordio::output_item;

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

// The result line written straight into the unit's output holds exactly the
// records of the general statement, at every line limit: one record of 67
// characters from 67 on, the general layout below that.
TEST(ResultLine, WriterMakesTheRecordsOfTheGeneralStatement) {
    const std::vector<line_values> values = values_of_every_form();
    test_support::temp_dir dir;
    const std::string path = (dir / "result.csv").string();
    for (const char* limit : {"", "80", "68", "67", "66", "42", "41", "40", "24"}) {
        if (*limit != '\0') {
            ::setenv("FORT_FMT_RECL", limit, 1);
        } else {
            ::unsetenv("FORT_FMT_RECL");
        }
        recordio::read_record_length_setting();
        std::string expected;
        recordio::unit& u = recordio::open_unit(16, path);
        for (const line_values& v : values) {
            transform::write_result_line(u, v.axis, v.first, v.second);
            const output_item items[] = {output_item::of(v.axis), text(","), output_item::of(v.first), text(","),
                                         output_item::of(v.second)};
            for (const std::string& rec : list_records(items, recordio::list_line_limit())) expected += rec + "\r\n";
        }
        recordio::close_unit(16);
        const std::string got = test_support::read_file(path);
        ASSERT_EQ(got.size(), expected.size()) << "FORT_FMT_RECL=" << limit;
        EXPECT_TRUE(got == expected) << "FORT_FMT_RECL=" << limit;
    }
    ::unsetenv("FORT_FMT_RECL");
    recordio::read_record_length_setting();
}

// The records of a result line built in memory are those of the general
// statement with CR LF, and take the same bytes for every value at a limit.
TEST(ResultLine, RecordsInMemoryAreTheStatementsAtEveryLimit) {
    const std::vector<line_values> values = values_of_every_form();
    for (std::int32_t limit = 1; limit <= 90; ++limit) {
        SCOPED_TRACE(limit);
        const std::size_t bytes = transform::result_line_bytes(limit);
        for (const line_values& v : values) {
            const output_item items[] = {output_item::of(v.axis), text(","), output_item::of(v.first), text(","),
                                         output_item::of(v.second)};
            ASSERT_LE(recordio::list_records_text_bound(items), transform::result_line_records_bound);
            std::string expected;
            for (const std::string& rec : list_records(items, limit)) expected += rec + "\r\n";
            char out[transform::result_line_records_bound];
            const std::size_t n = transform::result_line_records(v.axis, v.first, v.second, limit, out);
            ASSERT_EQ(std::string_view(out, n), expected);
            ASSERT_EQ(n, bytes);
        }
    }
}

} // namespace
