// Records of list-directed write statements: where a record ends, the blanks
// before text items, and line limits too small for an item.
#include "recordio/list/fixed_records.h"
#include "recordio/text/real_item_text.h"
#include "recordio/units/record_length.h"
#include "recordio/units/unit_table.h"
#include "support/list_statement.h"
#include "support/process.h"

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
using records = std::vector<std::string>;

output_item text(std::string_view t) { return output_item::of(t); }

std::string single_text(float v) {
    std::string s(recordio::single_width, '#');
    recordio::real_item_text(v, s.data());
    return s;
}

std::string double_text(double v) {
    std::string s(recordio::double_width, '#');
    recordio::real_item_text(v, s.data());
    return s;
}

// The five items of a result line.
const output_item result_line[] = {
    output_item::of(0x1.8p-1F), text(","), output_item::of(0x1.4p+0), text(","), output_item::of(-0x1.3333333333333p-2),
};
const std::string axis = single_text(0x1.8p-1F); // "  0.7500000    "
const std::string first = double_text(0x1.4p+0); // "   1.25000000000000     "
const std::string second = double_text(-0x1.3333333333333p-2);

TEST(ListWrite, ResultLineIsOneRecordOf67Characters) {
    const records r = list_records(result_line, 80);
    ASSERT_EQ(r, (records{axis + " ," + first + " ," + second}));
    EXPECT_EQ(r[0].size(), 67U);
    // At 67 the next text would still fit: the limit is what the fit tests
    // count, not a fixed layout.
    EXPECT_EQ(list_records(result_line, 67).size(), 1U);
    EXPECT_EQ(list_records(result_line, 66).size(), 2U);
}

TEST(ListWrite, RecordLength40GivesThreeRecords) {
    const records r = list_records(result_line, 40);
    EXPECT_EQ(r, (records{axis + " ,", first + " ,", second}));
    ASSERT_EQ(r.size(), 3U);
    EXPECT_EQ(r[0].size(), 17U);
    EXPECT_EQ(r[1].size(), 26U);
    EXPECT_EQ(r[2].size(), 24U);
}

TEST(ListWrite, FitRules) {
    const std::string one = single_text(0x1p+0F); // "   1.000000    "
    struct statement {
        const char* what;
        std::vector<output_item> items;
        std::int32_t limit;
        records expected;
    };
    const statement cases[] = {
        {"a first text gets a blank", {text("abc")}, 80, {" abc"}},
        {"a text after a text gets none", {text("ab"), text("cd")}, 80, {" abcd"}},
        {"a text after a number gets one", {output_item::of(0x1p+0F), text("x")}, 80, {one + " x"}},
        {"numbers abut", {output_item::of(0x1p+0F), output_item::of(0x1p+0F)}, 30, {one + one}},
        {"a number that does not fit starts a record",
         {output_item::of(0x1p+0F), output_item::of(0x1p+0F)},
         29,
         {one, one}},
        {"a text exactly filling the room overshoots by its blank",
         {output_item::of(0x1p+0F), text("abcde")},
         20,
         {one + " abcde"}},
        {"a text that does not fit: the blank stays, the new record gets one",
         {output_item::of(0x1p+0F), text("abcdef")},
         20,
         {one + " ", " abcdef"}},
        {"a first text longer than the record has no blank", {text("abcd")}, 3, {"abcd"}},
        {"no blank when only one column is left", {text("a")}, 1, {"a"}},
        {"an empty text alone still gets the first-item blank", {text("")}, 80, {" "}},
        {"an empty record gets one blank", {text("")}, 1, {" "}},
        {"nothing is trimmed", {text("a  "), text("  ")}, 80, {" a    "}},
    };
    for (const statement& c : cases) {
        EXPECT_EQ(list_records(c.items, c.limit), c.expected) << c.what;
    }
}

// Limits below the width of a double item: each item that cannot fit in an
// empty record is placed whole in one of its own, and no item is lost.
TEST(ListWrite, LimitsBelowTheItemWidths) {
    EXPECT_EQ(list_records(result_line, 20), (records{axis + " ,", first, " ,", second}));
    EXPECT_EQ(list_records(result_line, 10), (records{axis, " ,", first, " ,", second}));
    EXPECT_EQ(list_records(result_line, 1), (records{axis, ",", first, ",", second}));
    std::string items = axis + "," + first + "," + second;
    std::erase(items, ' ');
    for (std::int32_t limit = 1; limit <= 23; ++limit) {
        std::string joined;
        for (const std::string& rec : list_records(result_line, limit)) {
            EXPECT_FALSE(rec.empty()) << limit;
            joined += rec;
        }
        std::erase(joined, ' ');
        EXPECT_EQ(joined, items) << limit;
    }
}

TEST(ListWrite, LongStatementsUseMoreThanTheStackBuffer) {
    const std::string long_text(1000, 'x');
    const records r =
        list_records(std::vector<output_item>{text(long_text), output_item::of(0x1p+0), text(long_text)}, 3000);
    ASSERT_EQ(r.size(), 1U);
    EXPECT_TRUE(r[0] == " " + long_text + double_text(0x1p+0) + " " + long_text);
    // With a smaller limit the second text begins a record of its own.
    const records split =
        list_records(std::vector<output_item>{text(long_text), output_item::of(0x1p+0), text(long_text)}, 2000);
    ASSERT_EQ(split.size(), 2U);
    EXPECT_TRUE(split[0] == " " + long_text + double_text(0x1p+0) + " ");
    EXPECT_TRUE(split[1] == " " + long_text);
}

// list_write hands each record to the unit, ended by CR LF, with the line
// limit of FORT_FMT_RECL.
TEST(ListWrite, WritesTheRecordsToTheUnit) {
    test_support::temp_dir dir;
    const std::string path = (dir / "result.csv").string();
    ::setenv("FORT_FMT_RECL", "40", 1);
    recordio::read_record_length_setting();
    recordio::unit& u = recordio::open_unit(16, path);
    test_support::list_write(u, result_line);
    ::unsetenv("FORT_FMT_RECL");
    recordio::read_record_length_setting();
    test_support::list_write(u, result_line);
    recordio::close_unit(16);
    EXPECT_EQ(test_support::read_file(path),
              axis + " ,\r\n" + first + " ,\r\n" + second + "\r\n" + axis + " ," + first + " ," + second + "\r\n");
}

// A statement of fixed layout writes the records list_write makes of the
// same items, CR LF after each, for other values than those it was laid out
// with: texts first, after a number and after a text, two numbers in a row,
// an integer item (which places nothing), at limits that break it anywhere.
// Laid out once for many statements, it writes only the numbers.
TEST(ListWrite, FixedLayoutMakesTheStatementsRecords) {
    const auto joined = [](const records& r) {
        std::string all;
        for (const std::string& rec : r) all += rec + "\r\n";
        return all;
    };
    const float singles[] = {0.0F, -0x1.8p+3F, 0x1.fffffep127F, 0x1p-149F};
    const double doubles[] = {0.0, 0x1.3333333333333p-2, -1e300, 0x1p-1074};
    for (std::int32_t limit = 1; limit <= 70; ++limit) {
        SCOPED_TRACE(limit);
        for (std::size_t i = 0; i < std::size(singles); ++i) {
            const float a = singles[i];
            const double b = doubles[i];
            const double c = doubles[(i + 1) % std::size(doubles)];
            const output_item shape[] = {text("t="),
                                         output_item::of(a),
                                         text("ab"),
                                         text(";"),
                                         output_item::of(b),
                                         output_item::of(c),
                                         output_item{recordio::item_kind::integer32}};
            const recordio::fixed_records layout(
                std::vector<output_item>{text("t="), output_item::of(0.0F), text("ab"), text(";"), output_item::of(0.0),
                                         output_item::of(0.0), output_item{recordio::item_kind::integer32}},
                limit);
            ASSERT_TRUE((layout.takes<float, double, double>()));
            const std::string expected = joined(list_records(shape, limit));
            std::string out(layout.bytes(), '#');
            layout.write(out.data(), a, b, c);
            ASSERT_EQ(out, expected);
            std::string many(3 * layout.bytes(), '#');
            layout.lay_out(many.data(), 3);
            std::string three;
            for (int k = 0; k < 3; ++k) {
                layout.write_numbers(many.data() + k * layout.bytes(), a, b, c);
                three += expected;
            }
            ASSERT_EQ(many, three);
        }
    }
}

} // namespace
