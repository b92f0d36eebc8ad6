// End-to-end runs of the built program: exact bytes of the result file, the
// standard error stream and the exit status.
#include "recordio/report/message_table.h"
#include "support/expected_file.h"
#include "support/process.h"
#include "support/run_dir.h"
#include "transform/run/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using test_support::run_dir;
using test_support::severe_line;

// The expected result files of these runs (support/expected_file.h).
const std::filesystem::path run_data = std::filesystem::path(TEST_DATA_DIR) / "run";

// An expected result file's bytes; empty when it is missing (the test that
// writes it then fails, or makes it with UPDATE_EXPECTED=1).
std::string expected_result(const char* name) {
    const std::filesystem::path file = run_data / name;
    return std::filesystem::is_regular_file(file) ? test_support::read_file(file) : std::string();
}

// Samples x = 0, 0.5, 1, 1.5 with values 1, 2, 3, 4.
const std::string samples4 = "t,signal\n0,1\n0.5,2\n1,3\n1.5,4\n";

// Forward, fft_length 4: d = 0.5, T = 2. The amplitudes of k = 1 and 3 differ
// in their last digits because of the single-precision twiddle factor
// (1.41421341896057 and 1.41421365737915).
const char* const forward4_file = "forward-4.csv";
const std::string forward4 = expected_result(forward4_file);

void expect_success(const test_support::run_result& r) {
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
}

struct golden_case {
    const char* name;
    std::string settings;
    const std::string* samples; // the file s.csv
    const char* expected;       // the file r.csv, in run_data
};

TEST(Run, WorkedExamplesGiveTheirResultFilesExactly) {
    // The forward result of fft_length 4, as the first case writes it.
    std::string written4;
    const std::vector<golden_case> cases = {
        {"forward, fft_length 4", "'s.csv', 4, 4, -1, 'r.csv'\n", &samples4, forward4_file},
        // Four points (+0, +0) padded, T = 4.
        {"forward, fft_length 8", "'s.csv', 4, 8, -1, 'r.csv'\n", &samples4, "forward-8.csv"},
        // The forward result of fft_length 4 read back with direction 1 (d =
        // 0.5, T = 2, u = 2): the samples 1, 2, 3, 4 at the times 0, 0.5, 1,
        // 1.5, with imaginary parts below 2e-07 left by the rounding.
        {"round trip through the inverse", "'s.csv', 4, 4, 1, 'r.csv'\n", &written4, "round-trip-4.csv"},
        // The values divided by u = 2, then a transform whose twiddle factors
        // are all (1, 0), written with the inverse header.
        {"direction 0", "'s.csv', 4, 4, 0, 'r.csv'\n", &samples4, "direction-0.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run_dir d;
        d.put("setting.ini", c.settings);
        d.put("s.csv", *c.samples);
        const auto r = d.run();
        expect_success(r);
        const std::string result = d.get("r.csv");
        test_support::expect_file_bytes(run_data / c.expected, result);
        if (c.expected == forward4_file) written4 = result;
    }
}

TEST(Run, SettingsSpellingsGiveTheSameRun) {
    const std::vector<std::string> spellings = {
        "'s.csv'\n4\n4\n-1\n'r.csv'\n",                        // five lines
        "'s.csv', 4, 4, -1, 'r.csv'\n",                        // one line, commas
        "s.csv 4 4 -1 r.csv\n",                                // one line, blanks, undelimited
        "s.csv 4 4 -1 r.csv notes\nmore: text, 'never read\n", // text after the fifth value
        "'s.csv',4,4,\n-1,'r.csv'",                            // split, no final line end
    };
    for (const auto& s : spellings) {
        SCOPED_TRACE(s);
        run_dir d;
        d.put("setting.ini", s);
        d.put("s.csv", samples4);
        expect_success(d.run());
        EXPECT_EQ(d.get("r.csv"), forward4);
    }
}

TEST(Run, SampleFileShapesGiveTheSameSamples) {
    const std::vector<std::string> files = {
        "t signal\n0 1\n0.5 2\n1 3\n1.5 4\n",                       // blank separated
        "t,signal\r\n0,1\r\n0.5,2\r\n1,3\r\n1.5,4",                 // CR LF, no final line end
        "\n0, 1, 7\n0.5, 2, 7\n1, 3, 7\n1.5, 4, 7\nnot a number\n", // empty header, extra values and lines
        std::string(100000, 'h') + "\n0,1\n0.5,2\n1,3\n1.5,4\n",    // very long header line
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.substr(0, 40));
        run_dir d;
        d.put("setting.ini", "'s.csv', 4, 4, -1, 'r.csv'\n");
        d.put("s.csv", f);
        expect_success(d.run());
        EXPECT_EQ(d.get("r.csv"), forward4);
    }
}

TEST(Run, ResultFileIsCutToTheNewLinesAndMayReplaceTheSampleFile) {
    std::string other;
    for (int i = 0; i < 200; ++i) other += "an older and much longer result file line\r\n";
    std::string second_line_changed = forward4;
    second_line_changed[forward4.find('\n') + 5] ^= 1;
    // Old contents that share none, some or all of the new records (the
    // file is cut after those it already holds), longer and shorter.
    const std::string old_results[] = {
        other,
        forward4 + other,
        second_line_changed + other,
        forward4.substr(0, forward4.size() - 3),
        forward4.substr(0, 20),
    };
    for (const std::string& old : old_results) {
        run_dir d;
        d.put("setting.ini", "'s.csv', 4, 4, -1, 'r.csv'\n");
        d.put("s.csv", samples4);
        d.put("r.csv", old);
        expect_success(d.run({"r.csv"}));
        EXPECT_EQ(d.get("r.csv"), forward4) << old.substr(0, 60);
    }
    {
        run_dir d;
        d.put("setting.ini", "'s.csv', 4, 4, -1, 's.csv'\n");
        d.put("s.csv", samples4);
        expect_success(d.run({"s.csv"}));
        EXPECT_EQ(d.get("s.csv"), forward4);
    }
}

TEST(Run, OutputNamedConGoesToStandardOutput) {
    run_dir d;
    d.put("setting.ini", "'s.csv', 4, 4, -1, 'CON'\n");
    d.put("s.csv", samples4);
    const auto r = d.run();
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, forward4);
    EXPECT_FALSE(d.exists("CON"));
}

// --- Failures of the numbered reports ---

TEST(Run, MissingSettingsFileIsCreatedEmptyAndEndsWithEndOfFile) {
    run_dir d;
    const std::string expected = severe_line(24, "end-of-file during read", 14, d.abs("setting.ini"));
    for (int attempt = 0; attempt < 2; ++attempt) { // the second run meets the empty file it left
        const auto r = d.run();
        EXPECT_EQ(r.exit_status, 24);
        EXPECT_EQ(r.err, expected);
        EXPECT_EQ(r.out, "");
        ASSERT_TRUE(d.exists("setting.ini"));
        EXPECT_EQ(d.get("setting.ini"), "");
    }
}

TEST(Run, ReportCarriesTheStackTraceTableUnlessSwitchedOff) {
    run_dir d;
    const auto r = d.run({}, /*trace=*/true);
    EXPECT_EQ(r.exit_status, 24);
    const std::string first = severe_line(24, "end-of-file during read", 14, d.abs("setting.ini"));
    ASSERT_EQ(r.err.substr(0, first.size()), first);
    const std::string header = "Image              PC        Routine            Line        Source             \n";
    ASSERT_EQ(r.err.substr(first.size(), header.size()), header);
    const std::string frames = r.err.substr(first.size() + header.size());
    ASSERT_FALSE(frames.empty());
    std::size_t start = 0;
    int count = 0;
    while (start < frames.size()) {
        const std::size_t end = frames.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "the table ends with a line end";
        const std::string frame = frames.substr(start, end - start);
        EXPECT_TRUE(frame.ends_with("   Unknown  Unknown")) << frame;
        ++count;
        start = end + 1;
    }
    EXPECT_GE(count, 1);
}

struct failure_case {
    const char* name;
    std::string settings;
    std::string samples; // s.csv; not created when empty
    int status;
    std::string text; // row text without the unit and file
    int unit;
    std::string file;           // relative to the run directory
    std::string directory = {}; // made before the run when not empty
};

TEST(Run, FailuresEndWithTheirReportAndStatus) {
    const std::vector<failure_case> cases = {
        {"too few settings", "'s.csv', 4, 4\n", samples4, 24, "end-of-file during read", 14, "setting.ini"},
        {"letters for an integer", "s.csv 4 4 T r.csv\n", samples4, 64, "input conversion error", 14, "setting.ini"},
        {"unquoted path with a backslash and a blank", "C:\\my data\\s.csv 4 4 -1 r.csv\n", samples4, 59,
         "list-directed I/O syntax error", 14, "setting.ini"},
        {"a parenthesised pair for an integer", "'s.csv', (4, 0), 4, -1, 'r.csv'\n", samples4, 59,
         "list-directed I/O syntax error", 14, "setting.ini"},
        {"too few sample lines", "'s.csv', 4, 4, -1, 'r.csv'\n", "t,signal\n0,1\n0.5,2\n1,3\n", 24,
         "end-of-file during read", 15, "s.csv"},
        {"no header line", "'s.csv', 4, 4, -1, 'r.csv'\n", "0,1\n0.5,2\n1,3\n1.5,4\n", 24, "end-of-file during read",
         15, "s.csv"},
        {"a semicolon in a sample line", "'s.csv', 4, 4, -1, 'r.csv'\n", "t,signal\n0,1\n0.5;2\n1,3\n1.5,4\n", 59,
         "list-directed I/O syntax error", 15, "s.csv"},
        {"x beyond single precision", "'s.csv', 4, 4, -1, 'r.csv'\n", "t,signal\n0,1\n1e39,2\n1,3\n1.5,4\n", 64,
         "input conversion error", 15, "s.csv"},
        {"settings file is a directory", "", "", 9, "permission to access file denied", 14, "setting.ini",
         "setting.ini"},
        {"sample file is a directory", "'s.csv', 4, 4, -1, 'r.csv'\n", "", 9, "permission to access file denied", 15,
         "s.csv", "s.csv"},
        {"result file is a directory", "'s.csv', 4, 4, -1, 'out'\n", samples4, 9, "permission to access file denied",
         16, "out", "out"},
        {"result in a missing directory", "'s.csv', 4, 4, -1, 'no/such/dir/r.csv'\n", samples4, 29, "file not found",
         16, "no/such/dir/r.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run_dir d;
        if (!c.directory.empty()) std::filesystem::create_directory(d.path(c.directory));
        if (!c.settings.empty()) d.put("setting.ini", c.settings);
        if (!c.samples.empty()) d.put("s.csv", c.samples);
        const auto r = d.run();
        EXPECT_EQ(r.exit_status, c.status);
        EXPECT_EQ(r.err, severe_line(c.status, c.text, c.unit, d.abs(c.file)));
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(d.exists("r.csv")) << "the result file is opened only after a whole read and transform";
    }
}

TEST(Run, MissingSampleFileIsLeftBehindEmpty) {
    run_dir d;
    d.put("setting.ini", "'  s.csv  ', 4, 4, -1, 'r.csv'\n");
    const auto r = d.run();
    EXPECT_EQ(r.exit_status, 24);
    EXPECT_EQ(r.err, severe_line(24, "end-of-file during read", 15, d.abs("s.csv")));
    ASSERT_TRUE(d.exists("s.csv"));
    EXPECT_EQ(d.get("s.csv"), "");
    EXPECT_FALSE(d.exists("r.csv"));
}

// Every path under the run directory, folders included, with the bytes of
// each file: a run that must create or change nothing leaves this unchanged.
std::map<std::string, std::string> tree(const run_dir& d) {
    std::map<std::string, std::string> entries;
    const auto root = d.path("");
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        entries[std::filesystem::relative(e.path(), root).string()] =
            e.is_regular_file() ? test_support::read_file(e.path()) : "(folder)";
    return entries;
}

// A folder of 200 characters under "results", made before the run, and a name
// in it such that the whole path has `length` characters.
std::string long_result_path(run_dir& d, std::size_t length) {
    const std::string folder = "results/" + std::string(200, 'f');
    std::filesystem::create_directories(d.path(folder));
    std::string path = folder + "/spectrum-";
    path += std::string(length - path.size() - 4, 's') + ".csv";
    return path;
}

TEST(Run, NameThatRunsOnPastCharacter256IsRefusedAndNothingIsCreated) {
    for (const int unit : {15, 16}) {
        SCOPED_TRACE(unit);
        run_dir d;
        const std::string path = long_result_path(d, 301); // the read keeps 300 of them
        const std::string cut = path.substr(0, 256);       // the name of the first 256
        d.put(cut, "a file of the name the first 256 characters give\n");
        if (unit == 15) {
            d.put("setting.ini", "'" + path + "', 4, 4, -1, 'r.csv'\n");
        } else {
            d.put("setting.ini", "'s.csv', 4, 4, -1, '" + path + "'\n");
            d.put("s.csv", samples4);
        }
        const auto before = tree(d);
        const auto r = d.run();
        EXPECT_EQ(r.exit_status, 43);
        // Joined to the run directory the name is longer than 256: the report
        // shows it as given.
        EXPECT_EQ(r.err, severe_line(43, "file name specification error", unit, cut));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(tree(d), before);
    }
}

TEST(Run, TextAfterABlankAtCharacter256Or257IsIgnored) {
    for (const std::size_t name_length : {255U, 256U}) {
        SCOPED_TRACE(name_length);
        run_dir d;
        const std::string name = long_result_path(d, name_length);
        const std::string value = name + std::string(257 - name_length, ' ') + std::string(43, 'x');
        ASSERT_EQ(value.size(), 300U);
        d.put("setting.ini", "'s.csv', 4, 4, -1, '" + value + "'\n");
        d.put("s.csv", samples4);
        expect_success(d.run());
        EXPECT_EQ(d.get(name), forward4);
    }
}

TEST(Run, ReadOnlyResultFileIsLeftUnchanged) {
    run_dir d;
    d.put("setting.ini", "'s.csv', 4, 4, -1, 'r.csv'\n");
    d.put("s.csv", samples4);
    d.put("r.csv", "an old result\r\n");
    std::filesystem::permissions(d.path("r.csv"), std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::group_read |
                                                      std::filesystem::perms::others_read);
    const auto r = d.run({}, false, /*unprivileged=*/true); // r.csv must not change either
    EXPECT_EQ(r.exit_status, 47);
    EXPECT_EQ(r.err, severe_line(47, "write to READONLY file", 16, d.abs("r.csv")));
    EXPECT_EQ(d.get("r.csv"), "an old result\r\n");
}

TEST(Run, BufferThatCannotBeHadEndsWithError41BeforeTheSampleFileIsOpened) {
    if (test_support::under_emulator())
        GTEST_SKIP() << "the address-space limit stops the emulator before the program starts ('Error mapping file')";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#else
    run_dir d;
    d.put("setting.ini", "'s.csv', 4, 67108864, -1, 'r.csv'\n"); // 1 GiB of points
    test_support::run_options o;
    o.cwd = d.path("");
    o.set_env.emplace_back("FOR_DISABLE_STACK_TRACE", "1");
    o.args = {"-c", std::string("ulimit -v 262144 && exec ") + FOURIER_BINARY};
    const auto r = test_support::run_program("/bin/sh", o);
    EXPECT_EQ(r.exit_status, 41);
    EXPECT_EQ(r.err, "forrtl: severe (41): insufficient virtual memory\n");
    EXPECT_FALSE(d.exists("s.csv"));
    EXPECT_FALSE(d.exists("r.csv"));
#endif
}

// --- Settings outside the limits: one line, status 3, no file touched ---

TEST(Run, SettingsOutsideTheLimitsAreRejectedBeforeAnyFileIsOpened) {
    struct rejected {
        std::string settings;
        std::string line;
    };
    const std::string pow2 = "it must be a power of two from 2 to 1073741824\n";
    const std::string no_value = " has no value (a null value, or a slash ended the list before it); ";
    const std::vector<rejected> cases = {
        {"'s.csv', 1, 4, -1, 'r.csv'", "setting.ini: point_count is 1; it must be from 2 to fft_length (4)\n"},
        {"'s.csv', -5, 4, -1, 'r.csv'", "setting.ini: point_count is -5; it must be from 2 to fft_length (4)\n"},
        {"'s.csv', 5, 4, -1, 'r.csv'", "setting.ini: point_count is 5; it must be from 2 to fft_length (4)\n"},
        {"'s.csv', 4, 0, -1, 'r.csv'", "setting.ini: fft_length is 0; " + pow2},
        {"'s.csv', 4, -8, -1, 'r.csv'", "setting.ini: fft_length is -8; " + pow2},
        {"'s.csv', 4, 6, -1, 'r.csv'", "setting.ini: fft_length is 6; " + pow2},
        {"'s.csv', 1, 1, -1, 'r.csv'", "setting.ini: fft_length is 1; " + pow2},
        {"'s.csv', 4, 1073741823, -1, 'r.csv'", "setting.ini: fft_length is 1073741823; " + pow2},
        {"'s.csv', 4, 3e9, -1, 'r.csv'", "setting.ini: fft_length is -2147483648; " + pow2},
        {"'s.csv', 4,, -1, 'r.csv'", "setting.ini: fft_length" + no_value + pow2},
        {"'s.csv' /", "setting.ini: point_count" + no_value + "it must be an integer from 2 to fft_length\n"},
        {"'s.csv', , 4, -1, 'r.csv'",
         "setting.ini: point_count" + no_value + "it must be an integer from 2 to fft_length\n"},
        {"'s.csv' 4 4 /", "setting.ini: direction" + no_value +
                              "it must be an integer: -1 for the forward transform, 1 for the inverse\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        run_dir d;
        d.put("setting.ini", c.settings + "\n");
        const auto r = d.run();
        EXPECT_EQ(r.exit_status, transform::rejected_settings_status);
        EXPECT_EQ(r.err, c.line);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(d.exists("s.csv")) << "the sample file is not opened (and so not created)";
        EXPECT_FALSE(d.exists("r.csv"));
    }
}

// The integer range's ends and the values around the limits, in each integer
// setting (the other two as in samples4's forward run). Every value of the
// range is a value: the largest integer is a direction like any other and a
// point_count or fft_length that is rejected with the value named. With a
// multiplier of +-2^31 (2147483647 becomes 2^31 as a single-precision
// factor) the angles of the two ends are opposite, so their results are
// complex conjugates.
TEST(Run, IntegerSettingsAcrossTheWholeRange) {
    const std::string pow2 = "; it must be a power of two from 2 to 1073741824\n";
    const std::string count_rule = "; it must be from 2 to fft_length (4)\n";
    struct setting_case {
        std::string settings;
        int status;
        std::string err;    // "@" stands for the unit 15 report of the case
        const char* result; // r.csv afterwards, in run_data; nullptr: not created
    };
    const std::string eof15 = "@";
    const std::vector<setting_case> cases = {
        {"s.csv -2147483648 4 -1 r.csv", 3, "setting.ini: point_count is -2147483648" + count_rule, nullptr},
        {"s.csv -1 4 -1 r.csv", 3, "setting.ini: point_count is -1" + count_rule, nullptr},
        {"s.csv 0 4 -1 r.csv", 3, "setting.ini: point_count is 0" + count_rule, nullptr},
        {"s.csv 1 4 -1 r.csv", 3, "setting.ini: point_count is 1" + count_rule, nullptr},
        {"s.csv 2147483647 4 -1 r.csv", 3, "setting.ini: point_count is 2147483647" + count_rule, nullptr},
        {"s.csv 4 -2147483648 -1 r.csv", 3, "setting.ini: fft_length is -2147483648" + pow2, nullptr},
        {"s.csv 4 -1 -1 r.csv", 3, "setting.ini: fft_length is -1" + pow2, nullptr},
        {"s.csv 4 0 -1 r.csv", 3, "setting.ini: fft_length is 0" + pow2, nullptr},
        {"s.csv 4 1 -1 r.csv", 3, "setting.ini: fft_length is 1" + pow2, nullptr},
        {"s.csv 4 2147483647 -1 r.csv", 3, "setting.ini: fft_length is 2147483647" + pow2, nullptr},
        {"s.csv 4 4 -2147483648 r.csv", 0, "", "direction-minus-2147483648.csv"},
        {"s.csv 4 4 -1 r.csv", 0, "", forward4_file},
        {"s.csv 4 4 0 r.csv", 0, "", "direction-0.csv"},
        // Three values a sample: the two-value lines run out after two samples.
        {"s.csv 4 4 1 r.csv", 24, eof15, nullptr},
        {"s.csv 4 4 2147483647 r.csv", 0, "", "direction-2147483647.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        run_dir d;
        d.put("setting.ini", c.settings + "\n");
        d.put("s.csv", samples4);
        const auto r = d.run();
        EXPECT_EQ(r.exit_status, c.status);
        EXPECT_EQ(r.err, c.err == eof15 ? severe_line(24, "end-of-file during read", 15, d.abs("s.csv")) : c.err);
        EXPECT_EQ(r.out, "");
        if (c.result == nullptr) {
            EXPECT_FALSE(d.exists("r.csv"));
        } else {
            test_support::expect_file_bytes(run_data / c.result, d.get("r.csv"));
        }
    }
}

TEST(Run, RejectionStatusIsNoErrorNumberAndNoEventStatus) {
    constexpr int s = transform::rejected_settings_status;
    EXPECT_EQ(recordio::find_message(s), nullptr);
    EXPECT_NE(s, 0);
    EXPECT_NE(s, 1);
    EXPECT_NE(s, 2);
    EXPECT_NE(s, 130);
}

} // namespace
