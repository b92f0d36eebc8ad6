// A fresh directory to run the built fourier in, with the checks every
// end-to-end case shares: exact standard error and exit status, and every
// input file byte-for-byte unchanged after the run.
#pragma once

#include "support/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <unistd.h>

namespace test_support {

class run_dir {
public:
    run_dir() : root_(std::filesystem::canonical(dir_.path())) {}

    // The absolute name the reports show for `name`.
    std::string abs(const std::string& name) const { return (root_ / name).lexically_normal().string(); }
    std::filesystem::path path(const std::string& name) const { return root_ / name; }

    void put(const std::string& name, const std::string& bytes) { write_file(root_ / name, bytes); }
    std::string get(const std::string& name) const { return read_file(root_ / name); }
    bool exists(const std::string& name) const { return std::filesystem::exists(root_ / name); }

    // Runs fourier here. Files that existed before and are not named in
    // `may_change` must hold the same bytes afterwards. The stack trace is off
    // unless `trace` is set, so that standard error can be compared exactly.
    run_result run(const std::set<std::string>& may_change = {}, bool trace = false, bool unprivileged = false) const {
        const auto before = snapshot();

        run_options o;
        o.cwd = root_;
        if (!trace) o.set_env.emplace_back("FOR_DISABLE_STACK_TRACE", "1");
        std::string program = FOURIER_BINARY;
        if (unprivileged && ::geteuid() == 0) {
            // Root ignores file permissions; run as nobody so that a read-only
            // file is refused as it would be for a user.
            std::filesystem::permissions(root_, std::filesystem::perms::all);
            o.args = {"--reuid=65534", "--regid=65534", "--clear-groups", program};
            program = "/usr/bin/setpriv";
        }
        run_result r = run_program(program, o);
        expect_unchanged(before, may_change);
        return r;
    }

    // The bytes of every regular file here, for expect_unchanged.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(root_))
            if (e.is_regular_file()) files[e.path().filename().string()] = read_file(e.path());
        return files;
    }

    // Every file of `before` not named in `may_change` holds the same bytes.
    void expect_unchanged(const std::map<std::string, std::string>& before,
                          const std::set<std::string>& may_change = {}) const {
        for (const auto& [name, bytes] : before) {
            if (may_change.count(name) == 0) {
                EXPECT_EQ(read_file(root_ / name), bytes) << name << " was changed by the run";
            }
        }
    }

private:
    temp_dir dir_;
    std::filesystem::path root_;
};

// The result file `result` of one undisturbed run over sample file s.csv and
// these settings: the reference that disturbed runs are held against. Empty,
// with a failure recorded, when that run does not succeed.
inline std::string undisturbed_result(const std::string& samples, const std::string& settings,
                                      const std::string& result) {
    run_dir d;
    d.put("s.csv", samples);
    d.put("setting.ini", settings);
    const auto r = d.run();
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return r.exit_status == 0 ? d.get(result) : std::string();
}

// The report line of a severe error on a unit, as the tests expect it.
inline std::string severe_line(int number, const std::string& text, int unit, const std::string& file) {
    return "forrtl: severe (" + std::to_string(number) + "): " + text + ", unit " + std::to_string(unit) + ", file " +
           file + "\n";
}

} // namespace test_support
