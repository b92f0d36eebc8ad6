/*
 * Works out how many CPUs this process may use, as the smaller of its scheduler affinity count and
 * its control group CPU quota. The quota search reads the process's group paths, then walks from
 * each group up to the mount root, because a limit on a parent also binds its children. Text
 * parsing is kept apart from file reading, and throughout zero means "no limit known", so an
 * unreadable file or malformed text simply drops out of the result.
 */
#include "platform/cpu_count.h"

#include "platform/posix_io.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

#include <sched.h>

namespace platform {

namespace {

// A whole number at the start of `text` (after nothing), or false.
template <class T>
bool leading_number(std::string_view& text, T& value) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    // Fails on leading blanks, a plus sign or a value too large for T, and leaves the text
    // untouched then.
    if (r.ec != std::errc{}) return false;
    text.remove_prefix(static_cast<std::size_t>(r.ptr - text.data()));
    return true;
}

// Rounds up, so a quota of 150000 over a period of 100000 gives 2 and a small fraction of a CPU
// still gives 1.
unsigned whole_cpus(unsigned long long quota, unsigned long long period) {
    if (quota == 0 || period == 0) return 0;
    const unsigned long long cpus = quota / period + (quota % period != 0 ? 1 : 0);
    return cpus > std::numeric_limits<unsigned>::max() ? std::numeric_limits<unsigned>::max()
                                                       : static_cast<unsigned>(cpus);
}

// Calls f(dir) for base + path and for every group above it up to base
// itself. A path that does not exist below base (a control group seen from
// another namespace) only leaves files unread, and base, the group the
// system shows this process at its root, is still looked at.
template <class F>
void each_group_upwards(const std::string& base, std::string_view path, F&& f) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    for (;;) {
        f(base + std::string(path));
        if (path.empty()) return;
        const std::size_t slash = path.rfind('/');
        // For "/a/b" the calls get base/a/b, base/a and then base, where the empty path ends the
        // loop.
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
    }
}

} // namespace

unsigned affinity_cpu_count() {
    // The mask may be larger than cpu_set_t on machines with many CPUs.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) return 0;
        const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
        const bool got = sched_getaffinity(0, bytes, set) == 0;
        const int count = got ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (got) return static_cast<unsigned>(count);
        // EINVAL is the kernel's answer to a mask that is too small, so only that error is retried
        // with twice the size.
        if (errno != EINVAL) return 0;
    }
    return 0;
}

// "150000 100000" gives 2, while "max 100000" fails at the first number and gives 0.
unsigned cpu_max_limit(std::string_view cpu_max) {
    unsigned long long quota = 0;
    unsigned long long period = 0;
    if (!leading_number(cpu_max, quota)) return 0; // "max": no quota
    if (cpu_max.empty() || cpu_max.front() != ' ') return 0;
    cpu_max.remove_prefix(1);
    if (!leading_number(cpu_max, period)) return 0;
    return whole_cpus(quota, period);
}

unsigned cfs_quota_limit(std::string_view quota_text, std::string_view period_text) {
    long long quota = 0;
    unsigned long long period = 0;
    // The quota is parsed as signed so that -1 is read as a number and then turned down here.
    if (!leading_number(quota_text, quota) || quota <= 0) return 0; // -1: no quota
    if (!leading_number(period_text, period)) return 0;
    return whole_cpus(static_cast<unsigned long long>(quota), period);
}

// Returns a view into `groups`, so that text must outlive the result. An empty controller name
// asks for the unified (v2) entry, such as "0::/a", and a named one for a v1 entry, such as
// "4:cpu,cpuacct:/a".
std::string_view cgroup_path(std::string_view groups, std::string_view controller) {
    while (!groups.empty()) {
        const std::size_t end = groups.find('\n');
        std::string_view line = groups.substr(0, end);
        groups = end == std::string_view::npos ? std::string_view{} : groups.substr(end + 1);
        // id:controllers:path
        const std::size_t first = line.find(':');
        if (first == std::string_view::npos) continue;
        const std::size_t second = line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        if (controller.empty()) {
            if (controllers.empty() && line.substr(0, first) == "0") return path;
            continue;
        }
        while (!controllers.empty()) {
            const std::size_t comma = controllers.find(',');
            // Compares whole names between commas, so "cpu" does not match "cpuset".
            if (controllers.substr(0, comma) == controller) return path;
            controllers = comma == std::string_view::npos ? std::string_view{} : controllers.substr(comma + 1);
        }
    }
    return {};
}

unsigned cgroup_cpu_limit() {
    const std::string groups = read_small_file("/proc/self/cgroup").value_or(std::string());
    unsigned limit = 0;
    // Keeps the smallest limit seen and skips zeros, which would otherwise pass for the tightest
    // one.
    const auto take = [&limit](unsigned cpus) {
        if (cpus != 0 && (limit == 0 || cpus < limit)) limit = cpus;
    };
    each_group_upwards("/sys/fs/cgroup", cgroup_path(groups, ""), [&](const std::string& dir) {
        take(cpu_max_limit(read_small_file((dir + "/cpu.max").c_str(), 256).value_or(std::string())));
    });
    const std::string_view v1 = cgroup_path(groups, "cpu");
    // Without a v1 cpu entry there is no hierarchy to walk.
    if (!v1.empty()) {
        // The v1 controller may be mounted under either name; the one that is absent yields empty
        // texts and so no limit.
        for (const char* mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
            each_group_upwards(mount, v1, [&](const std::string& dir) {
                take(cfs_quota_limit(
                    read_small_file((dir + "/cpu.cfs_quota_us").c_str(), 256).value_or(std::string()),
                    read_small_file((dir + "/cpu.cfs_period_us").c_str(), 256).value_or(std::string())));
            });
        }
    }
    return limit;
}

unsigned usable_cpu_count() {
    unsigned cpus = affinity_cpu_count();
    const unsigned quota = cgroup_cpu_limit();
    if (quota != 0 && (cpus == 0 || quota < cpus)) cpus = quota;
    // The result is at least 1, even when both sources fail, so callers can divide by it.
    return cpus == 0 ? 1 : cpus;
}

} // namespace platform
