// Running tests/drivers/unit_driver as a separate process, optionally as an
// unprivileged user (permission refusals mean nothing to root).
#pragma once

#include "support/process.h"

#include <string>
#include <vector>

#include <unistd.h>

namespace test_support {

inline const std::string unit_driver = std::string(TEST_DRIVER_DIR) + "/unit_driver";

// The report lines alone: no stack trace table after them.
inline run_options driver_options(const std::filesystem::path& cwd, std::vector<std::string> args) {
    run_options o;
    o.cwd = cwd;
    o.args = std::move(args);
    o.set_env = {{"FOR_DISABLE_STACK_TRACE", "1"}};
    return o;
}

inline run_result run_unit_driver(const std::filesystem::path& cwd, std::vector<std::string> args) {
    return run_program(unit_driver, driver_options(cwd, std::move(args)));
}

// As user and group 65534 when running as root; as the user itself otherwise.
inline run_result run_unit_driver_unprivileged(const std::filesystem::path& cwd, std::vector<std::string> args) {
    if (geteuid() != 0) return run_unit_driver(cwd, std::move(args));
    std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups", unit_driver};
    all.insert(all.end(), args.begin(), args.end());
    return run_program("/usr/bin/setpriv", driver_options(cwd, std::move(all)));
}

} // namespace test_support
