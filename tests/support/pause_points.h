// Driving the pause points of fourier_with_test_hooks (see
// src/platform/test_pause.h): a directory for the markers, the environment
// that lists the points, and waiting for and releasing a paused thread.
#pragma once

#include "support/process.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

class pause_points {
public:
    explicit pause_points(const std::vector<std::string>& points) {
        for (const auto& p : points) list_ += (list_.empty() ? "" : ",") + p;
        // A run as another user must be able to leave its markers here.
        std::filesystem::permissions(dir_.path(), std::filesystem::perms::all);
    }

    // Added to the environment of the run.
    std::vector<std::pair<std::string, std::string>> env() const {
        return {{"FOURIER_TEST_PAUSE", list_}, {"FOURIER_TEST_PAUSE_DIR", dir_.path().string()}};
    }

    // Waits until the process `pid` has reached `point`. False when the
    // process ended first, or after `seconds`.
    bool wait_reached(const std::string& point, int pid, double seconds = 60) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!std::filesystem::exists(dir_ / (point + ".paused"))) {
            if (program_ended(pid) || std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return true;
    }

    // Lets the thread paused at `point` go on.
    void release(const std::string& point) const { write_file(dir_ / (point + ".go"), ""); }

    // The options of a run in `cwd` that pauses at these points: no stack
    // trace in its reports, and FOURIER_THREADS as run_options::set_threads.
    run_options run_in(const std::filesystem::path& cwd, const std::string& threads) const {
        run_options o;
        o.cwd = cwd;
        o.set_env = env();
        o.set_env.emplace_back("FOR_DISABLE_STACK_TRACE", "1");
        o.set_threads(threads);
        return o;
    }

private:
    temp_dir dir_;
    std::string list_;
};

} // namespace test_support
