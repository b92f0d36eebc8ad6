// The CPUs a process may use: the affinity mask, bounded by the control
// group's quota, read from the texts the system gives.
#include "platform/cpu_count.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sched.h>

namespace {

// The limit is quota over period, rounded up: 150000 / 100000 gives 2, and 50000 / 100000 gives 1,
// not 0. The result 0 means no limit, and a text that lacks a number or holds one of zero or less
// gives it too.
TEST(CpuCount, QuotaTexts) {
    struct row {
        const char* text;
        unsigned cpus;
    };
    for (const row& r :
         {row{"max 100000\n", 0}, row{"150000 100000\n", 2}, row{"100000 100000\n", 1}, row{"50000 100000\n", 1},
          row{"1600000 100000", 16}, row{"100001 100000\n", 2}, row{"", 0}, row{"100000", 0}, row{"100000 max", 0},
          row{"0 100000", 0}, row{"100000 0", 0}, row{"-5 100000", 0}})
        EXPECT_EQ(platform::cpu_max_limit(r.text), r.cpus) << r.text;
    // With quota and period in separate texts, -1 stands for no limit, and an empty text on either
    // side gives 0.
    EXPECT_EQ(platform::cfs_quota_limit("-1\n", "100000\n"), 0U);
    EXPECT_EQ(platform::cfs_quota_limit("250000\n", "100000\n"), 3U);
    EXPECT_EQ(platform::cfs_quota_limit("50000\n", "100000\n"), 1U);
    EXPECT_EQ(platform::cfs_quota_limit("", "100000\n"), 0U);
    EXPECT_EQ(platform::cfs_quota_limit("250000\n", ""), 0U);
}

TEST(CpuCount, GroupOfTheProcess) {
    const std::string unified = "0::/user.slice/session-3.scope\n";
    EXPECT_EQ(platform::cgroup_path(unified, ""), "/user.slice/session-3.scope");
    EXPECT_EQ(platform::cgroup_path(unified, "cpu"), "");
    // A name must equal a whole element of the comma-separated list, so cpu does not match cpuset
    // below. Two lines list cpuacct and the first one wins. An empty name takes the line with the
    // empty list.
    const std::string older = "12:pids:/a\n4:cpu,cpuacct:/docker/abc\n2:cpuacct:/other\n1:name=systemd:/x\n0::/\n";
    EXPECT_EQ(platform::cgroup_path(older, "cpu"), "/docker/abc");
    EXPECT_EQ(platform::cgroup_path(older, "cpuacct"), "/docker/abc");
    EXPECT_EQ(platform::cgroup_path(older, ""), "/");
    EXPECT_EQ(platform::cgroup_path("3:cpuset:/y\n", "cpu"), "");
    EXPECT_EQ(platform::cgroup_path("", ""), "");
}

// The mask of the calling thread, narrowed and given back.
TEST(CpuCount, FollowsTheAffinityMask) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const unsigned allowed = static_cast<unsigned>(CPU_COUNT(&all));
    EXPECT_EQ(platform::affinity_cpu_count(), allowed);
    const unsigned usable = platform::usable_cpu_count();
    EXPECT_GE(usable, 1U);
    EXPECT_LE(usable, allowed);
    const unsigned quota = platform::cgroup_cpu_limit();
    // Zero is the absence of a quota, not a bound.
    if (quota != 0) {
        EXPECT_LE(usable, quota);
    }

    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) cpus.push_back(c);
    // The lowest allowed CPU need not be number 0, so it is taken from the mask.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpus[0], &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(platform::affinity_cpu_count(), 1U);
    EXPECT_EQ(platform::usable_cpu_count(), 1U);
    // Later tests in this process would otherwise stay on one CPU. The checks above are EXPECT, so
    // a failure there still reaches this line.
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);

    // A whole process started on two CPUs.
    if (cpus.size() >= 2 && (quota == 0 || quota >= 2)) {
        // taskset sets the mask and the driver inherits it across exec. A quota of 1 would make
        // the driver print 1, hence the condition.
        test_support::run_options o;
        o.args = {"-c", std::to_string(cpus[0]) + "," + std::to_string(cpus[1]),
                  std::string(TEST_DRIVER_DIR) + "/pool_driver", "cpus"};
        const auto r = test_support::run_program("/usr/bin/taskset", o);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out, "2\n");
    }
}

} // namespace
