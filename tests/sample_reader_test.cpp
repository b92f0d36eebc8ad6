// The sample reader on real files, in this process: what is stored for each
// line, and which earlier values null values and short lines carry over.
#include "platform/fp_mode.h"
#include "recordio/units/unit_table.h"
#include "support/process.h"
#include "transform/run/sample_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using transform::complex_point;

struct read_result {
    std::vector<complex_point> points;
    transform::sample_range range;
};

read_result read_file_samples(const std::string& text, std::int32_t point_count, std::int32_t direction) {
    platform::set_run_fp_mode();
    test_support::temp_dir dir;
    const auto path = (dir / "s.csv").string();
    test_support::write_file(path, text);
    read_result r;
    r.points.assign(static_cast<std::size_t>(point_count), complex_point{-99.0, -99.0});
    recordio::unit& u = recordio::open_unit(15, path);
    r.range = transform::read_samples(u, point_count, direction, r.points.data());
    recordio::close_unit(15);
    return r;
}

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

TEST(SampleReader, StoresTheSinglePrecisionRoundingUnderTheRunMode) {
    const auto r = read_file_samples("x,v\n0,0.1\n1,1e-40\n2,-1e-40\n3,1e39\n4,-1e39\n", 5, -1);
    const std::uint64_t expected[] = {
        0x3FB99999A0000000, // 0.1 as a single, widened: 0.10000000149011612
        0x0000000000000000, // below the smallest normal single: +0
        0x8000000000000000, // and of negative sign: -0
        0x7FF0000000000000, // beyond the single range: +infinity
        0xFFF0000000000000, // -infinity
    };
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(bits(r.points[i].re), expected[i]) << "point " << i;
        EXPECT_EQ(bits(r.points[i].im), 0U) << "point " << i << ": imaginary part is +0";
    }
    EXPECT_EQ(r.range.x_first, 0.0F);
    EXPECT_EQ(r.range.x_last, 4.0F);
}

TEST(SampleReader, NullValuesRepeatThePreviousLineAndStartFromZero) {
    // Line 1 has no earlier values: both items take +0. Line 3's value and
    // line 4's x repeat the line before.
    const auto r = read_file_samples("x,v\n,,\n1,2\n2,,\n,5\n", 4, -1);
    EXPECT_EQ(bits(r.points[0].re), 0U);
    EXPECT_EQ(r.points[1].re, 2.0);
    EXPECT_EQ(r.points[2].re, 2.0);
    EXPECT_EQ(r.points[3].re, 5.0);
    EXPECT_EQ(bits(r.range.x_first), 0U);
    EXPECT_EQ(r.range.x_last, 2.0F);

    // A null x on the second line repeats the x of the first.
    const auto second = read_file_samples("x,v\n3,1\n,2\n", 2, -1);
    EXPECT_EQ(second.range.x_first, 3.0F);
    EXPECT_EQ(second.range.x_last, 3.0F);
    EXPECT_EQ(second.points[1].re, 2.0);
}

TEST(SampleReader, PolarLinesAndAShortLineThatBorrowsFromTheNext) {
    // Line 2 lacks its phase: it takes 3 from line 3 and drops the rest of it;
    // the third sample then comes from line 4.
    const auto r = read_file_samples("f,a,p\n0,1,0.1\n1,2\n3,4\n5,6,7\n", 3, 1);
    EXPECT_EQ(r.points[0].re, 1.0);
    EXPECT_EQ(bits(r.points[0].im), 0x3FB99999A0000000U);
    EXPECT_EQ(r.points[1].re, 2.0);
    EXPECT_EQ(r.points[1].im, 3.0);
    EXPECT_EQ(r.points[2].re, 6.0);
    EXPECT_EQ(r.points[2].im, 7.0);
    EXPECT_EQ(r.range.x_first, 0.0F);
    EXPECT_EQ(r.range.x_last, 5.0F);
}

} // namespace
