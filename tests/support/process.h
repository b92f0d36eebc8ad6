// Test helpers: fresh temporary directories, file bytes, and running a
// program as a separate process with its output captured.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// A fresh directory under the system's temporary directory, removed (with
// everything in it) when the object goes away.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);

struct run_options {
    std::vector<std::string> args;                            // after the program path
    std::filesystem::path cwd;                                // empty: the current directory
    std::vector<std::pair<std::string, std::string>> set_env; // added or replaced
    std::vector<std::string> unset_env;                       // removed
    std::string stdin_data;                                   // fed to standard input, then closed
    double timeout_seconds = 120;                             // killed (SIGKILL) after this

    // FOURIER_THREADS set to threads, or removed when threads is empty (the
    // program then takes every CPU it may use).
    void set_threads(const std::string& threads) {
        if (threads.empty()) {
            unset_env.emplace_back("FOURIER_THREADS");
        } else {
            set_env.emplace_back("FOURIER_THREADS", threads);
        }
    }
};

struct run_result {
    int exit_status = -1; // -1 when ended by a signal
    int signal = 0;       // the signal that ended it, 0 for a normal exit
    std::string out;
    std::string err;
    long peak_rss_kib = 0; // the largest resident set of the process
};

// The command that runs a program built for another processor (the cross
// build's emulator, with its options), empty in a native build. run_program
// and spawn_program put it before such a program, and before an argument
// naming one (the command of a host tool such as prlimit).
const std::vector<std::string>& emulator_prefix();

// True when the tests run under that emulator. The few tests that cannot
// (the emulator's own memory, threads or signals stand in the way) skip
// themselves then, each with its reason.
bool under_emulator();

// Runs `program` and waits for it. Variables whose names start with FOR_,
// TBK_, FORT are removed from the inherited environment first, so that a
// developer's own settings cannot change a test.
run_result run_program(const std::string& program, const run_options& options = {});

// Starts `program` like run_program but returns its pid at once; output goes
// to the files out_path and err_path (either may be empty for /dev/null).
int spawn_program(const std::string& program, const run_options& options, const std::filesystem::path& out_path,
                  const std::filesystem::path& err_path);

// Waits for a spawned process: exit status, or -1 with *signal set.
int wait_program(int pid, int* signal);

// Whether a spawned process has ended (it is not reaped: wait_program still
// gives its status).
bool program_ended(int pid);

} // namespace test_support
