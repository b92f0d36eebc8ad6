// List-directed read statements over real files: (records, items) -> (the
// items' values as bit patterns, or the error number). Every table runs
// twice, with the short route for plain sample lines on and off, so the two
// routes are held to the same results.
#include "platform/fp_mode.h"
#include "recordio/list/list_read.h"
#include "recordio/units/record_input.h"
#include "recordio/units/unit_table.h"
#include "support/intercepted_report.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using recordio::list_item;
using test_support::failure_of;

// The error numbers the rows expect. A statement that succeeds is reported as 0, which is why rows
// without a fourth member expect success.
constexpr std::int32_t err_eof = 24, err_syntax = 59, err_conversion = 64;

// Values an item holds before the statement; shown as "-" when unchanged.
constexpr std::int32_t int_sentinel = 123456789;
// Both floating-point sentinels are NaNs with the quiet bit clear (0x7FBADBAD, 0x7FF4BADB...), so
// they differ from the quiet NaNs the rows expect, 0x7FC00000 and 0xFFF8000000000000. A NaN is
// unequal even to itself, so they must be compared as bit patterns.
constexpr std::uint32_t float_sentinel = 0x7FBADBADU;
constexpr std::uint64_t double_sentinel = 0x7FF4BADBADBADBADULL;
// A text item made up wholly of this character counts as unchanged, so no row may expect a text of
// nothing but `#`.
constexpr char text_sentinel = '#';

// Item kinds of a statement, one letter each: i integer, f single, d double,
// t text of 300 characters, s text of 5 characters.
struct statement_result {
    // One string per item, in the order of the statement. They are filled in after a failure as
    // well, so a row can state which items were assigned before the error.
    std::vector<std::string> values;
    std::int32_t error = 0;
};

// Comparing bit patterns separates what == on floating-point values would not: -0 from 0, and one
// NaN from another. The fixed width keeps leading zeros, so the smallest single reads
// "0x00000001".
std::string hex32(std::uint32_t b) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08" PRIX32, b);
    return buf;
}

std::string hex64(std::uint64_t b) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%016" PRIX64, b);
    return buf;
}

// Holds the variables of one statement and shows what they received.
class statement_items {
public:
    // Every vector gets a slot for every item, so index i means the same item in all of them. They
    // reach their full size before the first list_item is made, because the items refer to the
    // elements: a later reallocation would leave them dangling. For the same reason a copy of this
    // object would still have items pointing into the original.
    explicit statement_items(std::string_view kinds) : kinds_(kinds) {
        const std::size_t n = kinds.size();
        ints_.assign(n, int_sentinel);
        floats_.assign(n, std::bit_cast<float>(float_sentinel));
        doubles_.assign(n, std::bit_cast<double>(double_sentinel));
        texts_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            switch (kinds[i]) {
            case 'i': items_.push_back(list_item::of(ints_[i])); break;
            case 'f': items_.push_back(list_item::of(floats_[i])); break;
            case 'd': items_.push_back(list_item::of(doubles_[i])); break;
            // 't' gives 300 characters and every other letter that gets here gives 5. The short
            // kind is there to show truncation: "abcdefg" read into it becomes "abcde".
            default:
                texts_[i].assign(kinds[i] == 't' ? 300 : 5, text_sentinel);
                items_.push_back(list_item::text(texts_[i].data(), texts_[i].size()));
                break;
            }
        }
    }

    std::span<const list_item> items() const { return items_; }

    // Turns the variables into the strings the rows are written in. An item that still holds its
    // sentinel becomes "-", numbers become decimal or hex text, and texts lose their trailing
    // blanks.
    std::vector<std::string> shown() const {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < kinds_.size(); ++i) {
            switch (kinds_[i]) {
            case 'i': out.push_back(ints_[i] == int_sentinel ? "-" : std::to_string(ints_[i])); break;
            case 'f': {
                const std::uint32_t b = std::bit_cast<std::uint32_t>(floats_[i]);
                out.push_back(b == float_sentinel ? "-" : hex32(b));
                break;
            }
            case 'd': {
                const std::uint64_t b = std::bit_cast<std::uint64_t>(doubles_[i]);
                out.push_back(b == double_sentinel ? "-" : hex64(b));
                break;
            }
            default: {
                const std::string& t = texts_[i];
                if (t.find_first_not_of(text_sentinel) == std::string::npos) {
                    out.emplace_back("-");
                } else {
                    // Only blanks are trimmed, so a `#` left behind a short value would stay
                    // visible and fail the row. For an all-blank text find_last_not_of gives npos,
                    // npos + 1 wraps to 0 and the result is "", which keeps an assigned empty
                    // value apart from the "-" of an untouched one.
                    out.push_back(t.substr(0, t.find_last_not_of(' ') + 1)); // padding must be blanks
                }
                break;
            }
            }
        }
        return out;
    }

private:
    std::string kinds_;
    std::vector<std::int32_t> ints_;
    std::vector<float> floats_;
    std::vector<double> doubles_;
    std::vector<std::string> texts_;
    std::vector<list_item> items_;
};

// The parameter is the state of the short route: true leaves it on, false forces the general
// rules. All tests of the fixture go through unit 15 and a single file that is rewritten for each
// content.
class ListRead : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { options_.short_route = GetParam(); }
    // Covers tests that leave the unit open. After a test built on run() the unit is already
    // closed, and this second close has to be harmless.
    void TearDown() override { recordio::close_unit(15); }

    // Replaces the file before opening it, so unit 15 must have been closed since the last
    // content. The reference is used only until the unit is closed again.
    recordio::unit& open_with(const std::string& content) {
        test_support::write_file(dir_ / "in.txt", content);
        return recordio::open_unit(15, (dir_ / "in.txt").string());
    }

    // One statement over a file holding `content`, in the run's
    // floating-point mode (flush-to-zero, denormals-are-zero).
    statement_result run(const std::string& content, std::string_view kinds) {
        recordio::unit& u = open_with(content);
        statement_items items(kinds);
        statement_result r;
        {
            // The mode is limited to the statement itself. Formatting the values and the checks of
            // the test run after the scope has ended, in the mode that was set before.
            const platform::run_fp_mode_scope mode;
            // failure_of runs the statement and gives its error number, or 0 if it ended normally,
            // so a failing statement does not end the test and the items can still be inspected.
            r.error = failure_of([&] { recordio::list_read(u, items.items(), options_); });
        }
        r.values = items.shown();
        recordio::close_unit(15);
        return r;
    }

    // `values` needs one entry for each letter of `kinds`, with "-" for an item that must keep its
    // old value, also in rows that expect an error.
    struct row {
        std::string content;
        std::string kinds;
        std::vector<std::string> values;
        std::int32_t error = 0;
    };

    // Each row has its own file content and fresh items, so rows don't depend on each other. The
    // checks are EXPECT, not ASSERT, so one wrong row does not hide the rest, and the message
    // names the content and kinds.
    void check(const std::vector<row>& rows) {
        for (const row& c : rows) {
            const statement_result r = run(c.content, c.kinds);
            EXPECT_EQ(r.error, c.error) << '"' << c.content << "\" as " << c.kinds;
            EXPECT_EQ(r.values, c.values) << '"' << c.content << "\" as " << c.kinds;
        }
    }

    test_support::temp_dir dir_;
    recordio::list_read_options options_;
    test_support::intercept_reports intercept_;
};

// Bit patterns used below.
const std::string f_1_5 = "0x3FC00000", f_2 = "0x40000000", f_5 = "0x40A00000";
// Patterns can be worked out by hand: 7 is 1.75 * 2^2, so the exponent field is 1023 + 2 = 0x401
// and the fraction .75 gives the digit C, hence 0x401C followed by zeros.
const std::string d_1 = "0x3FF0000000000000", d_1_5 = "0x3FF8000000000000", d_2 = "0x4000000000000000",
                  d_3 = "0x4008000000000000", d_5 = "0x4014000000000000", d_7 = "0x401C000000000000";

// Five items: text, three integers, text. The two unquoted paths show why a path may need quotes.
// In "C:/data/in.csv" the slash ends the value and the whole statement, so the text is "C:", the
// other items keep their values and there is no error. In "C:\my data\in.csv" the blank ends the
// text, and "data\in.csv" then fails as the first integer.
TEST_P(ListRead, SettingsFileExamples) {
    const std::string kinds = "tiiit";
    check({
        {"data.csv\n1000\n1024\n-1\nresult.csv\n", kinds, {"data.csv", "1000", "1024", "-1", "result.csv"}},
        {"'C:/My data/in.csv', 1000, 1024, -1, 'out.csv'\r\n",
         kinds,
         {"C:/My data/in.csv", "1000", "1024", "-1", "out.csv"}},
        {"data.csv 1000 1024 -1 result.csv notes\n", kinds, {"data.csv", "1000", "1024", "-1", "result.csv"}},
        {"C:/data/in.csv\n1000\n1024\n-1\nresult.csv\n", kinds, {"C:", "-", "-", "-", "-"}},
        {"C:\\my data\\in.csv\n1000\n1024\n-1\nresult.csv\n", kinds, {"C:\\my", "-", "-", "-", "-"}, err_syntax},
        {"data.csv\n1000,, 1\nresult.csv\n", kinds, {"data.csv", "1000", "-", "1", "result.csv"}},
        {"data.csv 2*1024 -1 result.csv\n", kinds, {"data.csv", "1024", "1024", "-1", "result.csv"}},
        {"data.csv 1000 1024.9 -1 result.csv\n", kinds, {"data.csv", "1000", "1024", "-1", "result.csv"}},
        {"data.csv 1000 1024 T result.csv\n", kinds, {"data.csv", "1000", "1024", "-", "-"}, err_conversion},
    });
}

// A single and a double, as on a sample line. "1.5-3" is 1.5e-3, an exponent without its letter,
// and "1.5e" has an empty exponent that counts as zero. Of "3*2" two repetitions are used and the
// third is dropped. A parenthesised pair gives its first part, so "(1.5, 2.5) 3" yields 1.5 and 3.
// "1e39" is beyond a single, and the double after it is then left untouched.
TEST_P(ListRead, SampleLineExamples) {
    check({
        {"0.001,0.75\n", "fd", {"0x3A83126F", "0x3FE8000000000000"}},
        {"0.5 2 7\n", "fd", {"0x3F000000", d_2}},
        {"1.5-3 4\n", "fd", {"0x3AC49BA6", "0x4010000000000000"}},
        {"1.5e, -2.5D-1\n", "fd", {f_1_5, "0xBFD0000000000000"}},
        {"3*2\n", "fd", {f_2, d_2}},
        {", 7\n", "fd", {"-", d_7}},
        {"-INF, nan\n", "fd", {"0xFF800000", "0xFFF8000000000000"}},
        {"(1.5, 2.5) 3\n", "fd", {f_1_5, d_3}},
        {"1e39,0\n", "fd", {"-", "-"}, err_conversion},
        {"1.0;2.0\n", "fd", {"-", "-"}, err_syntax},
    });
}

// A null value needs two separating commas, wherever the record ends fall. In "1\n, 2" the one
// comma merely closes the 1, so the values are 1 and 2; in "1,\n,2" the first comma closes the 1
// and the second leaves the middle item unchanged.
TEST_P(ListRead, WhiteSpaceRecordEndsCommasAndTheStatementEnd) {
    check({
        // Values spread over records, with empty and blank records between.
        {"\n  \n\t\n 1.5\n\n  \n 2 \n", "dd", {d_1_5, d_2}},
        {"1\r\r\n2\r\n", "dd", {d_1, d_2}},
        // A comma after a value on the previous record only separates.
        {"1\n, 2\n", "dd", {d_1, d_2}},
        {"1 ,\n 2\n", "dd", {d_1, d_2}},
        // A comma first in the statement, two commas, a comma on each side of a record end.
        {",2\n", "dd", {"-", d_2}},
        {" \n , 2\n", "dd", {"-", d_2}},
        {"1 , , 2\n", "ddd", {d_1, "-", d_2}},
        {"1,\n,2\n", "ddd", {d_1, "-", d_2}},
        {",,3\n", "ddd", {"-", "-", d_3}},
        {"1,2,\n", "dd", {d_1, d_2}},
        // The slash ends the statement; later items keep their values.
        {"1 / 2\n", "dd", {d_1, "-"}},
        {"1,/\n", "dd", {d_1, "-"}},
        {"/\n", "d", {"-"}},
        // Nothing after the last item is looked at.
        {"1 2 garbage;;\n", "d", {d_1}},
        {"1 )\n", "d", {d_1}},
        {"1)\n", "dd", {d_1, "-"}, err_syntax},
        {")\n", "d", {"-"}, err_syntax},
        // End of file when the statement starts or while a value is needed.
        {"", "d", {"-"}, err_eof},
        {"\n\n  \n", "d", {"-"}, err_eof},
        {"1\n", "dd", {d_1, "-"}, err_eof},
        {"1\n\x1a\n2\n", "dd", {d_1, "-"}, err_eof},
        // A CR inside a record is white space between values but no part of a number.
        {"1 \r 2\n", "dd", {d_1, d_2}},
        {"1\r2\n", "dd", {"-", "-"}, err_syntax},
        // A failure at an item leaves the earlier ones assigned.
        {"1 2 x\n", "ddd", {d_1, d_2, "-"}, err_syntax},
    });
}

// The limit of a value is 2049 characters, whatever the size of the item: 2049 are accepted and
// cut to 300, one more is a syntax error. It counts the characters of the value, not of the file:
// 4098 quotes between delimiters are 2049 doubled ones and pass, and a value split after 1000
// characters still counts as one. The content with a NUL is built with an explicit length, since
// the literal would otherwise end at the NUL.
TEST_P(ListRead, CharacterValues) {
    const std::string a300(300, 'a');
    const std::string b2049(2049, 'b');
    check({
        {a300 + "\n", "t", {a300}},
        {a300 + "z\n", "t", {a300}},
        {b2049 + "\n", "t", {b2049.substr(0, 300)}},
        {b2049 + "b\n", "t", {"-"}, err_syntax},
        {"'" + b2049 + "'\n", "t", {b2049.substr(0, 300)}},
        {"'" + b2049 + "b'\n", "t", {"-"}, err_syntax},
        {std::string("'").append(4098, '\'').append("'\n"), "t", {std::string(300, '\'')}}, // 2049 doubled
        {std::string("'").append(b2049, 0, 1000).append("\n").append(b2049, 1000).append("'\n"),
         "t",
         {b2049.substr(0, 300)}},
        {"abcdefg ab\n", "ss", {"abcde", "ab"}},
        // Delimited values: doubled delimiters, the other delimiter, record ends, no separator after.
        {"'it''s' \"say \"\"hi\"\"\" 'a\"b'\n", "ttt", {"it's", "say \"hi\"", "a\"b"}},
        {"'C:/My da\nta/in.csv'\n", "t", {"C:/My data/in.csv"}},
        {"'ab\n\n  cd'\n", "t", {"ab  cd"}},
        {"'ab'\n'cd'\n", "tt", {"ab", "cd"}},
        {"'a'b\n", "tt", {"a", "b"}},
        {"'', x\n", "tt", {"", "x"}},
        {"'a/b, c' x\n", "tt", {"a/b, c", "x"}},
        {"'abc\n", "t", {"-"}, err_syntax},
        {"'abc", "t", {"-"}, err_syntax},
        // Undelimited values end at blank, TAB, comma, slash, NUL; other characters belong to them.
        {"My data\n", "tt", {"My", "data"}},
        {"it's(x)*.\"q\" 2\n", "tt", {"it's(x)*.\"q\"", "2"}},
        {"a\tb,c/d\n", "ttt", {"a", "b", "c"}},
        {std::string("a\0b c\n", 6), "tt", {"a", std::string("\0b", 2)}},
        {"ab\rc d\n", "tt", {"ab\rc", "d"}},
        {"1.5e3 -7\n", "tt", {"1.5e3", "-7"}},
        // Repeat counts for text items.
        {"2*abc\n", "tt", {"abc", "abc"}},
        {"2*'a b'\n", "tt", {"a b", "a b"}},
        {"-2*a *a\n", "tt", {"-2*a", "*a"}},
        {"2* x\n", "ttt", {"-", "-", "x"}},
        {"2*,x\n", "ttt", {"-", "-", "x"}},
        {"2*/\n", "tt", {"", ""}},
        // Delimited or logical values are not numbers.
        {"'5'\n", "i", {"-"}, err_conversion},
        {"\"5\"\n", "d", {"-"}, err_conversion},
    });
}

TEST_P(ListRead, IntegerItems) {
    check({
        {"-2147483648 2147483647 +0012\n", "iii", {"-2147483648", "2147483647", "12"}},
        {"2147483648\n", "i", {"-"}, err_conversion},
        {"-2147483649\n", "i", {"-"}, err_conversion},
        {"1e3 -7.9 3e9 1.5-3\n", "iiii", {"1000", "-7", "-2147483648", "0"}},
        {"1-2\n", "i", {"-"}, err_conversion},
        {"inf\n", "i", {"-"}, err_conversion},
        {"NaN\n", "i", {"-"}, err_conversion},
        {"T\n", "i", {"-"}, err_conversion},
        {".f\n", "i", {"-"}, err_conversion},
        {"1e400\n", "i", {"-"}, err_conversion},
        {"1.5x\n", "i", {"-"}, err_syntax},
        {"(1,2)\n", "i", {"-"}, err_syntax},
        {"2*1.5\n", "di", {d_1_5, "1"}},
    });
}

// The bounds are tested from both sides. Half the smallest single is about 7.006e-46, so 1e-46
// becomes zero and 7.1e-46 becomes pattern 1; too small is no error, and the sign of a zero is
// kept. At the top, 3.4028235677973362e+38 still rounds to the largest single and ...366e+38 is a
// conversion error. 1e-320 keeps its subnormal bits (0x7E8 = 2024 units of the smallest double)
// although the statement runs in flush-to-zero mode.
TEST_P(ListRead, RealItems) {
    check({
        {"5 5. .5 +5e0 5D0 5q0\n", "dddddd", {d_5, d_5, "0x3FE0000000000000", d_5, d_5, d_5}},
        {"5 +5. 50d-1 5Q+0\n", "ffff", {f_5, f_5, f_5, f_5}},
        {"1e-50 1e-400 -1e-50 -0\n", "fdfd", {"0x00000000", "0x0000000000000000", "0x80000000", "0x8000000000000000"}},
        {"1e-320 1e-46 7.1e-46\n", "dff", {"0x00000000000007E8", "0x00000000", "0x00000001"}},
        {"3.4028235677973366e+38\n", "f", {"-"}, err_conversion},
        {"3.4028235677973362e+38 1.7976931348623158e308\n", "fd", {"0x7F7FFFFF", "0x7FEFFFFFFFFFFFFF"}},
        {"1.7976931348623159e308\n", "d", {"-"}, err_conversion},
        {"nan(x_1) +nan -Infinity\n", "dfd", {"0xFFF8000000000000", "0x7FC00000", "0xFFF0000000000000"}},
        {"1.5e\n", "d", {d_1_5}},
        // Violations of the numeric syntax.
        {"1.5abc\n", "d", {"-"}, err_syntax},
        {"-\n", "d", {"-"}, err_syntax},
        {"+ 1\n", "d", {"-"}, err_syntax},
        {"1.2.3\n", "d", {"-"}, err_syntax},
        {"e5\n", "d", {"-"}, err_syntax},
        {"1e+\n", "d", {"-"}, err_syntax},
        {"--1\n", "d", {"-"}, err_syntax},
        {"1-e5\n", "d", {"-"}, err_syntax},
        {"1ee5\n", "d", {"-"}, err_syntax},
        {"1inf\n", "d", {"-"}, err_syntax},
        {std::string("1\0", 2) + "\n", "d", {"-"}, err_syntax},
        // Left over after the number, or malformed special forms.
        {"1e5-2\n", "d", {"-"}, err_conversion},
        {"15e3.5\n", "d", {"-"}, err_conversion},
        {"1+2+3\n", "d", {"-"}, err_conversion},
        {"INFIN\n", "d", {"-"}, err_conversion},
        {"NaN(a b)\n", "d", {"-"}, err_conversion},
        {"F\n", "f", {"-"}, err_conversion},
        // Parenthesised pairs.
        {"(1.5,2.5)\n", "f", {f_1_5}},
        {"( 1.5 ,\n 2.5 ) 3\n", "fd", {f_1_5, d_3}},
        {"(1.5,2.5)3\n", "fd", {f_1_5, d_3}},
        {"(-1.5, -INFIN) (2, nan) (2, 3.e4)\n", "ddd", {"0xBFF8000000000000", d_2, d_2}},
        {"(1.5 2.5)\n", "d", {"-"}, err_syntax},
        {"(1.5,2.5\n", "d", {"-"}, err_syntax},
        {"(1.5,(2.5))\n", "d", {"-"}, err_syntax},
        {"(1.5, nanx)\n", "d", {"-"}, err_syntax},
        {"(1.5, 2e)\n", "d", {"-"}, err_syntax},
        {"(1.5, 2e-1)\n", "d", {"-"}, err_syntax},
        {"(,2)\n", "d", {"-"}, err_syntax},
        {"(1e39, 0)\n", "f", {"-"}, err_conversion},
        {"(1e39, x\n", "f", {"-"}, err_syntax}, // the pair's shape is checked first
    });
}

// A count with nothing after it stands for that many null values, and the next comma only closes
// them: "3* ,5" leaves three items and assigns the fourth, while the second comma of "3*,,5" adds
// one more null. Counts of zero or below act as one. A repeated value is checked against each
// item's kind in turn, so "2*T" fills the text item before it fails at the double.
TEST_P(ListRead, RepeatCounts) {
    check({
        {"3*,,5\n", "ddddd", {"-", "-", "-", "-", d_5}},
        {"3* ,5\n", "dddd", {"-", "-", "-", d_5}},
        {"2*\n5\n", "ddd", {"-", "-", d_5}},
        {"0*5 7\n", "dd", {d_5, d_7}},
        {"-3*5 7\n", "dd", {d_5, d_7}},
        {"2*5\n", "fd", {f_5, d_5}},
        {"2*5\n", "ti", {"5", "5"}},
        {"2*(1.5,2) 3\n", "fdd", {f_1_5, d_1_5, d_3}},
        {"3*1.5 7\n", "dd", {d_1_5, d_1_5}}, // the third repetition is discarded
        {"2*1.5 2*7\n", "ddd", {d_1_5, d_1_5, d_7}},
        {"1.5*2\n", "d", {"-"}, err_conversion},
        {"1e1*2\n", "d", {"-"}, err_conversion},
        {"2147483648*1\n", "d", {"-"}, err_conversion},
        {"*5\n", "d", {"-"}, err_syntax},
        {"2*1*5\n", "d", {"-"}, err_syntax},
        {"2*x\n", "d", {"-"}, err_syntax},
        {"2*T\n", "td", {"T", "-"}, err_conversion},
        {"2*'ab'\n", "ti", {"ab", "-"}, err_conversion},
        {"2*ab\n", "td", {"ab", "-"}, err_syntax},
    });
}

// The name function makes the route part of each test's name, so a failure in only one of the two
// routes can be told from the report.
INSTANTIATE_TEST_SUITE_P(Routes, ListRead, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "short_route" : "general_rules"; });

// Uses the fixture under a suite name of its own, so it needs its own instantiation below; its
// tests would not run without one. They call list_read directly on an open unit rather than
// through run(), and therefore not in the run's floating-point mode.
class ListReadStatements : public ListRead {};

// Each statement begins with a record of its own; what the previous one
// left of its last record is never looked at.
TEST_P(ListReadStatements, NextStatementStartsAtTheFollowingRecord) {
    // Each record carries a trap for the statement after it. Reading one item leaves "2 x;"
    // behind, which would be assigned or fail if it were looked at, and the comma after the 3 must
    // not become a null value for the next statement. The third statement spans two records
    // because its quoted text does, and the last record has no line end but still counts.
    recordio::unit& u = open_with("1 2 x;\n3,\n'ab\ncd' 4\n5");
    double a = 0;
    double b = 0;
    // Exactly as long as the value and without a terminator, so it has to be read back with its
    // length.
    char t[4];
    const list_item one[] = {list_item::of(a)};
    const list_item two[] = {list_item::text(t, 4), list_item::of(b)};
    recordio::list_read(u, one, options_);
    EXPECT_EQ(a, 1.0);
    recordio::list_read(u, one, options_);
    EXPECT_EQ(a, 3.0);
    recordio::list_read(u, two, options_);
    EXPECT_EQ(std::string(t, 4), "abcd");
    EXPECT_EQ(b, 4.0);
    recordio::list_read(u, one, options_);
    EXPECT_EQ(a, 5.0);
    EXPECT_EQ(failure_of([&] { recordio::list_read(u, one, options_); }), err_eof);
}

// The statement tells which items received a value, without taking any value
// of an item's range as a marker: null values (also repeated ones) and the
// items after a slash received none.
TEST_P(ListReadStatements, TellsWhichItemsReceivedAValue) {
    struct assigned_case {
        const char* record;
        std::vector<bool> assigned;
    };
    // The record "7 2*8 /" goes 7, 8, 8, and then the slash leaves the fourth item without a
    // value. The first row holds both ends of the integer range and the 0 the variables start
    // with, none of which may be taken for "not assigned".
    const std::vector<assigned_case> cases = {
        {"2147483647 -2147483648 0 1\n", {true, true, true, true}},
        {"1,,3,,\n", {true, false, true, false}},
        {"2*,5 6\n", {false, false, true, true}},
        {"7 2*8 /\n", {true, true, true, false}},
        {"/\n", {false, false, false, false}},
        {"1.5 2.5 3.5 4.5\n", {true, true, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        recordio::unit& u = open_with(c.record);
        double r[4] = {};
        const list_item items[] = {list_item::of(r[0]), list_item::of(r[1]), list_item::of(r[2]), list_item::of(r[3])};
        // Starts as all true, so an expected false proves that the statement wrote the flag and
        // did not just leave it alone.
        bool assigned[4] = {true, true, true, true};
        recordio::list_read(u, items, assigned, options_);
        EXPECT_EQ(std::vector<bool>(assigned, assigned + 4), c.assigned);
        // The next case rewrites the same file and opens the same unit, so this one has to be
        // closed first.
        recordio::close_unit(u.number);
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, ListReadStatements, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "short_route" : "general_rules"; });

// Sample files of many shapes, read with the short route and with the
// general rules alone: every item gets the same bits.
TEST(ListReadRoutes, SameValuesOnRandomSampleLines) {
    test_support::intercept_reports intercept;
    test_support::temp_dir dir;
    // A fixed seed repeats the same random sequence in each run of a build, so a difference that
    // is found can be reproduced.
    std::mt19937_64 rng(99);
    const auto number = [&]() -> std::string {
        char buf[64];
        // Any 64-bit pattern, which includes NaNs and infinities. Case 3 filters them: a NaN fails
        // the comparison with 1e38 and is replaced by 1.0, as is anything too large.
        const double v = std::bit_cast<double>(rng());
        // A whole number from -1000000 to 999999 scaled by 2^-30 to 2^9, so magnitudes are
        // moderate and the fractions are exact in binary before printing rounds them.
        const double m =
            std::ldexp(static_cast<double>(rng() % 2000000) - 1000000.0, static_cast<int>(rng() % 40) - 30);
        const auto digit_string = [&](std::size_t n) {
            std::string d;
            for (std::size_t k = 0; k < n; ++k) d += static_cast<char>('0' + rng() % 10);
            return d;
        };
        switch (rng() % 11) {
        case 9: {
            // Around the bounds of the one-operation conversion: 15 to 21
            // digits, leading zeros, exponents up to 25 either way.
            std::string d = std::string(rng() % 3 == 0 ? rng() % 24 : 0, '0') + digit_string(15 + rng() % 7);
            d.insert(rng() % (d.size() + 1), 1, '.');
            if (rng() % 2 == 0) d.append("e").append(std::to_string(static_cast<int>(rng() % 51) - 25));
            return (rng() % 2 == 0 ? "-" : "") + d;
        }
        case 10: {
            // Signed zeros, and exponents too large for a 32-bit integer. The last entry is no
            // zero but an overflow: here the routes only have to agree on the outcome, error
            // number included.
            static const char* const zeros[] = {"-0",     "-0.000",       "+0.", "-.0e-7", "0e99999999999",
                                                "-0E+30", "1e99999999999"};
            return zeros[rng() % std::size(zeros)];
        }
        case 0: std::snprintf(buf, sizeof buf, "%.9g", m); break;
        case 1: std::snprintf(buf, sizeof buf, "%.17g", m); break;
        case 2: std::snprintf(buf, sizeof buf, "%.8E", m); break;
        case 3: std::snprintf(buf, sizeof buf, "%.17g", std::fabs(v) < 1e38 ? v : 1.0); break;
        case 4: std::snprintf(buf, sizeof buf, "%+.6f", m); break;
        case 5: std::snprintf(buf, sizeof buf, "%.3fd%d", m, static_cast<int>(rng() % 20) - 10); break; // general only
        case 6: std::snprintf(buf, sizeof buf, "%.0f.", m); break;
        case 7: std::snprintf(buf, sizeof buf, ".%06d", static_cast<int>(rng() % 1000000)); break;
        // Powers of two from 2^-1100 to 2^119. The low end lies under the smallest subnormal
        // double, 2^-1074, so zeros and subnormals turn up among the normal values.
        default: std::snprintf(buf, sizeof buf, "%.4e", std::ldexp(1.0, static_cast<int>(rng() % 1220) - 1100)); break;
        }
        return buf;
    };
    // None has more than one comma, so no null value arises between the two numbers.
    static const char* const separators[] = {",", " ", " , ", "\t", ",  ", " ,", "\t,\t"};
    static const char* const tails[] = {"", "", "", " 9", ",", " /", "  \r", ")"};
    std::string content;
    const int lines = 20000;
    for (int i = 0; i < lines; ++i) {
        if (rng() % 8 == 0) content += "  ";
        content += number();
        content += separators[rng() % std::size(separators)];
        content += number();
        content += tails[rng() % std::size(tails)];
        content += rng() % 2 ? "\r\n" : "\n";
    }
    test_support::write_file(dir / "s.csv", content);
    // Reads the whole file through one route and records three entries for each line: the bits of
    // the single, the bits of the double and the error number. Failing lines are compared too,
    // with 0 standing for an item that got no value.
    const auto read_all = [&](bool short_route) {
        const recordio::list_read_options options{.short_route = short_route};
        recordio::unit& u = recordio::open_unit(15, (dir / "s.csv").string());
        std::vector<std::uint64_t> bits;
        for (int i = 0; i < lines; ++i) {
            float x = 0;
            double v = 0;
            const list_item items[] = {list_item::of(x), list_item::of(v)};
            const std::int32_t e = failure_of([&] { recordio::list_read(u, items, options); });
            bits.push_back(std::bit_cast<std::uint32_t>(x));
            bits.push_back(std::bit_cast<std::uint64_t>(v));
            bits.push_back(static_cast<std::uint64_t>(e));
        }
        recordio::close_unit(15);
        return bits;
    };
    const std::vector<std::uint64_t> general = read_all(false);
    const std::vector<std::uint64_t> fast = read_all(true);
    ASSERT_EQ(general.size(), fast.size());
    std::size_t differ = 0;
    // Counts the differing entries, so a failure prints one number and not two vectors of 60000
    // elements.
    for (std::size_t i = 0; i < general.size(); ++i) differ += general[i] != fast[i];
    EXPECT_EQ(differ, 0U);
}

// The short route takes digits eight bytes at a time and reads the last
// bytes of a record from its final eight. Runs of every length from 1 to 21
// digits, with the period anywhere, ending at every distance from the record
// end (and records shorter than eight bytes), give the same bits through
// both routes, and the value strtod gives.
TEST(ListReadRoutes, DigitRunsAtEveryPlaceInTheRecord) {
    test_support::intercept_reports intercept;
    test_support::temp_dir dir;
    std::string content;
    std::vector<std::string> firsts;
    std::vector<std::string> seconds;
    const std::string digits = "908172635445362718099";
    static const char* const tails[] = {"", " ", "  ,", "e-3", "E+17", "e-30", "0000000000"};
    for (std::size_t n = 1; n <= digits.size(); ++n) {
        for (std::size_t point = 0; point <= n + 1; ++point) {
            for (const char* tail : tails) {
                // Takes the last n digits, so the runs grow to the left. For n = 3 the loop over
                // `point` gives ".099", "0.99", "09.9", "099." and, at n + 1, "099" without a
                // period.
                std::string number = digits.substr(digits.size() - n);
                if (point <= n) number.insert(point, 1, '.');
                number += tail;
                // strtod gets the number without the separators of the tail, while an exponent or
                // the ten extra zeros stay part of it. If there is no blank or comma,
                // find_first_of gives npos and the whole string is kept.
                const std::string trimmed = number.substr(0, number.find_first_of(" ,"));
                // As the first value, and as the last value of the record.
                content += "-" + number + " 1\n";
                // firsts and seconds stay in step with the records of the file: entry i of both
                // belongs to record i. Each number is written twice, once to be read as a single
                // at the start of a record and once as a double at its end.
                firsts.push_back("-" + trimmed);
                seconds.emplace_back("1");
                content += "2," + number + "\n";
                firsts.emplace_back("2");
                seconds.push_back(trimmed);
            }
        }
    }
    test_support::write_file(dir / "s.csv", content);
    const auto read_all = [&](bool short_route) {
        const recordio::list_read_options options{.short_route = short_route};
        recordio::unit& u = recordio::open_unit(15, (dir / "s.csv").string());
        std::vector<std::uint64_t> bits;
        // Ends with the lambda, so the strtod reference values below are computed outside the
        // run's mode.
        const platform::run_fp_mode_scope mode;
        for (std::size_t i = 0; i < firsts.size(); ++i) {
            float x = 0;
            double v = 0;
            const list_item items[] = {list_item::of(x), list_item::of(v)};
            // No record may fail. The largest number, 908172635445362718099E+17, is about 9.1e37
            // and still fits a single, whose bound is about 3.4e38.
            EXPECT_EQ(failure_of([&] { recordio::list_read(u, items, options); }), 0) << firsts[i] << ' ' << seconds[i];
            bits.push_back(std::bit_cast<std::uint32_t>(x));
            bits.push_back(std::bit_cast<std::uint64_t>(v));
        }
        recordio::close_unit(15);
        return bits;
    };
    const std::vector<std::uint64_t> fast = read_all(true);
    const std::vector<std::uint64_t> general = read_all(false);
    ASSERT_EQ(fast.size(), 2 * firsts.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < firsts.size(); ++i) {
        // The expected single is the double from strtod narrowed to float, so it is rounded twice
        // and not straight from the digits.
        const float x = static_cast<float>(std::strtod(firsts[i].c_str(), nullptr));
        const double v = std::strtod(seconds[i].c_str(), nullptr);
        // Each record has two entries, the single at 2 * i and the double at 2 * i + 1. Comparing
        // with strtod as well catches an error that both routes share.
        const bool same = fast[2 * i] == general[2 * i] && fast[2 * i + 1] == general[2 * i + 1] &&
                          fast[2 * i] == std::bit_cast<std::uint32_t>(x) &&
                          fast[2 * i + 1] == std::bit_cast<std::uint64_t>(v);
        // ++differ is evaluated for every mismatch, so the count is complete, but only the first
        // nine are printed.
        if (!same && ++differ < 10) ADD_FAILURE() << firsts[i] << ' ' << seconds[i];
    }
    EXPECT_EQ(differ, 0U);
}

} // namespace
