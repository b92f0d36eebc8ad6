// Files are reached with open/write directly: a report can be made from a
// fault handler, where stdio and the heap are not to be trusted.
#include "recordio/report/report_environment.h"

#include "platform/posix_io.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace recordio {

bool flag_value_set(const char* value) {
    if (value == nullptr || *value == '\0') return false;
    char first = *value;
    if (first == 'T' || first == 't' || first == 'Y' || first == 'y') return true;
    bool non_zero = false;
    for (const char* p = value; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        non_zero = non_zero || *p != '0';
    }
    return non_zero;
}

bool environment_flag(const char* name) { return flag_value_set(std::getenv(name)); }

trace_choice chosen_trace(severity s) {
    if (environment_flag("FOR_DISABLE_STACK_TRACE")) return trace_choice::none;
    bool wanted = s == severity::error || s == severity::severe || environment_flag("FOR_FORCE_STACK_TRACE");
    if (!wanted) return trace_choice::none;
    if (environment_flag("FOR_ENABLE_VERBOSE_STACK_TRACE") || environment_flag("TBK_ENABLE_VERBOSE_STACK_TRACE"))
        return trace_choice::verbose;
    return trace_choice::table;
}

namespace {

// 0 not yet, 1 being made, 2 made (or given up).
std::atomic<int> redirect_state{0};

// A report file is opened without waiting: a FIFO that nobody reads (ENXIO)
// or a device that is not ready counts as a file that cannot be opened, so a
// report can never hang the end of the run. Once open, writes wait as they
// would on the standard error stream.
int open_for_append(const char* name) {
    int fd;
    do {
        fd = ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

} // namespace

void redirect_standard_error_once() {
    int expected = 0;
    if (redirect_state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        const char* name = std::getenv("FORT0");
        if (name != nullptr && *name != '\0') {
            int fd = open_for_append(name);
            if (fd >= 0) {
                if (fd != STDERR_FILENO) {
                    ::dup2(fd, STDERR_FILENO);
                    ::close(fd);
                }
            }
        }
        redirect_state.store(2, std::memory_order_release);
        return;
    }
    // Another thread is making the redirection: its reports and ours must
    // both go where it points.
    while (redirect_state.load(std::memory_order_acquire) != 2) sched_yield();
}

void append_to_diagnostic_log(std::string_view text) {
    const char* name = std::getenv("FOR_DIAGNOSTIC_LOG_FILE");
    if (name == nullptr || *name == '\0') return;
    int fd = open_for_append(name);
    if (fd < 0) return;
    (void)platform::write_fully(fd, text);
    ::close(fd);
}

bool diagnostic_display_enabled() { return !environment_flag("FOR_DISABLE_DIAGNOSTIC_DISPLAY"); }

} // namespace recordio
