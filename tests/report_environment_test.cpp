// The switch rule of the report variables and the choice of trace.
#include "recordio/report/report_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace recordio;

TEST(ReportEnvironment, SwitchRule) {
    // A leading T or Y in either case is enough, whatever follows, so "Yx" counts as set.
    // Otherwise the whole text must be digits with at least one nonzero: "007" is set, and the
    // thirty-digit value would overflow a 64-bit integer yet still counts.
    for (const char* v : {"1", "7", "007", "123456789012345678901234567890", "T", "true", "t", "Y", "yes", "y", "Yx"})
        EXPECT_TRUE(flag_value_set(v)) << v;
    // One blank, sign or letter among the digits turns the switch off, as in "1x".
    for (const char* v : {"", "0", "000", "no", "N", "false", "F", "on", " 1", "1 ", "-1", "+1", "1x", "x"})
        EXPECT_FALSE(flag_value_set(v)) << '"' << v << '"';
    // getenv returns null for an unset variable, which must read as off.
    EXPECT_FALSE(flag_value_set(nullptr));
}

TEST(ReportEnvironment, TraceChoice) {
    // Same order as values[] below, since the loop pairs them by index.
    const char* vars[] = {"FOR_DISABLE_STACK_TRACE", "FOR_FORCE_STACK_TRACE", "FOR_ENABLE_VERBOSE_STACK_TRACE",
                          "TBK_ENABLE_VERBOSE_STACK_TRACE"};
    struct row {
        const char* disable;
        const char* force;
        const char* verbose;
        const char* tbk_verbose;
        trace_choice info, error, severe;
    };
    using enum trace_choice;
    // Null leaves a variable unset. Forcing adds a trace for info, while verbose alone changes
    // only the form of a trace already due, so info stays none.
    const row cases[] = {
        {nullptr, nullptr, nullptr, nullptr, none, table, table},
        {"1", nullptr, nullptr, nullptr, none, none, none},
        {"0", nullptr, nullptr, nullptr, none, table, table},
        {nullptr, "y", nullptr, nullptr, table, table, table},
        {"true", "y", nullptr, nullptr, none, none, none}, // disabling wins
        {nullptr, nullptr, "1", nullptr, none, verbose, verbose},
        {nullptr, nullptr, nullptr, "Yes", none, verbose, verbose},
        {nullptr, nullptr, "no", "0", none, table, table},
        {nullptr, "1", "1", nullptr, verbose, verbose, verbose},
        {"1", nullptr, "1", nullptr, none, none, none},
    };
    for (const auto& c : cases) {
        const char* values[] = {c.disable, c.force, c.verbose, c.tbk_verbose};
        // Unsetting the null entries keeps one row's settings from leaking into the next.
        for (int i = 0; i < 4; ++i) {
            if (values[i] != nullptr)
                setenv(vars[i], values[i], 1);
            else
                unsetenv(vars[i]);
        }
        SCOPED_TRACE(testing::Message() << (c.disable ? c.disable : "-") << ' ' << (c.force ? c.force : "-") << ' '
                                        << (c.verbose ? c.verbose : "-") << ' '
                                        << (c.tbk_verbose ? c.tbk_verbose : "-"));
        EXPECT_EQ(chosen_trace(severity::info), c.info);
        EXPECT_EQ(chosen_trace(severity::none), c.info);
        EXPECT_EQ(chosen_trace(severity::error), c.error);
        EXPECT_EQ(chosen_trace(severity::severe), c.severe);
    }
    for (const char* v : vars) unsetenv(v);
}
