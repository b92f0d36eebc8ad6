// Records read from and written to files through connected units.
#include "recordio/units/record_input.h"
#include "recordio/units/record_output.h"
#include "recordio/units/unit_table.h"
#include "support/intercepted_report.h"
#include "support/process.h"
#include "support/result_lines.h"
#include "support/unit_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using recordio::read_mode;
using recordio::read_status;
using test_support::failure_of;
using test_support::read_file;
using test_support::write_file;

constexpr std::int32_t err_eof = 24, err_write = 38, err_read = 39, err_readonly = 47, err_buffer = 98;

class Records : public ::testing::Test {
protected:
    test_support::temp_dir dir;
    test_support::intercept_reports intercept;

    recordio::unit& open_with(const std::string& name, const std::string& content) {
        write_file(dir / name, content);
        return recordio::open_unit(15, (dir / name).string());
    }
    void TearDown() override { recordio::close_all_units(); }
};

// Every record of the unit in `mode`, up to the first end of file.
std::vector<std::string> all_records(recordio::unit& u, read_mode mode) {
    std::vector<std::string> got;
    std::string_view r;
    while (recordio::try_read_record(u, mode, r) == read_status::ok) got.emplace_back(r);
    return got;
}

TEST_F(Records, TerminatorsAndTheCtrlZRecord) {
    struct row {
        std::string content;
        read_mode mode;
        std::vector<std::string> records;
    };
    const row rows[] = {
        {"", read_mode::list_directed, {}},
        {"a\nb\n", read_mode::list_directed, {"a", "b"}},
        {"a\r\nb\r\n", read_mode::list_directed, {"a", "b"}},
        {"a\nlast", read_mode::list_directed, {"a", "last"}},
        {"last\r", read_mode::skip, {"last"}},
        {"\n\n", read_mode::list_directed, {"", ""}},
        {"one\rtwo\rthree\r", read_mode::skip, {"one\rtwo\rthree"}},
        {"x\r\r\n", read_mode::list_directed, {"x"}},
        {"x\r\r\n", read_mode::skip, {"x\r"}},
        {"\r\n", read_mode::list_directed, {""}},
        {"a\r b\n", read_mode::list_directed, {"a\r b"}},
        // A lone Ctrl-Z ends the reading even with records after it.
        {"a\n\x1a\nb\n", read_mode::list_directed, {"a"}},
        {"a\n\x1a\r\r\n", read_mode::list_directed, {"a"}},
        {"a\n\x1a", read_mode::skip, {"a"}},
        {"\x1a\x1a\n\x1a z\n", read_mode::list_directed, {"\x1a\x1a", "\x1a z"}},
        {"\xef\xbb\xbfhead\n", read_mode::list_directed, {"\xef\xbb\xbfhead"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.content));
        recordio::unit& u = open_with("in.txt", r.content);
        EXPECT_EQ(all_records(u, r.mode), r.records);
        recordio::close_unit(15);
    }
}

TEST_F(Records, EndOfFileStaysAndIsError24) {
    recordio::unit& u = open_with("in.txt", "only\n");
    EXPECT_EQ(recordio::read_record(u, read_mode::list_directed), "only");
    EXPECT_EQ(failure_of([&] { recordio::read_record(u, read_mode::list_directed); }), err_eof);
    EXPECT_EQ(failure_of([&] { recordio::skip_record(u); }), err_eof);
}

TEST_F(Records, RecordsLongerThanTheBufferAndAcrossBlocks) {
    // Lengths around the 64 KiB read block and its doublings.
    std::vector<std::string> expected;
    std::string content;
    for (std::size_t len : {0UL, 65535UL, 65536UL, 1UL, 200000UL, 131071UL, 3UL}) {
        std::string rec(len, 'x');
        for (std::size_t i = 0; i < len; i += 997) rec[i] = static_cast<char>('a' + i % 26);
        expected.push_back(rec);
        content += rec + "\r\n";
    }
    recordio::unit& u = open_with("long.txt", content);
    // The buffer grows by doubling to fit the longest only.
    u.input.set_limits({.buffer_bytes = 512UL * 1024});
    EXPECT_EQ(all_records(u, read_mode::list_directed), expected);
}

TEST_F(Records, EveryShortLengthAndEveryPlaceOfTheLf) {
    // The LF of a short record is looked for in 16-byte steps first: records
    // of 0 to 70 bytes, after prefixes that move them against the steps,
    // come back whole, and a last record without LF too.
    std::vector<std::string> expected;
    std::string content;
    for (std::size_t shift = 0; shift < 17; ++shift) {
        expected.emplace_back(shift, 'p');
        content += expected.back() + "\n";
        for (std::size_t len = 0; len <= 70; ++len) {
            std::string rec(len, 'r');
            for (std::size_t i = 0; i < len; ++i) rec[i] = static_cast<char>('a' + (i + len) % 26);
            expected.push_back(rec);
            content += rec + "\n";
        }
    }
    expected.emplace_back(20, 'z');
    content += expected.back();
    recordio::unit& u = open_with("short.txt", content);
    EXPECT_EQ(all_records(u, read_mode::list_directed), expected);
}

TEST_F(Records, SkipPassesOverA100MegabyteHeaderWithoutHoldingIt) {
    std::string content;
    content.resize(100'000'000, 'h');
    content += "\r\n1.5,2.5\n";
    recordio::unit& u = open_with("big.csv", content);
    u.input.set_limits({.buffer_bytes = 64 * 1024});
    recordio::skip_record(u);
    EXPECT_EQ(recordio::read_record(u, read_mode::list_directed), "1.5,2.5");
}

TEST_F(Records, SkipRecordEndsOnALoneCtrlZAndReadsWhatFollows) {
    struct row {
        std::string content;
        std::int32_t error; // of the skip
        std::string next;   // the record after it
    };
    const row rows[] = {
        {"\x1a\n", err_eof, ""},
        {"\x1a\r\n", err_eof, ""},
        {"\x1a\r\r\nrest\n", 0, "rest"},
        {"\x1a"
         "a\nrest\n",
         0, "rest"},
        {"\nrest", 0, "rest"},
        {"header only", 0, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.content));
        recordio::unit& u = open_with("h.txt", r.content);
        EXPECT_EQ(failure_of([&] { recordio::skip_record(u); }), r.error);
        if (r.error == 0 && !r.next.empty()) {
            EXPECT_EQ(recordio::read_record(u, read_mode::list_directed), r.next);
        } else if (r.error == 0) {
            EXPECT_EQ(failure_of([&] { recordio::read_record(u, read_mode::list_directed); }), err_eof);
        }
        recordio::close_unit(15);
    }
}

TEST_F(Records, ABufferThatCannotGrowIsError98AndARefusedRead39) {
    recordio::unit& u = open_with("in.txt", std::string(300000, 'y') + "\n");
    u.input.set_limits({.buffer_bytes = 128 * 1024});
    EXPECT_EQ(failure_of([&] { recordio::read_record(u, read_mode::list_directed); }), err_buffer);
    EXPECT_EQ(u.os_error, 0);

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    recordio::unit writer_end;
    writer_end.number = 15;
    writer_end.fd = ends[1]; // reading the write end is refused
    EXPECT_EQ(failure_of([&] { recordio::read_record(writer_end, read_mode::list_directed); }), err_read);
    EXPECT_EQ(writer_end.os_error, EBADF);
    close(ends[0]);
    close(ends[1]);
}

TEST_F(Records, OutputIsRecordsEndedByCrLfAndReplacesALongerFile) {
    write_file(dir / "out.csv", std::string(5000, 'o') + "\n");
    recordio::unit& u = recordio::open_unit(16, (dir / "out.csv").string());
    recordio::write_text_record(u, "Freq,Amp,Phase,FOURIER,TRANSFORM");
    recordio::write_record(u, "");
    recordio::write_record(u, "  1.0 , 2 ");
    // Until the first records reach the file, the old content stays.
    EXPECT_EQ(read_file(dir / "out.csv").size(), 5001U);
    recordio::close_unit(16);
    EXPECT_EQ(read_file(dir / "out.csv"), "Freq,Amp,Phase,FOURIER,TRANSFORM\r\n\r\n  1.0 , 2 \r\n");
}

TEST_F(Records, AfterEveryFlushTheFileHoldsExactlyTheRecordsSoFar) {
    write_file(dir / "out.csv", std::string(3'000'000, 'o'));
    recordio::unit& u = recordio::open_unit(16, (dir / "out.csv").string());
    std::string written;
    for (int i = 0; i < 20000; ++i) {
        std::string rec = "record " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 50), '.');
        recordio::write_record(u, rec);
        written += rec + "\r\n";
        if (i % 5000 == 4999 && i > 5000) { // a flush has happened by now
            std::string now = read_file(dir / "out.csv");
            ASSERT_EQ(now, written.substr(0, now.size()));
            ASSERT_TRUE(now.empty() || now.ends_with("\r\n"));
        }
    }
    recordio::write_record(u, std::string(600'000, 'L')); // longer than the output buffer
    written += std::string(600'000, 'L') + "\r\n";
    recordio::close_unit(16);
    EXPECT_EQ(read_file(dir / "out.csv"), written);
}

TEST_F(Records, AFileOnlyReadIsUnchanged) {
    recordio::unit& u = open_with("keep.txt", "a\nb\nc\n");
    EXPECT_EQ(recordio::read_record(u, read_mode::list_directed), "a");
    recordio::close_unit(15);
    EXPECT_EQ(read_file(dir / "keep.txt"), "a\nb\nc\n");
}

TEST_F(Records, WriteToAReadOnlyUnitIsError47AndWritesNothing) {
    write_file(dir / "held.csv", "old content\n");
    recordio::open_unit(16, (dir / "held.csv").string());
    recordio::unit& second = recordio::open_unit(17, (dir / "held.csv").string()); // finds the lock
    ASSERT_TRUE(second.read_only);
    EXPECT_EQ(failure_of([&] { recordio::write_record(second, "x"); }), err_readonly);
    recordio::close_all_units();
    EXPECT_EQ(read_file(dir / "held.csv"), "old content\n");
}

TEST_F(Records, ARefusedWriteIsError38WithTheSystemCode) {
    recordio::unit& full = recordio::open_unit(16, "/dev/full");
    EXPECT_FALSE(full.disk_file);
    recordio::write_record(full, "gathered, not yet written");
    EXPECT_EQ(failure_of([&] { recordio::close_unit(16); }), err_write);
    EXPECT_EQ(full.os_error, ENOSPC);
}

TEST_F(Records, AtTheFileSizeLimitTheFileKeepsOnlyWholeRecords) {
    write_file(dir / "out.csv", std::string(1'000'000, 'o'));
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 300'000; // inside the second flush
    recordio::unit& u = recordio::open_unit(16, (dir / "out.csv").string());
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string rec(99, 'r');
    std::int32_t error = failure_of([&] {
        for (int i = 0; i < 10000; ++i) recordio::write_record(u, rec);
    });
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(error, err_write);
    EXPECT_EQ(u.os_error, EFBIG);
    std::string now = read_file(dir / "out.csv");
    EXPECT_EQ(now.size() % 101, 0U);
    EXPECT_GT(now.size(), 200'000U);
    for (std::size_t at = 0; at < now.size(); at += 101) ASSERT_EQ(now.substr(at, 101), rec + "\r\n");
}

TEST_F(Records, ClosingAllUnitsFromAnotherThreadLeavesWholeRecords) {
    recordio::unit& u = recordio::open_unit(16, (dir / "out.csv").string());
    // The writer outlives this test: after close_all_units it goes on until
    // the unit parks it, so it shares nothing with the test's stack. Its
    // counter lives on the heap, owned by the thread as well, and the unit
    // stays in memory once disconnected.
    auto count = std::make_shared<std::atomic<int>>(0);
    std::thread writer([&u, count] {
        for (;;) {
            recordio::write_record(u, std::string(33, static_cast<char>('a' + *count % 26)));
            ++*count;
        }
    });
    while (*count < 30000) std::this_thread::yield();
    recordio::close_all_units(); // the writer now waits for the end of the process
    writer.detach();
    const int at_close = *count;
    std::string now = read_file(dir / "out.csv");
    ASSERT_GE(now.size(), 30000U * 35);
    ASSERT_EQ(now.size() % 35, 0U);
    for (std::size_t at = 0; at < now.size(); at += 35) ASSERT_EQ(now.substr(at + 33, 2), "\r\n");
    // The retired unit takes no further record: at most the one under way
    // when the units were closed is finished; the file does not grow.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LE(*count, at_close + 1);
    EXPECT_EQ(read_file(dir / "out.csv").size(), now.size());
}

// ---- blocks of whole records from the writer's own memory -------------------

// `count` records "record <i>" with CR LF, of varied lengths.
std::string record_block(int count, int from = 0) {
    std::string block;
    for (int i = from; i < from + count; ++i) block += "record " + std::to_string(i) + "\r\n";
    return block;
}

// A block reaches the file at once, after the records pending in the unit,
// and the first transfer cuts the old, longer content off.
TEST_F(Records, ABlockFollowsThePendingRecordsAndCutsOffTheOldContent) {
    write_file(dir / "out.csv", std::string(5'000'000, 'o') + "\n");
    recordio::unit& u = recordio::open_unit(16, (dir / "out.csv").string());
    recordio::write_text_record(u, "Freq,Amp,Phase,FOURIER,TRANSFORM");
    EXPECT_EQ(read_file(dir / "out.csv").size(), 5'000'001U) << "the header is only pending";
    std::string expected = "Freq,Amp,Phase,FOURIER,TRANSFORM\r\n" + record_block(3);
    recordio::write_record_block(u, recordio::output_position(u), record_block(3));
    EXPECT_EQ(read_file(dir / "out.csv"), expected);
    // Records of the unit's buffer and blocks interleave in the order written;
    // an empty block hands over the pending records alone.
    recordio::write_record(u, "between");
    recordio::write_record_block(u, recordio::output_position(u), "");
    expected += "between\r\n";
    EXPECT_EQ(read_file(dir / "out.csv"), expected);
    const std::string big = record_block(300'000, 3); // larger than the unit's buffer
    recordio::write_record(u, "before the big one");
    recordio::write_record_block(u, recordio::output_position(u), big);
    recordio::write_record(u, "last");
    expected += "before the big one\r\n" + big + "last\r\n";
    recordio::close_unit(16);
    EXPECT_EQ(read_file(dir / "out.csv"), expected);
}

// A block that the system refuses at the file-size limit leaves the longest
// run of whole records within the limit, pending ones included, and nothing
// more goes out on the unit.
TEST_F(Records, ABlockRefusedAtTheFileSizeLimitLeavesOnlyWholeRecords) {
    const std::string block = record_block(30'000);
    const std::string all = "header\r\n" + block;
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Inside the pending record, exactly after it, exactly after a record of
    // the block, inside one, and far into the block.
    for (const std::size_t limit :
         {std::size_t{5}, std::size_t{8}, std::size_t{18}, std::size_t{22}, std::size_t{250'007}}) {
        SCOPED_TRACE(limit);
        write_file(dir / "out.csv", std::string(400'000, 'o'));
        recordio::unit& u = recordio::open_unit(16, (dir / "out.csv").string());
        recordio::write_text_record(u, "header");
        rlimit small = old;
        small.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const std::int32_t error =
            failure_of([&] { recordio::write_record_block(u, recordio::output_position(u), block); });
        const std::int32_t again =
            failure_of([&] { recordio::write_record_block(u, recordio::output_position(u), "more\r\n"); });
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_EQ(error, err_write);
        EXPECT_EQ(u.os_error, EFBIG);
        EXPECT_EQ(again, err_write);
        EXPECT_EQ(read_file(dir / "out.csv"), test_support::lines_within(all, limit));
        recordio::close_all_units();
    }
}

TEST_F(Records, ABlockToAFullDeviceIs38AndToAReadOnlyUnit47) {
    recordio::unit& full = recordio::open_unit(16, "/dev/full");
    EXPECT_EQ(
        failure_of([&] { recordio::write_record_block(full, recordio::output_position(full), record_block(10)); }),
        err_write);
    EXPECT_EQ(full.os_error, ENOSPC);
    recordio::close_all_units();

    write_file(dir / "held.csv", "old content\n");
    recordio::open_unit(16, (dir / "held.csv").string());
    recordio::unit& second = recordio::open_unit(17, (dir / "held.csv").string()); // finds the lock
    ASSERT_TRUE(second.read_only);
    EXPECT_EQ(
        failure_of([&] { recordio::write_record_block(second, recordio::output_position(second), record_block(10)); }),
        err_readonly);
    recordio::close_all_units();
    EXPECT_EQ(read_file(dir / "held.csv"), "old content\n");
}

// A unit that close_all_units has disconnected takes no block: the thread
// that hands one over waits for the end of the process instead.
TEST_F(Records, ABlockForADisconnectedUnitIsNotWritten) {
    recordio::unit& u = recordio::open_unit(16, (dir / "out.csv").string());
    recordio::write_text_record(u, "header");
    recordio::close_all_units();
    ASSERT_EQ(read_file(dir / "out.csv"), "header\r\n");
    // The block lives on the heap with the thread, which never returns.
    auto block = std::make_shared<std::string>(record_block(1000));
    auto returned = std::make_shared<std::atomic<bool>>(false);
    std::thread writer([&u, block, returned] {
        recordio::write_record_block(u, recordio::output_position(u), *block);
        *returned = true;
    });
    writer.detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(*returned);
    EXPECT_EQ(read_file(dir / "out.csv"), "header\r\n");
}

// Once the end of the run is claimed, a block is not written (the thread
// waits for the end), while the records pending before the claim are
// written out by the end of the run. The claim holds for the rest of the
// process, so it is made in a child.
TEST_F(Records, ABlockAfterTheClaimOfTheEndIsNotWritten) {
    if (test_support::under_emulator())
        GTEST_SKIP() << "the threadsafe death test re-executes the test program, which the host kernel cannot start "
                        "without the emulator";
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // earlier tests may have left parked threads
    const std::string path = (dir / "out.csv").string();
    write_file(dir / "out.csv", "old content that stays until the end of the run\n");
    EXPECT_EXIT(
        {
            recordio::set_severe_interceptor(nullptr);
            recordio::unit& u = recordio::open_unit(16, path);
            recordio::write_text_record(u, "header");
            recordio::stop_transfers();
            std::atomic<bool> returned{false};
            std::thread writer([&] {
                recordio::write_record_block(u, recordio::output_position(u), record_block(1000));
                returned = true;
            });
            writer.detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const bool untouched = read_file(path) == "old content that stays until the end of the run\n";
            recordio::close_all_units();
            const bool header_only = read_file(path) == "header\r\n";
            std::_Exit(!returned && untouched && header_only ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace

// ---- whole runs --------------------------------------------------------------

namespace {

using test_support::run_unit_driver;

std::string severe(int number, const std::string& text) {
    return "forrtl: severe (" + std::to_string(number) + "): " + text + "\n";
}

TEST(RecordRuns, AFailingRunKeepsTheRecordsItWroteAndNoneOfTheOldContent) {
    test_support::temp_dir dir;
    write_file(dir / "out.csv", std::string(10000, 'o') + "\n");
    auto run = run_unit_driver(dir.path(), {"open", "16", "out.csv", "write", "16", "header", "write", "16", "line",
                                            "open", "15", "missing/in.csv"});
    EXPECT_EQ(run.exit_status, 29);
    EXPECT_EQ(read_file(dir / "out.csv"), "header\r\nline\r\n");
}

TEST(RecordRuns, ARefusedWriteShowsTheSystemLineAndLeavesWholeRecords) {
    test_support::temp_dir dir;
    auto full = run_unit_driver(dir.path(), {"open", "16", "/dev/full", "write", "16", "x", "close", "16"});
    EXPECT_EQ(full.exit_status, 38);
    EXPECT_EQ(full.err,
              "forrtl: No space left on device\n" + severe(38, "error during write, unit 16, file /dev/full"));

    std::string rec(99, 'r');
    auto big = run_unit_driver(dir.path(), {"fsize", "300000", "open", "16", "out.csv", "repeat", "16", "10000", rec});
    EXPECT_EQ(big.exit_status, 38);
    EXPECT_EQ(big.err, "forrtl: File too large\n" +
                           severe(38, "error during write, unit 16, file " + (dir / "out.csv").string()));
    std::string now = read_file(dir / "out.csv");
    EXPECT_GT(now.size(), 0U);
    EXPECT_LE(now.size(), 300000U);
    EXPECT_EQ(now.size() % 101, 0U);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(RecordRuns, ARecordTooLongForTheMemoryLeftIs98) {
    if (test_support::under_emulator())
        GTEST_SKIP() << "the address-space limit falls on the emulator's own reservations, not on the program's buffer";
    test_support::temp_dir dir;
    {
        // 256 MiB without a line end, sparse: nothing is stored, zeros are read.
        int fd = ::open((dir / "huge.txt").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(ftruncate(fd, 256L << 20), 0);
        ::close(fd);
    }
    // Skipping needs no room for the record; reading it does.
    auto run = run_unit_driver(dir.path(), {"aslimit", "64", "open", "15", "huge.txt", "skip", "15", "close", "15",
                                            "open", "15", "huge.txt", "read", "15"});
    EXPECT_EQ(run.exit_status, 98);
    EXPECT_EQ(run.err, severe(98, "cannot allocate memory for the file buffer - out of memory, unit 15, file " +
                                      (dir / "huge.txt").string()));
}
#endif

TEST(RecordRuns, EndOfFileNamesTheUnitAndFile) {
    test_support::temp_dir dir;
    write_file(dir / "signal.csv", "header only\r\n");
    auto run = run_unit_driver(dir.path(), {"open", "15", "signal.csv", "skip", "15", "read", "15"});
    EXPECT_EQ(run.exit_status, 24);
    EXPECT_EQ(run.err, severe(24, "end-of-file during read, unit 15, file " + (dir / "signal.csv").string()));
}

} // namespace
