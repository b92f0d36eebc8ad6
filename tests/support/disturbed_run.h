// Whole runs of the built program disturbed from outside: the settings and
// the undisturbed result to compare with, runs started through a shell
// (limits, signal dispositions, redirections), runs that go on while a test
// sends them signals or feeds their FIFOs. Shared by the tests of faults,
// limits, FIFOs, signals and races.
#pragma once

#include "support/process.h"
#include "support/run_dir.h"
#include "support/sample_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace test_support {

using env_list = std::vector<std::pair<std::string, std::string>>;

// fourier built with the pause points (src/platform/test_pause.h), for the
// tests that pin races.
inline const std::string hooked_binary = FOURIER_WITH_TEST_HOOKS;

inline const std::string forward_header = "Freq,Amp,Phase,FOURIER,TRANSFORM\r\n";

// The settings of a forward run of n points over s.csv into `output`.
inline std::string settings_line(int n, const std::string& output) {
    return "'s.csv', " + std::to_string(n) + ", " + std::to_string(n) + ", -1, '" + output + "'\n";
}

// The result of an undisturbed run over sample_file(n, {.seed = seed}).
inline std::string reference_result(int n, unsigned seed = 1) {
    run_dir d;
    d.put("setting.ini", settings_line(n, "r.csv"));
    d.put("s.csv", sample_file(static_cast<std::size_t>(n), {.seed = seed}));
    const auto r = d.run();
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return d.get("r.csv");
}

// Runs `program` (fourier) in `d` through /bin/sh as `prefix` followed by
// the program's path: shell commands that set limits, signal dispositions or
// redirections in the process that then becomes the program.
inline run_options shell_options(const run_dir& d, const std::string& prefix, const env_list& env,
                                 const std::string& program) {
    run_options o;
    o.cwd = d.path("");
    o.set_env = env;
    o.set_env.emplace_back("FOR_DISABLE_STACK_TRACE", "1");
    o.args = {"-c", prefix + program};
    return o;
}

inline run_result run_with(const run_dir& d, const std::string& prefix, const env_list& env = {},
                           const std::string& program = FOURIER_BINARY) {
    return run_program("/bin/sh", shell_options(d, prefix, env, program));
}

struct ending {
    int status;
    int signal;
};

// A run started without waiting for it. One that a failed assertion leaves
// behind is killed when this goes away.
class running {
public:
    explicit running(int pid) : pid_(pid) {}
    running(const running&) = delete;
    running& operator=(const running&) = delete;
    ~running() {
        if (pid_ == 0) return;
        kill(pid_, SIGKILL);
        int sig = 0;
        wait_program(pid_, &sig);
    }

    int pid() const { return pid_; }

    // Waits for the end of the process; one that hangs is killed after
    // `seconds` and counts as a failure.
    ending wait(double seconds = 120) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!program_ended(pid_) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!program_ended(pid_)) {
            ADD_FAILURE() << "the run hangs";
            kill(pid_, SIGKILL);
        }
        int sig = 0;
        const int status = wait_program(pid_, &sig);
        pid_ = 0;
        return {status, sig};
    }

private:
    int pid_;
};

// As run_with, without waiting; the process becomes the program.
inline int spawn_with_pid(const run_dir& d, const std::string& prefix, const env_list& env = {},
                          const std::string& program = FOURIER_BINARY) {
    return spawn_program("/bin/sh", shell_options(d, prefix, env, program), d.path("out"), d.path("err"));
}

// Opens the FIFO `path` for writing once a reader has it open (the process
// `pid`, which opens it at its first read); -1 when that process ends first
// or does not open it within a minute.
inline int open_fifo_writer(const std::filesystem::path& path, int pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (errno != ENXIO || program_ended(pid) || std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace test_support
