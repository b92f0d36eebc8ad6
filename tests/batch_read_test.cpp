// The sample lines read a window at a time on a pool, against the reading
// line by line: the same stored bits, x_first and x_last, the same report
// (or none), and the unit left at the same record, for files whose lines
// leave the short route anywhere, with windows small enough that their
// edges fall on every kind of line, from a disk file and from a pipe that
// delivers the bytes in odd pieces.
#include "platform/fp_mode.h"
#include "platform/worker_pool.h"
#include "recordio/list/list_read.h"
#include "recordio/units/record_input.h"
#include "recordio/units/unit_table.h"
#include "support/intercepted_report.h"
#include "support/process.h"
#include "support/sample_file.h"
#include "transform/run/sample_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using transform::complex_point;

constexpr int sample_unit = 15;

struct reading {
    std::vector<std::uint64_t> bits; // re and im of every point
    std::uint32_t x_first = 0;
    std::uint32_t x_last = 0;
    std::int32_t report = 0; // the severe report's number, 0 for none
    std::string report_line;
    std::optional<std::string> next_record; // the record after the samples
};

bool operator==(const reading& a, const reading& b) {
    return a.bits == b.bits && a.x_first == b.x_first && a.x_last == b.x_last && a.report == b.report &&
           a.report_line == b.report_line && a.next_record == b.next_record;
}

std::ostream& operator<<(std::ostream& os, const reading& r) {
    os << "report " << r.report << " '" << r.report_line << "', x " << r.x_first << ".." << r.x_last << ", next "
       << (r.next_record ? "'" + *r.next_record + "'" : std::string("none"));
    return os;
}

enum class source { disk, pipe };

// Writes `text` into the FIFO in pieces of 1 to 300 bytes, from a thread of
// its own (its open waits for the reader's).
std::thread feed(std::string path, std::string text, unsigned seed) {
    return std::thread([path = std::move(path), text = std::move(text), seed] {
        const int fd = ::open(path.c_str(), O_WRONLY);
        if (fd < 0) return;
        std::mt19937 random(seed);
        std::uniform_int_distribution<std::size_t> piece(1, 300);
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t n = std::min(piece(random), text.size() - at);
            const ssize_t w = ::write(fd, text.data() + at, n);
            if (w <= 0) break; // the reader has gone
            at += static_cast<std::size_t>(w);
        }
        ::close(fd);
    });
}

reading read_with(const std::string& text, std::int32_t point_count, std::int32_t direction,
                  platform::worker_pool* pool, source from, const recordio::batch_read_options& options = {}) {
    platform::set_run_fp_mode();
    test_support::temp_dir dir;
    const std::string path = (dir / "s.csv").string();
    std::thread writer;
    if (from == source::disk) {
        test_support::write_file(path, text);
    } else {
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        writer = feed(path, text, static_cast<unsigned>(text.size()));
    }
    reading r;
    std::vector<complex_point> points(static_cast<std::size_t>(point_count), complex_point{-99.0, -99.0});
    {
        const test_support::intercept_reports intercept;
        recordio::unit& u = recordio::open_unit(sample_unit, path);
        r.report = test_support::failure_of(
            [&] {
                const transform::sample_range range =
                    transform::read_samples(u, point_count, direction, points.data(), pool, options);
                r.x_first = std::bit_cast<std::uint32_t>(range.x_first);
                r.x_last = std::bit_cast<std::uint32_t>(range.x_last);
                std::string_view next;
                if (recordio::try_read_record(u, recordio::read_mode::list_directed, next) == recordio::read_status::ok)
                    r.next_record = std::string(next);
            },
            &r.report_line);
        recordio::close_unit(sample_unit);
    }
    // The folder's name differs from run to run.
    if (const std::size_t at = r.report_line.find(path); at != std::string::npos)
        r.report_line.replace(at, path.size(), "s.csv");
    if (writer.joinable()) writer.join();
    // A severe report ends the run: what the buffer holds then is nobody's
    // (the pool may have stored lines beyond the one that failed).
    if (r.report != 0) return r;
    for (const complex_point& p : points) {
        r.bits.push_back(std::bit_cast<std::uint64_t>(p.re));
        r.bits.push_back(std::bit_cast<std::uint64_t>(p.im));
    }
    return r;
}

struct file_case {
    const char* name;
    std::string text;
    std::int32_t point_count;
    std::int32_t direction;
};

std::vector<file_case> file_cases() {
    // Larger than the first ordinary read (64 KiB), so that windows are
    // read ahead.
    constexpr std::size_t n = 12000;
    const auto lines = static_cast<std::int32_t>(n);
    std::vector<file_case> cases;
    cases.push_back({"plain lines", test_support::sample_file(n), lines, -1});
    cases.push_back({"fewer samples than lines", test_support::sample_file(n), lines - 77, -1});
    cases.push_back({"polar lines", test_support::sample_file(n, {.polar = true}), lines, 1});
    std::string unended = test_support::sample_file(n);
    unended.pop_back();
    cases.push_back({"the last line without LF", unended, lines, -1});
    cases.push_back(
        {"CR LF and CR CR LF",
         test_support::sample_file(n, {.insertions = {{90, "1,2\r\n"}, {4500, "3,4\r\r\n"}, {11999, "5,6\r\n"}}}),
         lines + 3, -1});
    // A line of one value takes the next line's first value and drops the
    // rest of that line: every later line is one record later.
    cases.push_back({"one value per line",
                     test_support::sample_file(n, {.insertions = {{300, "7\n8\n"}, {6000, "9\n"}, {6030, "10\n11\n"}}}),
                     lines, -1});
    cases.push_back(
        {"polar lines that borrow",
         test_support::sample_file(n, {.polar = true, .insertions = {{150, "1,2\n3,4\n"}, {9000, "1\n2\n3\n"}}}), lines,
         1});
    cases.push_back(
        {"repeat counts, null values, a trailing comma",
         test_support::sample_file(
             n, {.insertions = {{600, "2*0.5\n"}, {630, ",,\n"}, {3900, "1,2,\n"}, {3930, ",7\n"}, {7500, "3*\n"}}}),
         lines, -1});
    cases.push_back(
        {"blank lines, tabs, a slash",
         test_support::sample_file(
             n,
             {.insertions = {{0, "\n"}, {1500, "\t1\t2\n"}, {1530, "   \n\n"}, {6600, "4/\n"}, {6630, "5 6 / 7\n"}}}),
         lines, -1});
    cases.push_back({"a line longer than a window",
                     test_support::sample_file(n, {.insertions = {{2700, "1," + std::string(5000, ' ') + "2\n"}}}),
                     lines, -1});
    cases.push_back({"lines that leave the short route everywhere",
                     [] {
                         std::vector<test_support::sample_insertion> in;
                         for (std::size_t i = 0; i < n; i += 3) in.push_back({i, "1.5e0 , 2\n"});
                         return test_support::sample_file(n, {.insertions = in});
                     }(),
                     lines, -1});
    cases.push_back({"a syntax error deep in the file",
                     test_support::sample_file(n, {.insertions = {{10350, "1,2x\n"}}}), lines, -1});
    cases.push_back({"a syntax error after the last sample",
                     test_support::sample_file(n, {.insertions = {{n, "1,2x\n"}}}), lines, -1});
    cases.push_back({"a Ctrl-Z record", test_support::sample_file(n, {.insertions = {{9990, "\x1a\n"}}}), lines, -1});
    cases.push_back({"the end of the file before point_count lines", test_support::sample_file(n), lines + 1, -1});
    cases.push_back({"only the header", "x,value\n", 2, -1});
    return cases;
}

// Pools of several sizes, and windows from a few bytes (smaller than a
// line, so a record is often read the ordinary way) to the default.
class ThreadedRead : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A reader that stops early leaves the FIFO's writer to a refused
        // write, not to SIGPIPE.
        std::signal(SIGPIPE, SIG_IGN);
        for (const unsigned threads : {2U, 3U, 8U}) {
            platform::worker_pool::options o;
            o.threads = threads;
            pools_.push_back(std::make_unique<platform::worker_pool>(o));
        }
    }
    static void TearDownTestSuite() { pools_.clear(); }

    static std::vector<std::unique_ptr<platform::worker_pool>> pools_;
};
std::vector<std::unique_ptr<platform::worker_pool>> ThreadedRead::pools_;

const std::size_t window_sizes[] = {8, 61, 256, 4093, 16384, 0};

TEST_F(ThreadedRead, SameValuesReportsAndPositionAsLineByLine) {
    for (const file_case& c : file_cases()) {
        SCOPED_TRACE(c.name);
        const reading reference = read_with(c.text, c.point_count, c.direction, nullptr, source::disk);
        for (const std::size_t window : window_sizes) {
            for (const auto& pool : pools_) {
                SCOPED_TRACE("window " + std::to_string(window) + ", " + std::to_string(pool->size()) + " threads");
                EXPECT_EQ(
                    read_with(c.text, c.point_count, c.direction, pool.get(), source::disk, {.window_bytes = window}),
                    reference);
            }
        }
    }
}

TEST_F(ThreadedRead, APipeInOddPiecesReadsAsADiskFile) {
    for (const file_case& c : file_cases()) {
        SCOPED_TRACE(c.name);
        const reading reference = read_with(c.text, c.point_count, c.direction, nullptr, source::disk);
        for (const std::size_t window : {std::size_t{61}, std::size_t{0}}) {
            SCOPED_TRACE("window " + std::to_string(window));
            EXPECT_EQ(
                read_with(c.text, c.point_count, c.direction, pools_[1].get(), source::pipe, {.window_bytes = window}),
                reference);
        }
    }
}

// The reference itself: the line-by-line reading agrees with the general
// rules alone on the same files, so that the comparison above means what
// it says for the lines that leave the short route.
TEST_F(ThreadedRead, LineByLineAgreesWithTheGeneralRules) {
    for (const file_case& c : file_cases()) {
        SCOPED_TRACE(c.name);
        const reading reference = read_with(c.text, c.point_count, c.direction, nullptr, source::disk);
        const reading general =
            read_with(c.text, c.point_count, c.direction, nullptr, source::disk, {.statement = {.short_route = false}});
        EXPECT_EQ(general, reference);
        // Some cases must end in a report, or the error paths go untested.
        const std::string name = c.name;
        if (name.find("syntax error deep") != std::string::npos) {
            EXPECT_NE(reference.report, 0);
        }
        if (name.find("end of the file") != std::string::npos) {
            EXPECT_EQ(reference.report, 24);
        }
    }
}

} // namespace
