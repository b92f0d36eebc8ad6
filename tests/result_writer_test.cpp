// The result writer in this process: header and data lines, column by column,
// for values chosen to give the two data lines of the list-directed output.
#include "platform/fp_mode.h"
#include "platform/worker_pool.h"
#include "recordio/list/statement_blocks.h"
#include "recordio/units/record_length.h"
#include "recordio/units/record_output.h"
#include "recordio/units/unit_table.h"
#include "support/list_statement.h"
#include "support/process.h"
#include "transform/run/result_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using transform::complex_point;

std::string written(std::int32_t direction, transform::spacing s, const std::vector<complex_point>& points,
                    platform::worker_pool* pool = nullptr) {
    platform::set_run_fp_mode();
    test_support::temp_dir dir;
    const auto path = (dir / "r.csv").string();
    recordio::unit& u = recordio::open_unit(16, path);
    transform::write_results(u, static_cast<std::int32_t>(points.size()), direction, s, points.data(), pool);
    recordio::close_unit(16);
    return test_support::read_file(path);
}

// The same file written the plain way: the header, then one general
// list-directed statement per point, through the unit's own buffer.
std::string written_one_statement_at_a_time(std::int32_t direction, transform::spacing s,
                                            const std::vector<complex_point>& points) {
    platform::set_run_fp_mode();
    test_support::temp_dir dir;
    const auto path = (dir / "r.csv").string();
    recordio::unit& u = recordio::open_unit(16, path);
    recordio::write_text_record(u, direction == -1 ? "Freq,Amp,Phase,FOURIER,TRANSFORM"
                                                   : "Time,Real,Imag,INVERSE,TRANSFORM");
    for (std::size_t k = 0; k < points.size(); ++k) {
        const transform::point_values v =
            transform::result_values(static_cast<std::int32_t>(k), direction, s, points[k]);
        const recordio::output_item items[] = {recordio::output_item::of(v.axis), recordio::output_item::of(","),
                                               recordio::output_item::of(v.first), recordio::output_item::of(","),
                                               recordio::output_item::of(v.second)};
        test_support::list_write(u, items);
    }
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

// Points of every kind: random bit patterns (NaNs, infinities, subnormals
// among them), zeros, and values of ordinary magnitudes.
std::vector<complex_point> varied_points(std::size_t n) {
    std::mt19937_64 rng(15);
    std::vector<complex_point> points(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t r = rng();
        switch (k % 4) {
        case 0: points[k] = {std::bit_cast<double>(rng()), std::bit_cast<double>(rng())}; break;
        case 1: points[k] = {0.0, k % 8 == 1 ? -0.0 : 0.0}; break;
        default:
            points[k] = {static_cast<double>(static_cast<std::int64_t>(r)) * 0x1p-50,
                         static_cast<double>(static_cast<std::int32_t>(r >> 32)) * 0x1p-20};
        }
    }
    return points;
}

void set_line_limit(const char* limit) {
    if (limit != nullptr) {
        ::setenv("FORT_FMT_RECL", limit, 1);
    } else {
        ::unsetenv("FORT_FMT_RECL");
    }
    recordio::read_record_length_setting();
}

// Written in blocks, alone or by the threads of a pool, the file holds the
// bytes of the general statement written once per point: for runs of one
// block, a block and one line, many blocks with a short last one, both
// headers and the line limits that make a line one record or several.
TEST(ResultWriter, LinesWrittenInBlocksAreTheStatementsWrittenOneAtATime) {
    std::vector<std::unique_ptr<platform::worker_pool>> pools;
    pools.push_back(nullptr); // the calling thread alone
    for (const unsigned threads : {2U, 3U, 8U}) {
        platform::worker_pool::options o;
        o.threads = threads;
        pools.push_back(std::make_unique<platform::worker_pool>(o));
    }
    const transform::spacing s{0x1p-13F, 0x1p-3F};
    struct row {
        std::size_t lines;
        std::vector<const char*> limits; // nullptr: FORT_FMT_RECL unset
    };
    constexpr auto task = static_cast<std::size_t>(recordio::statements_per_task);
    const std::size_t alone = recordio::block_bytes_alone / 69; // lines of a block without a pool
    const row rows[] = {
        {1, {nullptr, "66", "1"}},
        {task - 1, {nullptr, "67", "40"}},
        {task, {nullptr, "68", "24"}},
        {task + 1, {nullptr, "66"}},
        {alone, {nullptr}},
        {alone + 1, {nullptr}},
        {4 * task + 1, {nullptr, "40"}},
        {300'001, {nullptr, "40"}},
    };
    for (const row& r : rows) {
        const std::vector<complex_point> points = varied_points(r.lines);
        for (const char* limit : r.limits) {
            set_line_limit(limit);
            for (const std::int32_t direction : {-1, 1}) {
                const std::string plain = written_one_statement_at_a_time(direction, s, points);
                for (const auto& pool : pools) {
                    const bool same = written(direction, s, points, pool.get()) == plain;
                    EXPECT_TRUE(same) << r.lines << " lines, FORT_FMT_RECL " << (limit ? limit : "unset")
                                      << ", direction " << direction << ", " << (pool ? pool->size() : 1U)
                                      << " threads";
                }
            }
        }
    }
    set_line_limit(nullptr);
}

} // namespace
