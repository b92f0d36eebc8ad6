// How many processors this process may keep busy: the CPUs of its affinity
// mask (taskset, cpusets), bounded by the CPU time its control group may use
// (a container's CPU limit).
#pragma once

#include <string_view>

namespace platform {

// The CPUs of the calling thread's affinity mask, bounded by the control
// group's CPU quota rounded up (a quota of 1.5 CPUs allows 2), at least 1.
// Reads a few files of /proc and /sys on every call.
unsigned usable_cpu_count();

// The parts, exposed for tests.

// CPUs in the calling thread's affinity mask; 0 when the system does not tell.
unsigned affinity_cpu_count();

// The CPU quota of the control groups this process belongs to, in whole CPUs
// rounded up (the smallest along the hierarchy, unified hierarchy and the
// older "cpu" controller alike); 0 when there is none.
unsigned cgroup_cpu_limit();

// CPUs allowed by a unified-hierarchy "cpu.max" text ("150000 100000": 2);
// 0 for "max ..." (no quota) and for anything that is not two numbers.
unsigned cpu_max_limit(std::string_view cpu_max);

// The same from the older controller's cpu.cfs_quota_us and
// cpu.cfs_period_us texts (a quota of -1: none).
unsigned cfs_quota_limit(std::string_view quota, std::string_view period);

// The path of the group named by /proc/self/cgroup for `controller` ("" for
// the unified hierarchy's "0::/path" line, "cpu" for a line such as
// "4:cpu,cpuacct:/path"); empty when there is no such line.
std::string_view cgroup_path(std::string_view proc_self_cgroup, std::string_view controller);

} // namespace platform
