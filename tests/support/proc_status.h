// What /proc tells about a running process: its signal masks, its threads,
// the system call its main thread waits in.
#pragma once

#include <csignal>
#include <fstream>
#include <initializer_list>
#include <string>

namespace test_support {

// The value of field `name` (such as "SigBlk:" or "Threads:") in
// /proc/PID/status, or "" when there is none.
inline std::string proc_status_field(int pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name, 0) != 0) continue;
        const auto start = line.find_first_not_of(" \t", name.size());
        return start == std::string::npos ? "" : line.substr(start);
    }
    return "";
}

// Whether every one of `signals` is in the mask `field` (SigBlk, SigCgt, ...).
inline bool signals_in_mask(int pid, const std::string& field, std::initializer_list<int> signals) {
    const std::string mask_text = proc_status_field(pid, field);
    if (mask_text.empty()) return false;
    const unsigned long long mask = std::stoull(mask_text, nullptr, 16);
    for (int sig : signals)
        if ((mask & (1ULL << (sig - 1))) == 0) return false;
    return true;
}

// The number of the system call the main thread of `pid` is blocked in, or
// -1 (running, or not to be read).
inline long blocked_system_call(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::string first;
    if (!(in >> first) || first.empty() || first[0] < '0' || first[0] > '9') return -1;
    return std::stol(first);
}

} // namespace test_support
