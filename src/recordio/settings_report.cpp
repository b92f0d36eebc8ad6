#include "recordio/settings_report.h"

#include "recordio/error_report.h"
#include "recordio/unit.h"

#include <charconv>
#include <string>
#include <unistd.h>

namespace recordio {

namespace {

// The whole line goes out in one write, like the numbered reports, so that it
// cannot be interleaved with other output on a shared standard error stream.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) return; // nothing sensible is left to do with a broken stderr
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

void reject_setting(std::string_view setting, std::optional<std::int32_t> found, std::string_view allowed) {
    std::string line = "setting.ini: ";
    line += setting;
    if (found) {
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof digits, *found).ptr;
        line += " is ";
        line.append(digits, end);
    } else {
        line += " has no value (a null value, or a slash ended the list before it)";
    }
    line += "; it must be ";
    line += allowed;
    line += '\n';
    // Like a severe report, the line is written only by the thread that ends
    // the run: a console event that came first stands for the run.
    if (!claim_end_of_run()) wait_for_end();
    write_all(STDERR_FILENO, line);
    end_run(rejected_settings_status);
}

} // namespace recordio
