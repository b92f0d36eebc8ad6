// Whole runs of the built program while the system refuses underneath it: a
// full device, a read the system refuses, a file the user may not read. Each
// case checks the exact report, the exit status and what the files hold
// afterwards.
#include "support/disturbed_run.h"
#include "support/process.h"
#include "support/run_dir.h"
#include "support/sample_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace test_support;

// --- Writes the system refuses ---------------------------------------------

TEST(Faults, FullDeviceAsResultFileIsError38WithTheSystemLine) {
    run_dir d;
    d.put("setting.ini", settings_line(4096, "/dev/full"));
    d.put("s.csv", sample_file(4096));
    const auto r = d.run();
    EXPECT_EQ(r.exit_status, 38);
    EXPECT_EQ(r.err, "forrtl: No space left on device\n" + severe_line(38, "error during write", 16, "/dev/full"));
    EXPECT_EQ(r.out, "");
}

// --- Reads the system refuses, files the user may not read -----------------

TEST(Faults, ReadRefusedBySystemIsError39WithTheSystemLine) {
    run_dir d;
    d.put("setting.ini", "'/proc/self/mem', 4, 4, -1, 'r.csv'\n");
    const auto r = d.run();
    EXPECT_EQ(r.exit_status, 39);
    EXPECT_EQ(r.err, "forrtl: Input/output error\n" + severe_line(39, "error during read", 15, "/proc/self/mem"));
    EXPECT_FALSE(d.exists("r.csv"));
}

TEST(Faults, UnreadableSampleFileIsError9ForAnUnprivilegedUser) {
    run_dir d;
    d.put("setting.ini", settings_line(4, "r.csv"));
    d.put("s.csv", sample_file(4));
    d.put("r.csv", "an old result\r\n");
    fs::permissions(d.path("s.csv"), fs::perms::none);
    const auto r = d.run({}, false, /*unprivileged=*/true); // no file may change
    EXPECT_EQ(r.exit_status, 9);
    EXPECT_EQ(r.err, severe_line(9, "permission to access file denied", 15, d.abs("s.csv")));
}

} // namespace
