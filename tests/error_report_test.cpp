// Reports as the user sees them: the message line, the operating-system
// line, the stack trace table and the variables that shape them, from a
// driver process (a severe report ends its process).
#include "recordio/report/error_report.h"
#include "recordio/units/io_failure.h"
#include "support/intercepted_report.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <stdexcept>

using namespace recordio;
using namespace test_support;
namespace fs = std::filesystem;

namespace {

const std::string driver = std::string(TEST_DRIVER_DIR) + "/report_driver";
const std::string header = "Image              PC        Routine            Line        Source             \n";
// A frame line without its newline: the image name padded to 17 columns, two blanks, 8 upper-case
// hex digits, then Unknown for routine, line and source. That is 67 characters, and the padding is
// part of the match.
const std::regex frame_line("[^ ].{16}  [0-9A-F]{8}  Unknown {15}Unknown  Unknown");

run_result run_driver(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
    run_options o;
    o.args = std::move(args);
    o.set_env = std::move(env);
    return run_program(driver, o);
}

// Newlines are dropped and a final one adds no empty line, while a blank line inside the text is
// kept as an empty string. An empty text gives no lines.
std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> lines;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The message line followed by a well-formed table whose first frame is in
// the driver itself.
void expect_report_with_table(const std::string& err, const std::string& message_line) {
    // A failed ASSERT leaves this helper only, and the calling test goes on. The order matters:
    // each ASSERT proves the text long enough for the next substr, which throws when its start
    // lies past the end.
    ASSERT_EQ(err.substr(0, message_line.size() + 1), message_line + "\n") << err;
    ASSERT_EQ(err.substr(message_line.size() + 1, header.size()), header) << err;
    auto frames = lines_of(err.substr(message_line.size() + 1 + header.size()));
    ASSERT_GE(frames.size(), 2U) << err;
    EXPECT_EQ(frames[0].substr(0, 19), "report_driver      ") << err;
    // Everything after the header must be a frame, so a report that ends in the overflow notice
    // cannot be checked with this helper.
    for (const auto& f : frames) EXPECT_TRUE(std::regex_match(f, frame_line)) << f;
}

} // namespace

TEST(ErrorReport, SevereReportLineTableAndStatus) {
    auto r = run_driver({"error", "24", "14", "/work/dir/setting.ini"});
    EXPECT_EQ(r.exit_status, 24);
    // The driver prints a line if report_error comes back, so an empty output shows that the
    // report ended the process.
    EXPECT_EQ(r.out, "");
    expect_report_with_table(r.err,
                             "forrtl: severe (24): end-of-file during read, unit 14, file /work/dir/setting.ini");
    // Offsets inside the images do not move between runs.
    EXPECT_EQ(run_driver({"error", "24", "14", "/work/dir/setting.ini"}).err, r.err);
}

TEST(ErrorReport, RowWithoutPlaceholdersAndErrorSeverityReturns) {
    auto r = run_driver({"error", "41"});
    EXPECT_EQ(r.exit_status, 41);
    expect_report_with_table(r.err, "forrtl: severe (41): insufficient virtual memory");
    // Severity 3: the report has its table, then control comes back.
    r = run_driver({"error", "200", "control-C"});
    // Control returns to the driver, which prints its line and ends the run with 0, so the status
    // is not the error number here.
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "returned\n");
    expect_report_with_table(r.err, "forrtl: error (200): program aborting due to control-C event");
}

// The name holds printf conversions that must come out unchanged, including both characters of %%.
// Used as a format, it would ask for arguments that do not exist, and %n would write to memory.
// With the trace switched off the whole output can be compared.
TEST(ErrorReport, FileNameIsDataNotFormat) {
    auto r = run_driver({"error", "29", "15", "/tmp/%s%n%d%x%%.csv"}, {{"FOR_DISABLE_STACK_TRACE", "1"}});
    EXPECT_EQ(r.exit_status, 29);
    EXPECT_EQ(r.err, "forrtl: severe (29): file not found, unit 15, file /tmp/%s%n%d%x%%.csv\n");
}

TEST(ErrorReport, OperatingSystemLineBeforeTheReport) {
    // The driver's io mode puts the last argument into the unit as its system error code, and the
    // first is the report's number.
    auto r = run_driver({"io", "30", "15", "/data/in.csv", "5"}); // EIO
    EXPECT_EQ(r.exit_status, 30);
    // The system line is 27 bytes with its newline: 8 for the prefix, 18 for the text and 1 for
    // the line end. The report proper starts right after it.
    ASSERT_EQ(r.err.substr(0, 27), "forrtl: Input/output error\n");
    expect_report_with_table(r.err.substr(27), "forrtl: severe (30): open failure, unit 15, file /data/in.csv");
    // A code the system has no description for.
    r = run_driver({"io", "38", "16", "/data/out.csv", "4095"}, {{"FOR_DISABLE_STACK_TRACE", "y"}});
    EXPECT_EQ(r.exit_status, 38);
    EXPECT_EQ(r.err, "forrtl: FormatMessage failed for sysmem message number 4095\n"
                     "forrtl: severe (38): error during write, unit 16, file /data/out.csv\n");
    // A unit without a code: the report alone.
    r = run_driver({"io", "47", "16", "/data/out.csv", "0"}, {{"FOR_DISABLE_STACK_TRACE", "y"}});
    EXPECT_EQ(r.err, "forrtl: severe (47): write to READONLY file, unit 16, file /data/out.csv\n");
}

TEST(ErrorReport, DisableStackTraceFollowsTheSwitchRule) {
    const std::string line = "forrtl: severe (24): end-of-file during read, unit 14, file /s.ini";
    // Digits count by their value, so 42 is on while 00 is off. Letters work in either case and as
    // a single letter or a word, and a variable that is set but empty is off.
    for (const char* on : {"1", "true", "Y", "yes", "42"}) {
        auto r = run_driver({"error", "24", "14", "/s.ini"}, {{"FOR_DISABLE_STACK_TRACE", on}});
        EXPECT_EQ(r.err, line + "\n") << on;
        EXPECT_EQ(r.exit_status, 24);
    }
    for (const char* off : {"0", "no", "", "00", "false"}) {
        auto r = run_driver({"error", "24", "14", "/s.ini"}, {{"FOR_DISABLE_STACK_TRACE", off}});
        SCOPED_TRACE(off);
        expect_report_with_table(r.err, line);
    }
}

TEST(ErrorReport, VerboseListing) {
    for (const char* var : {"FOR_ENABLE_VERBOSE_STACK_TRACE", "TBK_ENABLE_VERBOSE_STACK_TRACE"}) {
        auto r = run_driver({"error", "24", "14", "/s.ini"}, {{var, "1"}});
        auto lines = lines_of(r.err);
        // Message, notice and at least one frame; this also guards the indexing below.
        ASSERT_GE(lines.size(), 3U) << var;
        EXPECT_EQ(lines[0], "forrtl: severe (24): end-of-file during read, unit 14, file /s.ini");
        EXPECT_EQ(lines[1], "Traceback symbolic or hex stack dump follows:");
        EXPECT_EQ(r.err.find("Routine"), std::string::npos);
        // The driver's exported main is named with its offset.
        EXPECT_TRUE(std::regex_search(r.err, std::regex("\nreport_driver {6}[0-9A-F]{8}  main\\+0x[0-9A-F]+\n")))
            << r.err;
    }
}

TEST(ErrorReport, DiagnosticLogAndDisplay) {
    temp_dir dir;
    fs::path log = dir / "diag.log";
    write_file(log, "earlier\n");
    auto r = run_driver({"error", "24", "14", "/s.ini"}, {{"FOR_DIAGNOSTIC_LOG_FILE", log.string()}});
    EXPECT_EQ(r.exit_status, 24);
    expect_report_with_table(r.err, "forrtl: severe (24): end-of-file during read, unit 14, file /s.ini");
    // The log is appended to and receives the same bytes as the standard error stream, table
    // included.
    EXPECT_EQ(read_file(log), "earlier\n" + r.err);

    // Display off: the log alone receives the report; the system line still
    // goes to the standard error stream, and not to the log.
    fs::path fresh = dir / "new.log";
    r = run_driver({"io", "39", "15", "/in.csv", "5"},
                   {{"FOR_DIAGNOSTIC_LOG_FILE", fresh.string()}, {"FOR_DISABLE_DIAGNOSTIC_DISPLAY", "yes"}});
    EXPECT_EQ(r.exit_status, 39);
    EXPECT_EQ(r.err, "forrtl: Input/output error\n");
    // The helper wants the report's own message at the very start, so this also shows that the
    // system line is absent from the log.
    expect_report_with_table(read_file(fresh), "forrtl: severe (39): error during read, unit 15, file /in.csv");

    // A log that cannot be opened is skipped; the run ends as it would have.
    r = run_driver({"error", "41"},
                   {{"FOR_DIAGNOSTIC_LOG_FILE", (dir / "no" / "such.log").string()}, {"FOR_DISABLE_STACK_TRACE", "1"}});
    EXPECT_EQ(r.exit_status, 41);
    EXPECT_EQ(r.err, "forrtl: severe (41): insufficient virtual memory\n");
}

// Unlike the diagnostic log, the redirection moves the stream itself: the system line goes to the
// file as well, and nothing is left on the original stream.
TEST(ErrorReport, Fort0RedirectsStandardErrorAppending) {
    temp_dir dir;
    fs::path target = dir / "errors.txt";
    write_file(target, "before\n");
    auto r =
        run_driver({"io", "30", "15", "/in.csv", "5"}, {{"FORT0", target.string()}, {"FOR_DISABLE_STACK_TRACE", "1"}});
    EXPECT_EQ(r.exit_status, 30);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(target),
              "before\nforrtl: Input/output error\nforrtl: severe (30): open failure, unit 15, file /in.csv\n");
    // A target that cannot be opened leaves the stream where it was.
    r = run_driver({"error", "41"}, {{"FORT0", (dir / "no" / "x").string()}, {"FOR_DISABLE_STACK_TRACE", "1"}});
    EXPECT_EQ(r.err, "forrtl: severe (41): insufficient virtual memory\n");
}

TEST(ErrorReport, DeepStackEndsInOverflowNotice) {
    // A frame takes 68 bytes with its newline, so about 240 of them fill 16384 bytes. A depth of
    // 400 is well beyond that.
    auto r = run_driver({"deep", "400", "24", "14", "/s.ini"});
    EXPECT_EQ(r.exit_status, 24);
    // The notice is counted in the limit: the report has exactly this size with the notice as its
    // last bytes.
    EXPECT_EQ(r.err.size(), 16384U);
    EXPECT_TRUE(r.err.ends_with("\n\nStack trace buffer overflow; further frames not shown.\n"));
    auto lines = lines_of(r.err);
    EXPECT_EQ(lines[1] + "\n", header);
}

TEST(ErrorReport, ProcessorExceptions) {
    if (test_support::under_emulator())
        GTEST_SKIP() << "the emulator writes its own line ('qemu: uncaught target signal') to standard error when a "
                        "signal's default action ends the program";
    auto r = run_driver({"segv"});
    EXPECT_EQ(r.exit_status, 157);
    expect_report_with_table(r.err, "forrtl: severe (157): Program Exception - access violation");
    // A bus error (a mapped page past the end of its file) is an access violation too.
    temp_dir dir;
    // The driver creates the file empty and maps one page of it. With no file data behind the
    // page, the read raises SIGBUS instead of SIGSEGV.
    r = run_driver({"bus", (dir / "empty").string()});
    EXPECT_EQ(r.exit_status, 157);
    expect_report_with_table(r.err, "forrtl: severe (157): Program Exception - access violation");
    r = run_driver({"overflow"});
    EXPECT_EQ(r.exit_status, 170);
    // The recursion leaves more frames than the report can hold, so only its start and its end are
    // checked.
    EXPECT_TRUE(r.err.starts_with("forrtl: severe (170): Program Exception - stack overflow\n" + header))
        << r.err.substr(0, 300);
    EXPECT_TRUE(r.err.ends_with("\n\nStack trace buffer overflow; further frames not shown.\n"));
    // Left to the platform: the process dies of the signal, with no report.
    for (const char* mode : {"segv", "overflow"}) {
        r = run_driver({mode}, {{"FOR_IGNORE_EXCEPTIONS", "1"}});
        // Running out of stack also arrives as SIGSEGV, so both modes die of the same signal.
        EXPECT_EQ(r.signal, SIGSEGV) << mode;
        EXPECT_EQ(r.err, "") << mode;
    }
    // Setting the variable is not enough: the value 0 leaves the handling of exceptions on.
    r = run_driver({"segv"}, {{"FOR_IGNORE_EXCEPTIONS", "0"}});
    EXPECT_EQ(r.exit_status, 157);
}

TEST(ErrorReport, CatalogReplacesTextsButNotSeverities) {
    temp_dir dir;
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "share" / "fourier" / "locale" / "de");
    // The catalog is found from the place of the executable, as ../share/fourier/locale, so the
    // driver is copied into a tree of its own. No variable names this directory.
    fs::copy_file(std::string(TEST_DRIVER_FILE_DIR) + "/report_driver", dir / "bin" / "report_driver");
    // Row 454 replaces the prefix of severe reports, with %i for the error number; the other rows
    // are message texts under their own numbers. The lines end in CR LF, and the CR must not show
    // up in a report.
    write_file(dir / "share" / "fourier" / "locale" / "de" / "messages.txt",
               "454 fourier: schwer (%i): \r\n"
               "24 Dateiende beim Lesen, Einheit %d, Datei %s\r\n"
               "200 Abbruch wegen %s\r\n");
    auto run = [&](std::vector<std::pair<std::string, std::string>> env, std::vector<std::string> args) {
        env.emplace_back("FOR_DISABLE_STACK_TRACE", "1");
        run_options o;
        o.args = std::move(args);
        o.set_env = std::move(env);
        // The locale of whoever runs the tests must not choose the catalog. The cases below set
        // some of these names again, and the value set has to win over the removal.
        o.unset_env = {"LC_ALL", "LC_MESSAGES", "LANG"};
        return run_program((dir / "bin" / "report_driver").string(), o);
    };
    // The language de is taken from de_DE.UTF-8, without territory and character set. The status
    // stays 24 whatever the catalog says.
    auto r = run({{"LANG", "de_DE.UTF-8"}}, {"error", "24", "14", "/s.ini"});
    EXPECT_EQ(r.exit_status, 24);
    EXPECT_EQ(r.err, "fourier: schwer (24): Dateiende beim Lesen, Einheit 14, Datei /s.ini\n");
    // Rows the catalog lacks keep the built-in text; severity 3 still returns.
    r = run({{"LC_MESSAGES", "de"}}, {"error", "200", "control-C"});
    EXPECT_EQ(r.err, "forrtl: error (200): Abbruch wegen control-C\n");
    EXPECT_EQ(r.out, "returned\n");
    // LC_ALL comes first; the C locale has no catalog.
    r = run({{"LC_ALL", "C"}, {"LANG", "de_DE"}}, {"error", "24", "14", "/s.ini"});
    EXPECT_EQ(r.err, "forrtl: severe (24): end-of-file during read, unit 14, file /s.ini\n");
}

TEST(ErrorReport, SevereReportWritesOutBufferedRecords) {
    temp_dir dir;
    auto r = run_driver({"records", (dir / "result.csv").string(), "25"}, {{"FOR_DISABLE_STACK_TRACE", "1"}});
    EXPECT_EQ(r.exit_status, 41);
    EXPECT_EQ(r.err, "forrtl: severe (41): insufficient virtual memory\n");
    std::string bytes = read_file(dir / "result.csv");
    // Each record is 40 characters and CR LF, so 25 of them make 1050 bytes, numbered 0 to 24. The
    // driver never closes the unit before it reports error 41, so the report has to bring the last
    // records to the file.
    EXPECT_EQ(bytes.size(), 25U * 42);
    EXPECT_TRUE(bytes.ends_with("record 000000024........................\r\n"));
}

TEST(ErrorReport, InterceptorReceivesTheMessageLine) {
    // The reports below run in the test process itself. The interceptor throws out of report_error
    // before the process would end, and the catch blocks read what it was given.
    set_severe_interceptor(test_support::throw_intercepted_report);
    try {
        report_error(error_number::end_of_file, {14, std::string_view("/a/%s%n")});
        ADD_FAILURE() << "returned";
    } catch (const test_support::intercepted_report& e) {
        EXPECT_EQ(e.number, 24);
        // The intercepted line has no newline, and the file name is again taken literally.
        EXPECT_EQ(e.line, "forrtl: severe (24): end-of-file during read, unit 14, file /a/%s%n");
    }
    unit u;
    u.number = 16;
    u.file_name = "/r.csv";
    u.os_error = 28;
    try {
        report_io_failure(u, error_number::write_failure);
        ADD_FAILURE() << "returned";
    } catch (const test_support::intercepted_report& e) {
        EXPECT_EQ(e.number, 38);
        // Only the message line is passed on, even though the unit holds a system error code.
        EXPECT_EQ(e.line, "forrtl: severe (38): error during write, unit 16, file /r.csv");
    }
    EXPECT_EQ(u.os_error, 28); // left for the test to see
    // The interceptor belongs to the whole process, so it is removed for the tests that follow.
    set_severe_interceptor(nullptr);
}
