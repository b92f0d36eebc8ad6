// A sample file that the system makes as it is read: the files of /proc say
// that their size is 0, and a read at another offset than the end of the
// read before makes the file again from its start. Such a file is read as a
// stream, in order, and a report on its first sample line comes after the
// same reading at every thread count as on one thread (before, two or more
// threads read it in pieces at offsets, a page per read, for 17 s).
#include "support/pause_points.h"
#include "support/process.h"
#include "support/run_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

namespace {

using namespace test_support;

// The bytes the process `pid` has read so far, all its threads together.
long long bytes_read(int pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

TEST(StreamSource, AReportOnTheFirstLineOfAProcFileReadsAsMuchAtEveryThreadCount) {
    if (under_emulator()) GTEST_SKIP() << "the process's read counter counts the emulator's own reads";
    const std::string file = "/proc/kallsyms";
    {
        std::ifstream probe(file);
        std::string text((std::istreambuf_iterator<char>(probe)), std::istreambuf_iterator<char>());
        if (text.size() < (std::size_t{1} << 20)) GTEST_SKIP() << file << " is not readable here, or short";
    }
    const char* const thread_counts[] = {"1", "2", ""};
    std::map<std::string, long long> read;
    std::string first_err;
    int first_status = -1;
    for (const std::string threads : thread_counts) {
        SCOPED_TRACE("threads " + (threads.empty() ? std::string("all") : threads));
        run_dir d;
        // 2^17 points: the run is shared among threads.
        d.put("setting.ini", "'" + file + "' 2 131072 -1 'out.csv'\n");
        const pause_points points({"severe_report"});
        const run_options o = points.run_in(d.path(""), threads);
        const int pid = spawn_program(FOURIER_WITH_TEST_HOOKS, o, d.path("out"), d.path("err"));
        const bool reached = points.wait_reached("severe_report", pid);
        read[threads] = reached ? bytes_read(pid) : -1;
        points.release("severe_report");
        int signal = 0;
        const int status = wait_program(pid, &signal);
        ASSERT_TRUE(reached);
        // The first sample line holds an address and a letter: 59 or 64 by
        // the form the system shows the addresses in; the same at every count.
        EXPECT_TRUE(status == 59 || status == 64) << status;
        if (first_status < 0) {
            first_status = status;
            first_err = d.get("err");
        }
        EXPECT_EQ(status, first_status);
        EXPECT_EQ(d.get("err"), first_err);
    }
    // One thread reads what one read of at most 64 KiB gives (the system
    // makes a page or so per read) and the program's few small files; a pool
    // adds the few small files that tell the usable CPUs.
    EXPECT_GT(read["1"], 0);
    for (const auto& [threads, bytes] : read) {
        SCOPED_TRACE("threads " + (threads.empty() ? std::string("all") : threads));
        EXPECT_LT(bytes, read["1"] + 32 * 1024);
    }
}

} // namespace
