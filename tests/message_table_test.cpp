// The message table: completeness for every raisable number, the order the
// lookup relies on, and the catalog that can replace its texts.
#include "recordio/report/message_catalog.h"
#include "recordio/report/message_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace recordio;

TEST(MessageTable, EveryRaisableNumberHasItsRow) {
    for (error_number n : all_error_numbers) {
        const message_row* row = find_builtin_message(static_cast<std::int32_t>(n));
        ASSERT_NE(row, nullptr) << static_cast<int>(n);
        EXPECT_FALSE(row->text.empty());
        // Only the console event returns to its reporter; the rest end the run.
        EXPECT_EQ(row->severity, n == error_number::program_aborting ? severity::error : severity::severe)
            << static_cast<int>(n);
        // Unit rows take the unit number first and the file name second.
        auto d = row->text.find("unit %d");
        auto s = row->text.find("file %s");
        EXPECT_EQ(d == std::string_view::npos, s == std::string_view::npos) << row->text;
        if (d != std::string_view::npos) {
            EXPECT_LT(d, s);
        }
    }
    for (int part = 450; part <= 455; ++part) EXPECT_NE(find_builtin_message(part), nullptr) << part;
    EXPECT_NE(find_builtin_message(504), nullptr);
}

TEST(MessageTable, SortedByNumberAndUnknownNumbersHaveNoRow) {
    auto rows = builtin_messages();
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(),
                               [](const message_row& a, const message_row& b) { return a.number < b.number; }));
    EXPECT_EQ(std::adjacent_find(rows.begin(), rows.end(),
                                 [](const message_row& a, const message_row& b) { return a.number == b.number; }),
              rows.end());
    for (int n : {-1, 0, 8, 11, 201, 449, 456, 505, 100000}) EXPECT_EQ(find_builtin_message(n), nullptr) << n;
}

TEST(MessageCatalog, LocaleNamesFromMostToLeastSpecific) {
    struct row {
        const char* locale;
        std::vector<std::string> names;
    };
    const row cases[] = {
        {"de_DE.UTF-8@euro", {"de_DE.UTF-8@euro", "de_DE.UTF-8", "de_DE", "de"}},
        {"de_DE.UTF-8", {"de_DE.UTF-8", "de_DE", "de"}},
        {"fr_CA", {"fr_CA", "fr"}},
        {"ja", {"ja"}},
        // No catalog for the C locale, nor for names that would be paths.
        {"C", {}},
        {"POSIX", {}},
        {"C.UTF-8", {}},
        {"", {}},
        {"../../etc", {}},
        {"de/../../x", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(catalog_locale_names(c.locale), c.names) << c.locale;
}

TEST(MessageCatalog, ParsesNumberedLinesAndSkipsTheRest) {
    auto entries = parse_catalog("# comment\r\n"
                                 "24 Dateiende beim Lesen, Einheit %d, Datei %s\r\n"
                                 "\n"
                                 "454\tforrtl: schwer (%i): \n"
                                 "41\n"             // no text separator
                                 "x9 text\n"        // no number
                                 "200 Abbruch %s"); // last line without line end
    ASSERT_EQ(entries.size(), 3U);
    EXPECT_EQ(entries[0].number, 24);
    EXPECT_EQ(entries[0].text, "Dateiende beim Lesen, Einheit %d, Datei %s");
    EXPECT_EQ(entries[1].number, 454);
    EXPECT_EQ(entries[1].text, "forrtl: schwer (%i): "); // trailing blank kept, CR and LF gone
    EXPECT_EQ(entries[2].number, 200);
    EXPECT_EQ(entries[2].text, "Abbruch %s");
}
