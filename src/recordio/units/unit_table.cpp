// Connecting units. A disk file is opened read-write without truncation and
// locked with an open-file-description write lock for as long as the unit is
// connected: another run that wants to write the same file finds the lock,
// falls back to reading only, and so can never interleave its records with
// ours. Access refusals fall back to reading only as well.
#include "recordio/units/unit_table.h"

#include "platform/test_pause.h"
#include "recordio/report/error_report.h"
#include "recordio/units/file_name.h"
#include "recordio/units/io_failure.h"
#include "recordio/units/record_length.h"
#include "recordio/units/unit_output.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace recordio {

namespace {

bool end_claimed() { return (detail::transfer_state.load() & detail::end_claimed_bit) != 0; }

// Error-checking, so that a thread that already holds it (a processor
// exception inside a flush) gets EDEADLK from the bounded lock, not a hang.
pthread_mutex_t g_units_lock = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;

std::vector<unit*> g_units; // connected units; guarded by g_units_lock
// Disconnected by close_all_units and never freed: another thread may still
// hold a reference. The list itself outlives static destruction. Its room is
// reserved whenever a unit is connected, so that close_all_units, which may
// run in a signal handler, never allocates.
std::vector<unit*>& g_retired = *new std::vector<unit*>;

// Blocked around the locked sections when the console events are taken by
// handlers on the main thread (set once at start-up).
sigset_t g_signals_blocked_while_locked;
std::atomic<bool> g_block_while_locked{false};

// How long close_all_units waits for a flush in progress on another thread.
// A flush of a disk file takes milliseconds; a write blocked on a full pipe
// can take for ever, and then the end of the run must not wait for it.
constexpr int close_wait_seconds = 3;

// A refused write must come back as an error code (error 38), not end the
// process: the file-size limit would otherwise kill it with SIGXFSZ, and a
// standard output whose reader went away with SIGPIPE.
void ignore_write_signals() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGXFSZ, &ignore, nullptr);
        sigaction(SIGPIPE, &ignore, nullptr);
    });
}

[[noreturn]] void fail_open(unit& u, int system_error) {
    bool keep_code = false;
    error_number n = open_error_number(system_error, keep_code);
    u.os_error = keep_code ? system_error : 0;
    report_io_failure(u, n);
}

[[noreturn]] void fail_open_with(unit& u, error_number n) {
    u.os_error = 0;
    report_io_failure(u, n);
}

bool access_refusal(int system_error) {
    return system_error == EACCES || system_error == EPERM || system_error == EROFS || system_error == ETXTBSY;
}

int open_retrying(const char* path, int flags) {
    int fd = -1;
    do fd = ::open(path, flags | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Takes the sharing lock on a read-write connection of a disk file. False
// when another process holds the file for writing (a sharing violation).
// A file system without such locks leaves the file unlocked.
bool take_sharing_lock(int fd) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0;
    for (;;) {
        if (fcntl(fd, F_OFD_SETLK, &whole) == 0) return true;
        if (errno == EINTR) continue;
        return errno != EAGAIN && errno != EACCES;
    }
}

// Opens `path` for the unit: read-write, or read-only after a refusal or a
// sharing violation. Reports and does not return on failure.
void connect_file(unit& u, const char* path) {
    bool read_only = false;
    int fd = open_retrying(path, O_RDWR);
    if (fd < 0 && access_refusal(errno)) {
        fd = open_retrying(path, O_RDONLY);
        read_only = true;
    }
    if (fd < 0) fail_open(u, errno);

    struct stat st {};
    if (fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        fail_open(u, err);
    }
    // A directory opened for reading would connect; it must not.
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        fail_open_with(u, error_number::permission_denied);
    }
    u.disk_file = S_ISREG(st.st_mode);
    u.may_block = !u.disk_file;
    if (u.disk_file && !read_only && !take_sharing_lock(fd)) {
        ::close(fd);
        fd = open_retrying(path, O_RDONLY);
        if (fd < 0) fail_open(u, errno);
        read_only = true;
    }
    u.fd = fd;
    u.owns_fd = true;
    u.read_only = read_only;
    u.truncate_pending = u.disk_file;
}

// A named pipe is not opened now: an open for reading would wait for a
// writer, one for reading and writing would make this process a writer of
// its own input (it would never see the end of the file) or a reader of its
// own output (records would vanish into the pipe). So the unit is connected
// without a descriptor and open_fifo opens the one end its first transfer
// needs. The access is decided from the permissions, as the read-only
// fallback of a file would decide it. A pipe is no disk file: no lock, no
// cut-off.
void connect_fifo(unit& u, const char* path) {
    bool read_only = false;
    if (::faccessat(AT_FDCWD, path, R_OK | W_OK, AT_EACCESS) != 0) {
        if (!access_refusal(errno) || ::faccessat(AT_FDCWD, path, R_OK, AT_EACCESS) != 0) fail_open(u, errno);
        read_only = true;
    }
    u.fd = -1;
    u.owns_fd = true;
    u.fifo = true;
    u.may_block = true;
    u.read_only = read_only;
    // The input stream opens the reading end at the first read.
    u.input.open_at_first_read([](void* v) { open_fifo(*static_cast<unit*>(v), false); }, &u);
}

bool names_fifo(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISFIFO(st.st_mode);
}

// A standard stream is never cut off or locked, even when it is a regular
// file; only a regular file takes its output in blocks of any size.
void connect_stream(unit& u, int fd) {
    u.fd = fd;
    u.owns_fd = false;
    u.input.describe(fd == STDIN_FILENO);
    struct stat st {};
    u.may_block = ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
}

} // namespace

error_number open_error_number(int system_error, bool& keep_code) {
    keep_code = false;
    switch (system_error) {
    case ENOENT:  // a directory of the path is missing, or the name is empty
    case ENOTDIR: // a component of the path is not a directory
        return error_number::file_not_found;
    case ENAMETOOLONG:
    case EINVAL: // a name the file system does not accept
        return error_number::file_name_error;
    case EEXIST: return error_number::cannot_overwrite;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EISDIR: return error_number::permission_denied;
    case ENXIO:
    case ENODEV: return error_number::no_such_device;
    case EMFILE:
    case ENFILE: return error_number::open_failure;
    default: keep_code = true; return error_number::open_failure;
    }
}

void lock_units() noexcept {
    if (g_block_while_locked.load(std::memory_order_relaxed))
        pthread_sigmask(SIG_BLOCK, &g_signals_blocked_while_locked, nullptr);
    pthread_mutex_lock(&g_units_lock);
}

void unlock_units() noexcept {
    pthread_mutex_unlock(&g_units_lock);
    if (g_block_while_locked.load(std::memory_order_relaxed))
        pthread_sigmask(SIG_UNBLOCK, &g_signals_blocked_while_locked, nullptr);
}

void block_signals_while_locked(const sigset_t& signals) noexcept {
    g_signals_blocked_while_locked = signals;
    g_block_while_locked.store(true);
}

void stop_transfers() noexcept { detail::transfer_state.fetch_or(detail::end_claimed_bit); }

void open_fifo(unit& u, bool for_writing) {
    int fd = -1;
    do fd = ::open(u.file_name.c_str(), (for_writing ? O_WRONLY : O_RDONLY) | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) fail_open(u, errno);
    // Published under the lock: the end of the run, on another thread,
    // reads it there to close it.
    units_lock lock;
    u.fd = fd;
}

unit& open_unit(std::int32_t number, std::string_view name) {
    platform::test_pause("open_unit", number);
    // Once the end of the run is claimed, no file may be opened or created.
    if (end_claimed()) wait_for_end();
    ignore_write_signals();
    if (record_length_malformed()) report_severe(error_number::record_length_syntax);
    if (find_unit(number) != nullptr) close_unit(number);

    normalised_name normal = normalise_name(name);
    auto u = std::make_unique<unit>();
    u->number = number;
    u->file_name = std::move(normal.name);
    // Its first 256 characters would name another file: create nothing.
    if (normal.runs_on) fail_open_with(*u, error_number::file_name_error);

    switch (normal.device) {
    case device_kind::standard_output: connect_stream(*u, STDOUT_FILENO); break;
    case device_kind::standard_input: connect_stream(*u, STDIN_FILENO); break;
    case device_kind::standard_error: connect_stream(*u, STDERR_FILENO); break;
    case device_kind::null_device: connect_file(*u, "/dev/null"); break;
    case device_kind::absent_device: fail_open_with(*u, error_number::no_such_device);
    case device_kind::none:
        // The system would see only the part before a zero byte: another file.
        if (u->file_name.find('\0') != std::string::npos) fail_open_with(*u, error_number::file_name_error);
        if (names_fifo(u->file_name.c_str()))
            connect_fifo(*u, u->file_name.c_str());
        else
            connect_file(*u, u->file_name.c_str());
        break;
    }

    {
        const units_lock lock;
        g_retired.reserve(g_retired.size() + g_units.size() + 1);
        g_units.push_back(u.get());
        u->generation = detail::transfer_state.load();
    }
    // Claimed while the file was being opened: the unit takes no transfer.
    require_transfers_open(*u);
    platform::test_pause("connected", number);
    return *u.release();
}

unit* find_unit(std::int32_t number) {
    const units_lock lock;
    auto it = std::find_if(g_units.begin(), g_units.end(), [number](const unit* u) { return u->number == number; });
    return it == g_units.end() ? nullptr : *it;
}

void close_unit(std::int32_t number) {
    units_lock lock;
    auto it = std::find_if(g_units.begin(), g_units.end(), [number](const unit* u) { return u->number == number; });
    if (it == g_units.end()) return;
    unit* u = *it;
    require_transfers_open(*u, lock);
    if (!flush_records(*u)) {
        lock.unlock();
        report_io_failure(*u, error_number::write_failure); // end_run disconnects it
    }
    u->input.leave_offset_after_delivered();
    g_units.erase(it);
    lock.unlock();
    if (u->owns_fd && u->fd >= 0) ::close(u->fd); // releases the sharing lock
    delete u;
}

namespace {

// The units lock, waited for until `deadline` on the monotonic clock.
// ThreadSanitizer does not know pthread_mutex_clocklock (it would take the
// unlock that follows for an unlock of a free mutex), so its build waits on
// the wall clock, which it does know.
int lock_units_until(const timespec& deadline) noexcept {
#if defined(__SANITIZE_THREAD__)
    timespec now_monotonic{};
    timespec wall{};
    clock_gettime(CLOCK_MONOTONIC, &now_monotonic);
    clock_gettime(CLOCK_REALTIME, &wall);
    wall.tv_sec += deadline.tv_sec - now_monotonic.tv_sec;
    return pthread_mutex_timedlock(&g_units_lock, &wall);
#else
    return pthread_mutex_clocklock(&g_units_lock, CLOCK_MONOTONIC, &deadline);
#endif
}

} // namespace

void close_all_units() noexcept {
    struct timespec deadline {};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += close_wait_seconds;
    // Without the lock (timed out, or this thread is inside a flush) no
    // buffer may be touched: what is already in the files is whole records.
    if (lock_units_until(deadline) != 0) return;
    // A new generation first: from here on none of these units takes a
    // record, also on the path that does not take the lock.
    detail::transfer_state.fetch_add(1);
    // Reads are made without the lock. On another thread (the console-event
    // thread, a worker that faulted) the main thread may be inside a read of
    // one of these descriptors, and closing it under that read would race
    // with it; the end of the process, which follows at once, closes them.
    const bool on_main_thread = ::gettid() == ::getpid();
    for (unit* u : g_units) {
        (void)flush_records(*u); // on a refusal the file is cut back to whole records
        // A shared standard input is left just past the last record read.
        u->input.leave_offset_after_delivered();
        if (u->owns_fd && u->fd >= 0 && on_main_thread) ::close(u->fd);
        if (g_retired.size() < g_retired.capacity()) g_retired.push_back(u); // never allocates
    }
    g_units.clear();
    pthread_mutex_unlock(&g_units_lock);
}

} // namespace recordio
