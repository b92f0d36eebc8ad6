// libFuzzer target: whole runs of the program over arbitrary "setting.ini"
// and sample file bytes, through the real run driver, in a working directory
// of their own.
//
// Input: the bytes of "setting.ini", then the separator "\n%%\n", then the
// bytes of the sample file (without a separator the sample file is empty).
// The sample bytes are written to the file that the settings name.
//
// Each input first has its settings read by the same statement the run
// driver makes. Settings that the run would reject before opening a file
// (that path ends the process with status 3 and is tested end to end
// elsewhere), transform lengths above 1024 points (to keep runs fast), and
// paths with a directory part (so that a run can never reach a file outside
// the working directory) are replaced: setting.ini is rewritten with valid
// values derived from the ones read and with every "/" turned into "_".
// Settings within these bounds are run exactly as they stand.
//
// Checked for every input:
// - no crash, hang, leak or undefined behaviour (the sanitizers);
// - the run either returns (exit status 0) or ends with a severe report whose
//   number is one that a run can raise;
// - after a report every unit can be closed, and none is left connected.
#include "recordio/report/error_report.h"
#include "recordio/report/message_table.h"
#include "recordio/units/file_name.h"
#include "recordio/units/unit_table.h"
#include "support/intercepted_report.h"
#include "transform/run/run_driver.h"
#include "transform/run/settings.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using test_support::intercepted_report;

// The severe reports that a run can end with (no environment variable is set,
// so 99 cannot arise; processor exceptions are the sanitizers' to find).
bool is_run_error(std::int32_t n) {
    switch (n) {
    case 9:
    case 10:
    case 24:
    case 29:
    case 30:
    case 38:
    case 39:
    case 41:
    case 42:
    case 43:
    case 47:
    case 59:
    case 64:
    case 98: break;
    default: return false;
    }
    const recordio::message_row* row = recordio::find_message(n);
    return row != nullptr && row->severity == recordio::severity::severe;
}

// A copy of the standard error stream taken before libFuzzer closes it
// (-close_fd_mask), for this target's own findings.
int g_messages = STDERR_FILENO;

[[noreturn]] void finding(const std::string& text) {
    const std::string line = "whole_run_fuzz: " + text + "\n";
    (void)!::write(g_messages, line.data(), line.size());
    std::abort();
}

void check_ending(std::int32_t n) {
    if (!is_run_error(n)) finding("the run ended with error " + std::to_string(n) + ", which no run may raise");
}

constexpr std::int32_t longest_run = 1024;

using settings = transform::run_settings;

// The settings read as the run driver reads them; 0 or the error it raised.
std::int32_t read_settings(settings& s) {
    try {
        s = transform::read_settings();
    } catch (const intercepted_report& e) {
        return e.number;
    }
    return 0;
}

// Turns the settings into ones the run accepts and that stay fast and inside
// the working directory; true when anything had to change.
bool bound(settings& s) {
    bool changed = false;
    for (auto* path : {&s.input_path, &s.output_path}) {
        for (char& c : *path) {
            if (c == '/') {
                c = '_';
                changed = true;
            }
        }
    }
    const std::int32_t fft_length = s.fft_length.value_or(0);
    if (!transform::fft_length_within_limits(fft_length) || fft_length > longest_run) {
        s.fft_length = std::int32_t{2} << (static_cast<std::uint32_t>(fft_length) % 10);
        changed = true;
    }
    const std::int32_t point_count = s.point_count.value_or(0);
    if (!transform::point_count_within_limits(point_count, *s.fft_length)) {
        s.point_count = 2 + static_cast<std::int32_t>(static_cast<std::uint32_t>(point_count) %
                                                      static_cast<std::uint32_t>(*s.fft_length - 1));
        changed = true;
    }
    if (!s.direction) {
        s.direction = -1;
        changed = true;
    }
    return changed;
}

// A text value between apostrophes, which the read gives back unchanged: a
// value holds no line end, and an apostrophe inside is written twice.
std::string quoted(const std::array<char, 300>& value) {
    std::string q = "'";
    for (char c : value) {
        q += c;
        if (c == '\'') q += '\'';
    }
    return q + "'";
}

void write_bytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return; // a name the system refuses: the run will meet the same refusal
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) break;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// Disconnects whatever a report left connected; a unit whose last output
// cannot be written is left to close_all_units.
void close_units() {
    for (std::int32_t number : {14, 15, 16}) {
        try {
            recordio::close_unit(number);
        } catch (const intercepted_report& e) {
            check_ending(e.number);
        }
    }
    recordio::close_all_units();
    for (std::int32_t number : {14, 15, 16}) {
        if (recordio::find_unit(number) != nullptr)
            finding("unit " + std::to_string(number) + " is still connected after the end of the run");
    }
}

const fs::path& work_dir() {
    static const fs::path dir = [] {
        std::string templ = (fs::temp_directory_path() / "whole-run-fuzz-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        fs::current_path(templ);
        // A run whose sample file is the standard input reads an empty file.
        const int null_in = ::open("/dev/null", O_RDONLY);
        if (null_in < 0 || ::dup2(null_in, STDIN_FILENO) < 0) std::abort();
        ::close(null_in);
        recordio::set_severe_interceptor(&test_support::throw_intercepted_report);
        std::atexit([] {
            std::error_code ec;
            fs::current_path(fs::temp_directory_path(), ec);
            fs::remove_all(dir, ec);
        });
        return fs::path(templ);
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const int copy = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (copy >= 0) g_messages = copy;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& dir = work_dir();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) fs::remove_all(entry.path(), ec);

    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string_view separator = "\n%%\n";
    const std::size_t cut = bytes.find(separator);
    const std::string_view settings_bytes = bytes.substr(0, cut);
    const std::string_view sample_bytes =
        cut == std::string_view::npos ? std::string_view() : bytes.substr(cut + separator.size());
    write_bytes("setting.ini", reinterpret_cast<const std::uint8_t*>(settings_bytes.data()), settings_bytes.size());

    settings s;
    if (const std::int32_t error = read_settings(s); error != 0) {
        check_ending(error);
        close_units();
        return 0;
    }
    if (bound(s)) {
        const std::string text = quoted(s.input_path) + ", " + std::to_string(*s.point_count) + ", " +
                                 std::to_string(*s.fft_length) + ", " + std::to_string(*s.direction) + ", " +
                                 quoted(s.output_path) + "\n";
        write_bytes("setting.ini", reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }

    // The sample bytes go to the file the settings name, unless that is a
    // device, the settings file itself, or a name the open refuses anyway.
    const recordio::normalised_name input =
        recordio::normalise_name(std::string_view(s.input_path.data(), s.input_path.size()));
    if (input.device == recordio::device_kind::none && !input.name.empty() &&
        input.name.find('\0') == std::string::npos && input.name != (dir / "setting.ini").string() &&
        !fs::is_directory(input.name, ec))
        write_bytes(input.name, reinterpret_cast<const std::uint8_t*>(sample_bytes.data()), sample_bytes.size());

    try {
        transform::run_driver();
    } catch (const intercepted_report& e) {
        check_ending(e.number);
    }
    close_units();
    return 0;
}
