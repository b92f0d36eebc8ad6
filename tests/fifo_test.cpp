// FIFOs where the program expects files: report files and catalogs whose
// open would block, settings and samples delivered through FIFOs, and a
// result file read by another process (to the end, not to the end, or not
// at all until an event ends the run).
#include "support/disturbed_run.h"
#include "support/proc_status.h"
#include "support/process.h"
#include "support/result_lines.h"
#include "support/run_dir.h"
#include "support/sample_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace test_support;

// --- Report files and catalogs that would block ----------------------------

// FORT0 or FOR_DIAGNOSTIC_LOG_FILE naming a FIFO that nobody reads: the file
// cannot be opened at once, so it is skipped and the report goes to the
// standard error stream as usual; the run ends as it would have.
TEST(Faults, ReportFilesThatAreFifosWithoutReaderAreSkipped) {
    for (const char* variable : {"FORT0", "FOR_DIAGNOSTIC_LOG_FILE"}) {
        SCOPED_TRACE(variable);
        run_dir d;
        ASSERT_EQ(mkfifo(d.path("fifo").c_str(), 0644), 0);
        test_support::run_options o;
        o.cwd = d.path("");
        o.set_env = {{"FOR_DISABLE_STACK_TRACE", "1"}, {variable, d.abs("fifo")}};
        o.timeout_seconds = 30;
        const auto r = test_support::run_program(FOURIER_BINARY, o);
        EXPECT_EQ(r.exit_status, 24);
        EXPECT_EQ(r.err, severe_line(24, "end-of-file during read", 14, d.abs("setting.ini")));
    }
}

// A FIFO that is read is a report file like any other: the report goes
// through it whole, also when the pipe holds less than the report and the
// reader is slow (the writes wait; they are not given up).
TEST(Faults, ReportFileFifoWithASlowReaderGetsTheWholeReport) {
    run_dir d;
    ASSERT_EQ(mkfifo(d.path("fifo").c_str(), 0644), 0);
    const int reader = ::open(d.path("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_GE(fcntl(reader, F_SETPIPE_SZ, 4096), 4096);
    test_support::run_options o;
    o.set_env = {{"FOR_DIAGNOSTIC_LOG_FILE", d.abs("fifo")}};
    o.args = {"deep", "300", "24", "14", "/s.ini"}; // a report as large as the buffer
    running run(test_support::spawn_program(std::string(TEST_DRIVER_DIR) + "/report_driver", o, "", d.path("err")));
    const int pid = run.pid();
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the pipe fills meanwhile
    std::string got;
    char buf[1024];
    for (bool ended = false;;) {
        const ssize_t k = ::read(reader, buf, sizeof buf);
        if (k > 0) {
            got.append(buf, static_cast<std::size_t>(k));
            continue;
        }
        if (ended) break;
        ended = test_support::program_ended(pid); // then one more pass drains the pipe
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(reader);
    EXPECT_EQ(run.wait().status, 24);
    const std::string err = read_file(d.path("err"));
    EXPECT_GT(err.size(), 16000U);
    EXPECT_TRUE(same_bytes(got, err));
}

// A catalog that is no regular file (a FIFO, whose open would wait for a
// writer) is no catalog: the built-in texts apply.
TEST(Faults, MessageCatalogIsReadOnlyFromARegularFile) {
    run_dir d;
    fs::create_directories(d.path("bin"));
    fs::create_directories(d.path("share/fourier/locale/xx"));
    fs::copy_file(FOURIER_BINARY, d.path("bin/fourier"));
    ASSERT_EQ(mkfifo(d.path("share/fourier/locale/xx/messages.txt").c_str(), 0644), 0);
    test_support::run_options o;
    o.cwd = d.path("");
    o.set_env = {{"FOR_DISABLE_STACK_TRACE", "1"}, {"LANG", "xx"}};
    o.unset_env = {"LC_ALL", "LC_MESSAGES"};
    o.timeout_seconds = 30;
    const auto r = test_support::run_program(d.path("bin/fourier").string(), o);
    EXPECT_EQ(r.exit_status, 24);
    EXPECT_EQ(r.err, severe_line(24, "end-of-file during read", 14, d.abs("setting.ini")));
}

// --- FIFOs as unit files -------------------------------------------------------

void write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t k = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (k <= 0) return; // the reader went away; the test's expectations show it
        done += static_cast<std::size_t>(k);
    }
}

// Reads the FIFO end `fd` (opened non-blocking) until the process `pid` has
// ended and the pipe is empty, or until `stop_after` bytes have come (or two
// minutes have passed).
std::string read_fifo(int fd, int pid, std::size_t stop_after = std::string::npos) {
    std::string got;
    char buf[65536];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (bool ended = false;;) {
        const std::size_t want = std::min(sizeof buf, stop_after - got.size());
        const ssize_t k = ::read(fd, buf, want);
        if (k > 0) {
            got.append(buf, static_cast<std::size_t>(k));
            if (got.size() >= stop_after) return got;
            continue;
        }
        if (ended || std::chrono::steady_clock::now() > deadline) return got;
        ended = test_support::program_ended(pid);
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The settings and the samples through FIFOs: each is read until its writer
// closes it, and then the usual end-of-file rules apply. The program holds no
// write end of its own, so it sees that end.
TEST(Faults, FifoSettingsAndSampleFilesEndWhenTheirWriterCloses) {
    constexpr int n = 1 << 14;
    const std::string whole = reference_result(n);
    const std::string all = sample_file(n);
    struct fifo_case {
        const char* name;
        bool settings_fifo;
        std::string sample_bytes;
        int status;
    };
    const fifo_case cases[] = {
        {"all samples", false, all, 0},
        {"the writer closes before the last sample", false, all.substr(0, all.find('\n', all.size() / 2) + 1), 24},
        {"nothing but the header", false, "t,signal\n", 24},
        {"the settings through a FIFO too", true, all, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run_dir d;
        ASSERT_EQ(mkfifo(d.path("s.csv").c_str(), 0644), 0);
        if (c.settings_fifo)
            ASSERT_EQ(mkfifo(d.path("setting.ini").c_str(), 0644), 0);
        else
            d.put("setting.ini", settings_line(n, "r.csv"));
        running run(spawn_with_pid(d, "exec "));
        const int pid = run.pid();
        if (c.settings_fifo) {
            const int fd = open_fifo_writer(d.path("setting.ini"), pid);
            ASSERT_GE(fd, 0);
            write_all(fd, settings_line(n, "r.csv"));
            ::close(fd);
        }
        const int fd = open_fifo_writer(d.path("s.csv"), pid);
        ASSERT_GE(fd, 0);
        write_all(fd, c.sample_bytes);
        ::close(fd);
        const ending e = run.wait();
        EXPECT_EQ(e.status, c.status);
        const std::string err = read_file(d.path("err"));
        if (c.status == 0) {
            EXPECT_EQ(err, "");
            EXPECT_TRUE(same_bytes(d.get("r.csv"), whole));
        } else {
            EXPECT_EQ(err, severe_line(24, "end-of-file during read", 15, d.abs("s.csv")));
            EXPECT_FALSE(d.exists("r.csv"));
        }
    }
}

// A result file that is a FIFO is written the way tee writes one: every
// record reaches the reader; a reader that leaves is error 38 with the
// system's line; without a reader the run waits for one, and an event still
// ends it (with a report file that is a FIFO without a reader, too).
TEST(Faults, FifoResultFileDeliversEveryRecordToItsReader) {
    if (test_support::under_emulator())
        GTEST_SKIP() << "/proc shows the host's system-call numbers of the emulator, not the program's";
    constexpr int n = 1 << 16;
    const std::string whole = reference_result(n);
    struct reader_case {
        const char* name;
        std::size_t stop_after; // the reader leaves after these bytes
        int status;
        bool broken_pipe;
    };
    for (const reader_case& c : {reader_case{"a reader to the end", std::string::npos, 0, false},
                                 reader_case{"a reader that leaves", 300000, 38, true}}) {
        SCOPED_TRACE(c.name);
        run_dir d;
        d.put("setting.ini", settings_line(n, "r.csv"));
        d.put("s.csv", sample_file(n));
        ASSERT_EQ(mkfifo(d.path("r.csv").c_str(), 0644), 0);
        const int reader = ::open(d.path("r.csv").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        running run(spawn_with_pid(d, "exec "));
        const int pid = run.pid();
        const std::string got = read_fifo(reader, pid, c.stop_after);
        ::close(reader);
        EXPECT_EQ(run.wait().status, c.status);
        if (c.broken_pipe) {
            EXPECT_EQ(read_file(d.path("err")),
                      "forrtl: Broken pipe\n" + severe_line(38, "error during write", 16, d.abs("r.csv")));
            EXPECT_EQ(whole.compare(0, got.size(), got), 0);
        } else {
            EXPECT_EQ(read_file(d.path("err")), "");
            EXPECT_TRUE(same_bytes(got, whole));
        }
    }
    {
        SCOPED_TRACE("no reader, then control-C");
        run_dir d;
        d.put("setting.ini", settings_line(n, "r.csv"));
        d.put("s.csv", sample_file(n));
        ASSERT_EQ(mkfifo(d.path("r.csv").c_str(), 0644), 0);
        ASSERT_EQ(mkfifo(d.path("log").c_str(), 0644), 0);
        running run(spawn_with_pid(d, "exec ", {{"FOR_DIAGNOSTIC_LOG_FILE", d.abs("log")}}));
        const int pid = run.pid();
        // Waits in the open of the result file, for a reader.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (test_support::blocked_system_call(pid) != SYS_openat && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(test_support::blocked_system_call(pid), SYS_openat) << read_file(d.path("err"));
        kill(pid, SIGINT);
        EXPECT_EQ(run.wait().status, 130);
        EXPECT_EQ(read_file(d.path("err")), "forrtl: error (200): program aborting due to control-C event\n");
    }
}

} // namespace
