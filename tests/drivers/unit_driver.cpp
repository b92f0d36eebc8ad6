// Runs unit and record statements named on the command line, then ends the
// run normally. Failures end it through the ordinary reports.
//
//   open N NAME     connect unit N          write N TEXT   one record
//   repeat N K TEXT K records               read N         a record to stdout
//   skip N          pass over a record      close N        disconnect
//   touch PATH      create a file           await PATH     wait until it exists
//   fsize BYTES     limit the size of files
//   aslimit MB      limit the address space to MB more than in use now
//   nofile N        allow N open descriptors
#include "recordio/process/startup.h"
#include "recordio/report/error_report.h"
#include "recordio/units/record_input.h"
#include "recordio/units/record_output.h"
#include "recordio/units/unit_table.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

recordio::unit& connected(const char* number) {
    recordio::unit* u = recordio::find_unit(std::atoi(number));
    if (u == nullptr) {
        std::fprintf(stderr, "unit %s is not connected\n", number);
        std::_Exit(125);
    }
    return *u;
}

} // namespace

int main(int argc, char** argv) {
    recordio::start_record_io();
    for (int i = 1; i < argc; ++i) {
        std::string op = argv[i];
        auto arg = [&](int k) -> const char* {
            if (i + k >= argc) std::_Exit(126);
            return argv[i + k];
        };
        if (op == "open") {
            recordio::open_unit(std::atoi(arg(1)), arg(2));
            i += 2;
        } else if (op == "write") {
            recordio::write_record(connected(arg(1)), arg(2));
            i += 2;
        } else if (op == "repeat") {
            recordio::unit& u = connected(arg(1));
            for (long k = std::atol(arg(2)); k > 0; --k) recordio::write_record(u, arg(3));
            i += 3;
        } else if (op == "read") {
            std::string_view r = recordio::read_record(connected(arg(1)), recordio::read_mode::list_directed);
            std::printf("%.*s\n", static_cast<int>(r.size()), r.data());
            std::fflush(stdout);
            i += 1;
        } else if (op == "skip") {
            recordio::skip_record(connected(arg(1)));
            i += 1;
        } else if (op == "close") {
            recordio::close_unit(std::atoi(arg(1)));
            i += 1;
        } else if (op == "touch") {
            ::close(::open(arg(1), O_WRONLY | O_CREAT, 0666));
            i += 1;
        } else if (op == "await") {
            for (int tries = 0; tries < 6000 && ::access(arg(1), F_OK) != 0; ++tries)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            i += 1;
        } else if (op == "fsize") {
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = std::strtoull(arg(1), nullptr, 10);
            setrlimit(RLIMIT_FSIZE, &limit);
            i += 1;
        } else if (op == "nofile") {
            rlimit limit{};
            getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = std::strtoull(arg(1), nullptr, 10);
            setrlimit(RLIMIT_NOFILE, &limit);
            i += 1;
        } else if (op == "aslimit") {
            long pages = 0;
            if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
                std::fclose(f);
            }
            rlimit limit{};
            getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                             std::strtoull(arg(1), nullptr, 10) * 1024 * 1024;
            setrlimit(RLIMIT_AS, &limit);
            i += 1;
        } else {
            std::fprintf(stderr, "unknown operation %s\n", op.c_str());
            return 126;
        }
    }
    recordio::end_run(0);
}
