// Whole runs of the built program at the limits of the process: a file-size
// limit reached while the result is written, and a record as long as the
// memory.
#include "support/disturbed_run.h"
#include "support/process.h"
#include "support/result_lines.h"
#include "support/run_dir.h"
#include "support/sample_file.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace test_support;

// At a file-size limit the write fails with EFBIG (SIGXFSZ ignored, whether
// the parent left it so or the program does it itself); the result file then
// holds exactly the whole lines that fitted, and not a byte of a cut line.
TEST(Faults, FileSizeLimitIsError38AndKeepsOnlyTheWholeLinesThatFitted) {
    constexpr int n = 4096;
    const std::string whole = reference_result(n);
    ASSERT_EQ(whole.size(), forward_header.size() + 69U * n);
    struct limit_case {
        const char* name;
        std::size_t limit;
        bool parent_ignores;
    };
    const std::size_t at_line_end = forward_header.size() + 69 * 100;
    const limit_case cases[] = {
        {"inside the header", 10, true},
        {"exactly after a line", at_line_end, true},
        {"in the middle of a line", at_line_end + 30, true},
        {"beyond the first flush", 150000, true},
        {"SIGXFSZ at its default in the parent", at_line_end + 30, false},
    };
    // An old, longer result; and the same run's result, of which the file
    // is cut after the records it already holds before they are written
    // again: either way nothing of it may stay beyond the lines that fitted.
    const std::string old_results[] = {std::string(200000, 'o'), whole + "an old last line\r\n"};
    for (const auto& c : cases) {
        for (const std::string& old_result : old_results) {
            SCOPED_TRACE(std::string(c.name) +
                         (old_result == old_results[0] ? ", other old result" : ", same old result"));
            run_dir d;
            d.put("setting.ini", settings_line(n, "r.csv"));
            d.put("s.csv", sample_file(n));
            d.put("r.csv", old_result);
            const std::string limit = "exec prlimit --fsize=" + std::to_string(c.limit) + " -- ";
            const auto r = run_with(d, (c.parent_ignores ? "trap '' XFSZ; " : "") + limit);
            EXPECT_EQ(r.exit_status, 38);
            EXPECT_EQ(r.err, "forrtl: File too large\n" + severe_line(38, "error during write", 16, d.abs("r.csv")));
            EXPECT_TRUE(same_bytes(d.get("r.csv"), lines_within(whole, c.limit)));
        }
    }
}

// --- A record as long as the memory ---------------------------------------------

// The record buffer grows in place: a sample line of L bytes takes about L of
// memory, not the old buffer and a doubled copy of it. The line's first
// character already makes it a syntax error, which needs the whole record.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(Faults, ALongRecordIsHeldInMemoryOnce) {
    constexpr long record_mib = 192;
    run_dir d;
    d.put("setting.ini", settings_line(4, "r.csv"));
    d.put("s.csv", "t,signal\nx");
    fs::resize_file(d.path("s.csv"), record_mib << 20); // sparse: zeros after the x
    const auto r = d.run();
    EXPECT_EQ(r.exit_status, 59);
    EXPECT_EQ(r.err, severe_line(59, "list-directed I/O syntax error", 15, d.abs("s.csv")));
    EXPECT_GT(r.peak_rss_kib, record_mib * 1024);
    EXPECT_LT(r.peak_rss_kib, (record_mib + 48) * 1024) << "the record was held more than once";
}
#endif

} // namespace
