// The result writer in this process: header and data lines, column by column,
// for values chosen to give the two data lines of the list-directed output.
#include "platform/fp_mode.h"
#include "recordio/units/unit_table.h"
#include "support/process.h"
#include "transform/run/result_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using transform::complex_point;

std::string written(std::int32_t direction, transform::spacing s, const std::vector<complex_point>& points) {
    platform::set_run_fp_mode();
    test_support::temp_dir dir;
    const auto path = (dir / "r.csv").string();
    recordio::unit& u = recordio::open_unit(16, path);
    transform::write_results(u, static_cast<std::int32_t>(points.size()), direction, s, points.data());
    recordio::close_unit(16);
    return test_support::read_file(path);
}

std::vector<std::string> lines_of(const std::string& file) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < file.size()) {
        const std::size_t end = file.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "every line ends with CR LF";
        if (end == std::string::npos) break;
        lines.push_back(file.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

TEST(ResultWriter, ForwardLineHoldsSingleValuesInDoubleFields) {
    // k = 1 with T = 100 gives the axis value 0.01; the point (1, -1) has phase
    // -pi/4, and with d just below 1 its amplitude is the single 1.4142134...
    const transform::spacing s{0x1.fffffep-1F, 100.0F};
    const auto lines = lines_of(written(-1, s, {{0, 0}, {1, -1}}));
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[0], "Freq,Amp,Phase,FOURIER,TRANSFORM");
    const std::string& line = lines[2];
    ASSERT_EQ(line.size(), 67U);
    EXPECT_EQ(line.substr(0, 15), "  9.9999998E-03");
    EXPECT_EQ(line.substr(15, 2), " ,");
    EXPECT_EQ(line.substr(17, 24), "   1.41421341896057     ");
    EXPECT_EQ(line.substr(41, 2), " ,");
    EXPECT_EQ(line.substr(43, 24), " -0.785398185253143     ");
}

TEST(ResultWriter, InverseLineHoldsFullDoubles) {
    // Every direction but -1 hands the parts on unrounded: -0.3 keeps its
    // double digits. k = 3 with T = 4 gives the axis value 0.75.
    const transform::spacing s{1.0F, 4.0F};
    for (const std::int32_t direction : {1, 0, 2}) {
        const auto lines = lines_of(written(direction, s, {{0, 0}, {0, 0}, {0, 0}, {1.25, -0.3}}));
        ASSERT_EQ(lines.size(), 5U);
        EXPECT_EQ(lines[0], "Time,Real,Imag,INVERSE,TRANSFORM");
        EXPECT_EQ(lines[4], "  0.7500000     ,   1.25000000000000      , -0.300000000000000     ");
    }
}

} // namespace
