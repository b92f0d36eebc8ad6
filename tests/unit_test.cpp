// Connecting and disconnecting units: names, devices, sharing, open errors.
#include "recordio/units/record_input.h"
#include "recordio/units/record_length.h"
#include "recordio/units/record_output.h"
#include "recordio/units/unit_table.h"
#include "support/intercepted_report.h"
#include "support/process.h"
#include "support/unit_driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using test_support::failure_of;
using test_support::read_file;
using test_support::write_file;

// Units live in a table that outlasts a test, so TearDown closes them all; otherwise one test's
// connections would show up in the next. googletest runs TearDown before the members are
// destroyed, so the units are closed while the temporary directory still exists.
class Units : public ::testing::Test {
protected:
    test_support::temp_dir dir;
    test_support::intercept_reports intercept;
    void TearDown() override { recordio::close_all_units(); }

    // The error of opening `name` on unit 15 (0 when it opens).
    std::int32_t open_error(const std::string& name) {
        // A name that does open leaves unit 15 connected until TearDown; after a refusal the
        // callers can also check that find_unit(15) gives null.
        return failure_of([&] { recordio::open_unit(15, name); });
    }
};

TEST_F(Units, AMissingFileIsCreatedEmptyAndKept) {
    std::string value = "  " + (dir / "new.csv").string();
    // The value is padded to 300 characters and "extra" lands at positions 280 to 284, past the
    // 256 that count. The two leading blanks and the padding must both vanish from file_name. The
    // temporary path has to be short enough to fit within those 256 characters.
    value.resize(300, ' ');
    value.replace(280, 5, "extra"); // characters after the 256th do not count
    recordio::unit& u = recordio::open_unit(15, value);
    EXPECT_EQ(u.file_name, (dir / "new.csv").string());
    EXPECT_TRUE(u.disk_file);
    EXPECT_FALSE(u.read_only);
    // The table must hand back the very unit that open_unit returned, not an equal one, hence the
    // comparison of addresses.
    EXPECT_EQ(recordio::find_unit(15), &u);
    recordio::close_unit(15);
    EXPECT_EQ(recordio::find_unit(15), nullptr);
    EXPECT_TRUE(fs::exists(dir / "new.csv"));
    EXPECT_EQ(fs::file_size(dir / "new.csv"), 0U);
}

TEST_F(Units, ARelativeNameIsShownAbsoluteWithDotDotResolved) {
    fs::create_directory(dir / "run");
    // The working directory belongs to the whole process, so it is saved here and put back before
    // the checks. From dir/run the name "../data.txt " loses its trailing blank and becomes
    // dir/data.txt.
    fs::path old = fs::current_path();
    fs::current_path(dir / "run");
    recordio::unit& u = recordio::open_unit(14, "../data.txt ");
    fs::current_path(old);
    EXPECT_EQ(u.file_name, (dir / "data.txt").string());
    EXPECT_TRUE(fs::exists(dir / "data.txt"));
}

TEST_F(Units, OpenErrorsByTheReasonOfTheRefusal) {
    fs::create_directory(dir / "subdir");
    write_file(dir / "plain", "x");
    // A link that points to itself can be created but not resolved: opening it fails with ELOOP,
    // which has no number of its own and falls under 30.
    fs::create_symlink(dir / "loop", dir / "loop");
    struct row {
        std::string name;
        std::int32_t error;
    };
    const row rows[] = {
        {(dir / "missing" / "f.csv").string(), 29},
        {(dir / "plain" / "f.csv").string(), 29}, // a file used as a directory
        {"   ", 29},                              // the empty name
        {(dir / "subdir").string(), 9},
        {(dir / "subdir").string() + "/", 9},
        {std::string(256, 'n'), 43},                        // too long to be made absolute, too long a component
        {(dir / "a").string() + std::string("\0b", 2), 43}, // would open another file
        {(dir / "loop").string(), 30},
        {"PRN", 42},
        {"lpt1", 42},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(open_error(r.name), r.error);
        EXPECT_EQ(recordio::find_unit(15), nullptr);
    }
    // A C call would stop at the zero character inside the name and create "a" instead, so the
    // refusal has to come before the system sees the name.
    EXPECT_FALSE(fs::exists(dir / "a"));
}

// The number alone does not tell the cases apart: EMFILE and ELOOP both end as 30. The flag does,
// and it shows in the report: the "loop" run below prints a system line before the severe line,
// the "nofile" run does not.
TEST_F(Units, TheSystemCodeStaysOnlyForOtherReasons) {
    const std::pair<int, std::int32_t> rows[] = {
        {ENOENT, 29}, {ENOTDIR, 29}, {ENAMETOOLONG, 43}, {EINVAL, 43}, {EEXIST, 10}, {EACCES, 9},
        {EROFS, 9},   {EISDIR, 9},   {ENXIO, 42},        {ENODEV, 42}, {EMFILE, 30}, {ENFILE, 30},
    };
    for (auto [code, error] : rows) {
        // Preset to the opposite of what is expected, here and in the second loop, so a function
        // that left the flag untouched would fail.
        bool keep = true;
        EXPECT_EQ(static_cast<std::int32_t>(recordio::open_error_number(code, keep)), error) << code;
        EXPECT_FALSE(keep) << code;
    }
    for (int code : {EIO, ENOSPC, ELOOP, EDQUOT, EOVERFLOW}) {
        bool keep = false;
        EXPECT_EQ(recordio::open_error_number(code, keep), recordio::error_number::open_failure) << code;
        EXPECT_TRUE(keep) << code;
    }
}

TEST_F(Units, ASocketIsNoDeviceAndTooManyFilesIs30) {
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (dir / "sock").string();
    // Strictly less, because path.copy writes no terminator: the zero that ends the name is one
    // left over from the initialisation of addr.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    path.copy(addr.sun_path, path.size());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(open_error(path), 42);
    close(s);

    rlimit old{};
    getrlimit(RLIMIT_NOFILE, &old);
    // Only the soft limit is lowered. The hard limit keeps its value, so the old soft limit can be
    // restored without privileges.
    rlimit none = old;
    none.rlim_cur = 3; // the standard streams only
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    // With descriptors 0 to 2 in use and a limit of 3, no new one can be given out and the open
    // fails with EMFILE. The result is kept in a variable so that the limit is restored before
    // anything else needs a descriptor.
    std::int32_t error = open_error((dir / "f").string());
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(error, 30);
}

TEST_F(Units, DeviceNamesConnectTheStandardStreamsAndTheNullDevice) {
    // `shown` is the name as typed, in its own case but without the extension: "con.csv" is
    // reported as "con". `fd` is the standard stream the unit borrows.
    struct row {
        std::string name;
        int fd; // -1: opened by the unit
        std::string shown;
    };
    const row rows[] = {
        {"CON", 1, "CON"},       {"con.csv", 1, "con"}, {"CONOUT$", 1, "CONOUT$"}, {"user", 1, "user"},
        {"CONIN$", 0, "CONIN$"}, {"ERR", 2, "ERR"},     {"nul.txt", -1, "nul"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        recordio::unit& u = recordio::open_unit(16, r.name);
        EXPECT_EQ(u.file_name, r.shown);
        EXPECT_FALSE(u.disk_file);
        EXPECT_FALSE(u.truncate_pending);
        if (r.fd >= 0) {
            EXPECT_EQ(u.fd, r.fd);
            EXPECT_FALSE(u.owns_fd);
        } else {
            // The null device has no standard stream to borrow, so the unit opens a descriptor
            // itself; a write to it must succeed and leave nothing behind.
            recordio::write_record(u, "into nothing");
        }
        recordio::close_unit(16);
        EXPECT_NE(fcntl(1, F_GETFD), -1); // the standard streams stay open
    }
    // These names are relative, so a file made by mistake would land in the working directory of
    // the test program, not in dir.
    EXPECT_FALSE(fs::exists("con.csv"));
    EXPECT_FALSE(fs::exists("CON"));
}

// A FIFO is connected without an open: the process holds neither end of it
// until the first transfer, so it never is a writer of what it reads (it
// would never see the end of the file) nor a reader of what it writes.
TEST_F(Units, AFifoIsConnectedWithoutHoldingEitherEnd) {
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
    recordio::unit& u = recordio::open_unit(15, (dir / "pipe").string()); // does not wait for a writer
    EXPECT_TRUE(u.fifo);
    EXPECT_EQ(u.fd, -1);
    EXPECT_FALSE(u.disk_file);
    EXPECT_FALSE(u.truncate_pending);
    EXPECT_FALSE(u.read_only);
    // No reader: a writer that does not wait is refused.
    EXPECT_EQ(::open((dir / "pipe").c_str(), O_WRONLY | O_NONBLOCK), -1);
    EXPECT_EQ(errno, ENXIO);
    // No writer: a reader sees the end of the file at once.
    const int reader = ::open((dir / "pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    char c = 0;
    // Zero means end of file, which a FIFO reports when no writer has it open. Had the unit kept a
    // write end, this non-blocking read would return -1 with EAGAIN.
    EXPECT_EQ(::read(reader, &c, 1), 0);
    ::close(reader);
    recordio::close_unit(15); // never transferred: nothing to close
    EXPECT_EQ(recordio::find_unit(15), nullptr);
}

TEST_F(Units, AFileHeldForWritingIsConnectedReadOnly) {
    fs::path f = dir / "shared.csv";
    recordio::unit& first = recordio::open_unit(16, f.string());
    EXPECT_FALSE(first.read_only);
    // The rule holds between two units of one process as well;
    // ASecondRunCannotWriteAFileTheFirstIsWriting checks it between two processes.
    recordio::unit& second = recordio::open_unit(15, f.string());
    EXPECT_TRUE(second.read_only);
    recordio::close_unit(15);
    recordio::close_unit(16);
    // With the first connection gone the file can be written again.
    EXPECT_FALSE(recordio::open_unit(16, f.string()).read_only);
}

TEST_F(Units, ReopeningAConnectedNumberClosesTheOldConnectionFirst) {
    recordio::unit& a = recordio::open_unit(16, (dir / "a.csv").string());
    recordio::write_record(a, "to a");
    recordio::unit& b = recordio::open_unit(16, (dir / "b.csv").string());
    EXPECT_EQ(recordio::find_unit(16), &b);
    // Read while unit 16 is still connected to b.csv, so the record must have reached a.csv by the
    // time the second open returns. The CR LF is added by write_record.
    EXPECT_EQ(read_file(dir / "a.csv"), "to a\r\n");
}

// Only plain decimal digits are accepted, up to 2147483647; one more is refused, not wrapped. An
// empty text or any run of zeros selects the default of 80. Signs, blanks, points and letters make
// the text malformed, even "-0".
TEST(RecordLength, TheFormsOfTheSetting) {
    struct row {
        const char* text;
        bool ok;
        std::int32_t limit;
    };
    const row rows[] = {
        {"", true, 80},
        {"0", true, 80},
        {"000", true, 80},
        {"40", true, 40},
        {"0120", true, 120},
        {"1", true, 1},
        {"2147483647", true, 2147483647},
        {"2147483648", false, 80},
        {"-5", false, 80},
        {"-0", false, 80},
        {"+40", false, 80},
        {" 40", false, 80},
        {"40 ", false, 80},
        {"4O", false, 80},
        {"40.0", false, 80},
        {"0x40", false, 80},
        {"99999999999999999999", false, 80},
    };
    for (const row& r : rows) {
        // An accepted text must replace the -1. For a refused one the value is not compared, so
        // the 80 in those rows has no effect.
        std::int32_t limit = -1;
        EXPECT_EQ(recordio::parse_record_length(r.text, limit), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(limit, r.limit) << r.text;
        }
    }
}

TEST_F(Units, AMalformedRecordLengthFailsEveryOpenWith99BeforeCreating) {
    setenv("FORT_FMT_RECL", "12a", 1);
    // Changing the environment is not enough: the setting takes effect when it is read, so each
    // setenv or unsetenv here is followed by a new read.
    recordio::read_record_length_setting();
    EXPECT_TRUE(recordio::record_length_malformed());
    EXPECT_EQ(open_error((dir / "setting.ini").string()), 99);
    // The setting is checked for devices too, although CON creates no file.
    EXPECT_EQ(open_error("CON"), 99);
    EXPECT_FALSE(fs::exists(dir / "setting.ini"));

    setenv("FORT_FMT_RECL", "40", 1);
    recordio::read_record_length_setting();
    EXPECT_FALSE(recordio::record_length_malformed());
    EXPECT_EQ(recordio::list_line_limit(), 40);
    // The setting is shared by the whole process, so it goes back to the default of 80 before
    // other tests run; a malformed one left behind would make their opens fail with 99.
    unsetenv("FORT_FMT_RECL");
    recordio::read_record_length_setting();
    EXPECT_EQ(recordio::list_line_limit(), 80);
}

} // namespace

// ---- whole runs: the report lines and the files left behind ----------------

namespace {

using test_support::run_unit_driver;
using test_support::run_unit_driver_unprivileged;

// Gives the full line with its newline, because the runs compare the whole error output:
// severe(42, "x") is "forrtl: severe (42): x\n".
std::string severe(int number, const std::string& text) {
    return "forrtl: severe (" + std::to_string(number) + "): " + text + "\n";
}

TEST(UnitRuns, OpenErrorsNameTheUnitAndTheAbsoluteFile) {
    test_support::temp_dir dir;
    std::string d = dir.path().string();
    fs::create_directory(dir / "subdir");
    fs::create_symlink(dir / "loop", dir / "loop");
    struct row {
        std::string name;
        int status;
        std::string err;
    };
    // Names are reported absolute with ".." resolved, even through a directory that does not
    // exist. The exceptions are the blank name, which leaves nothing after "file ", the overlong
    // one, shown as given, and the device, shown without its extension.
    const row rows[] = {
        {"missing/../missing/f.csv", 29, severe(29, "file not found, unit 15, file " + d + "/missing/f.csv")},
        {"  ", 29, severe(29, "file not found, unit 15, file ")},
        {"subdir", 9, severe(9, "permission to access file denied, unit 15, file " + d + "/subdir")},
        {std::string(256, 'n'), 43,
         severe(43, "file name specification error, unit 15, file " + std::string(256, 'n'))},
        {"Prn.txt", 42, severe(42, "no such device, unit 15, file Prn")},
        {"./loop", 30,
         "forrtl: Too many levels of symbolic links\n" + severe(30, "open failure, unit 15, file " + d + "/loop")},
        {"nofile", 30, severe(30, "open failure, unit 15, file " + d + "/nofile")}, // too many files: no system line
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> args = {"open", "15", r.name};
        // This row's name doubles as a switch: the driver first gets the command "nofile 3", which
        // lowers its descriptor limit, and then opens a file that is also called nofile.
        if (r.name == "nofile") args.insert(args.begin(), {"nofile", "3"});
        auto run = run_unit_driver(dir.path(), args);
        EXPECT_EQ(run.exit_status, r.status);
        EXPECT_EQ(run.err, r.err);
        EXPECT_EQ(run.out, "");
    }
}

TEST(UnitRuns, WithoutPermissionTheOpenIs9OrFallsBackToReadOnly) {
    test_support::temp_dir dir;
    fs::permissions(dir.path(), fs::perms::all); // reachable for the unprivileged user
    fs::create_directory(dir / "locked");
    fs::permissions(dir / "locked", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    // Root passes permission checks, so the driver has to run as another user, on files that root
    // owns; only root can arrange both.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own files the unprivileged user cannot write";

    auto create = run_unit_driver_unprivileged(dir.path(), {"open", "16", "locked/new.csv"});
    EXPECT_EQ(create.exit_status, 9);
    EXPECT_EQ(create.err,
              severe(9, "permission to access file denied, unit 16, file " + (dir / "locked/new.csv").string()));
    EXPECT_FALSE(fs::exists(dir / "locked/new.csv"));

    // Readable, not writable: connected read-only; reading works, writing is 47.
    write_file(dir / "result.csv", "old line 1\nold line 2\n");
    // Mode 0604: the driver's user reads through the bits for others, which apply only if that
    // user is not in the file's group.
    fs::permissions(dir / "result.csv", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    // The driver carries out its commands in order. The read prints the first line, which proves
    // the open succeeded, and only the write after it ends the run with 47.
    auto write =
        run_unit_driver_unprivileged(dir.path(), {"open", "16", "result.csv", "read", "16", "write", "16", "new"});
    EXPECT_EQ(write.exit_status, 47);
    EXPECT_EQ(write.out, "old line 1\n");
    EXPECT_EQ(write.err, severe(47, "write to READONLY file, unit 16, file " + (dir / "result.csv").string()));
    // The old content must survive: neither the open nor the refused write may cut the file.
    EXPECT_EQ(read_file(dir / "result.csv"), "old line 1\nold line 2\n");
}

// The access to a FIFO follows its permissions, as the read-only fallback of
// a file would: readable only, it is read-only (a write is 47); not readable,
// the open is 9. Neither touches the FIFO.
TEST(UnitRuns, AFifoWithoutPermissionIsReadOnlyOr9) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own FIFOs the unprivileged user cannot write";
    test_support::temp_dir dir;
    fs::permissions(dir.path(), fs::perms::all);
    // The umask is taken off this mode, so it has to leave the read bit for others in place; 0600
    // below gives the other user nothing.
    ASSERT_EQ(mkfifo((dir / "readable").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((dir / "closed").c_str(), 0600), 0);
    // No process holds the other end, so a driver that opened this FIFO for reading in the
    // ordinary, blocking way would hang here instead of exiting.
    auto write = run_unit_driver_unprivileged(dir.path(), {"open", "16", "readable", "write", "16", "new"});
    EXPECT_EQ(write.exit_status, 47);
    EXPECT_EQ(write.err, severe(47, "write to READONLY file, unit 16, file " + (dir / "readable").string()));
    auto open = run_unit_driver_unprivileged(dir.path(), {"open", "15", "closed"});
    EXPECT_EQ(open.exit_status, 9);
    EXPECT_EQ(open.err, severe(9, "permission to access file denied, unit 15, file " + (dir / "closed").string()));
}

TEST(UnitRuns, ASecondRunCannotWriteAFileTheFirstIsWriting) {
    test_support::temp_dir dir;
    std::string f = (dir / "spectrum.csv").string();
    // The first run writes a record, creates "ready" and then waits for "go", so it still has the
    // file open for writing while the second run tries.
    int first = test_support::spawn_program(
        test_support::unit_driver,
        test_support::driver_options(dir.path(), {"open", "16", f, "write", "16", "first", "touch", "ready", "await",
                                                  "go", "write", "16", "first again", "close", "16"}),
        dir / "first.out", dir / "first.err");
    // Polls every 10 ms, at most 6000 times, which gives the first run about a minute to get
    // ready.
    for (int i = 0; i < 6000 && !fs::exists(dir / "ready"); ++i) usleep(10000);
    ASSERT_TRUE(fs::exists(dir / "ready"));

    auto second = run_unit_driver(dir.path(), {"open", "16", f, "write", "16", "second"});
    EXPECT_EQ(second.exit_status, 47);
    EXPECT_EQ(second.err, severe(47, "write to READONLY file, unit 16, file " + f));

    write_file(dir / "go", "");
    int signal = 0;
    // The wait has to come before the file is read: only after the first run has ended are both
    // its records sure to be there.
    EXPECT_EQ(test_support::wait_program(first, &signal), 0);
    // No trace of "second", and "first" is still there: the second run's open did not empty the
    // file.
    EXPECT_EQ(read_file(f), "first\r\nfirst again\r\n");
}

TEST(UnitRuns, AMalformedRecordLengthEndsTheRunWith99BeforeAnyFileExists) {
    test_support::temp_dir dir;
    for (const char* value : {"abc", "-1", "+80", "80 "}) {
        SCOPED_TRACE(value);
        auto o = test_support::driver_options(dir.path(), {"open", "14", "setting.ini"});
        // The value goes into the environment of the driver alone, so the test program's own
        // setting stays as it was and needs no restoring.
        o.set_env.emplace_back("FORT_FMT_RECL", value);
        auto run = test_support::run_program(test_support::unit_driver, o);
        EXPECT_EQ(run.exit_status, 99);
        EXPECT_EQ(run.err, severe(99, "FORT_FMT_RECL environment variable has erroneous syntax"));
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

TEST(UnitRuns, ConWritesRecordsToStandardOutputAndCreatesNoFile) {
    test_support::temp_dir dir;
    auto run = run_unit_driver(
        dir.path(), {"open", "16", "con.csv", "write", "16", "Freq,Amp", "write", "16", " 1 ,", "close", "16"});
    EXPECT_EQ(run.exit_status, 0);
    // The leading blank of the second record is kept, and each record ends in CR LF just as in a
    // disk file.
    EXPECT_EQ(run.out, "Freq,Amp\r\n 1 ,\r\n");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

} // namespace
