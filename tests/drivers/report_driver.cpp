// Makes one report, fault or wait, chosen by the arguments, in a process of
// its own (a severe report ends it). Always starts the record I/O layer
// first, as the program does.
//
//   error N [ARG...]         report_error(N, ARG...): all-digit ARGs are numbers
//   io N UNIT FILE OS_ERROR  report_io_failure on a unit holding OS_ERROR
//   deep DEPTH N [ARG...]    the report of `error`, DEPTH calls down the stack
//   segv                     a write to a page without access
//   bus FILE                 a read of a mapped page past the end of FILE
//   overflow                 unbounded recursion
//   wait                     prints "ready", then waits for a console event
//   records FILE [COUNT]     writes COUNT numbered records to unit 16 on FILE,
//                            then reports error 41; without COUNT writes for
//                            ever, printing "ready" after the first 100000
#include "recordio/process/startup.h"
#include "recordio/report/error_report.h"
#include "recordio/units/io_failure.h"
#include "recordio/units/record_output.h"
#include "recordio/units/unit_table.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace recordio;

namespace {

report_arg to_arg(const char* s) {
    std::int32_t n = 0;
    const char* end = s + std::strlen(s);
    auto [p, ec] = std::from_chars(s, end, n);
    if (*s != '\0' && ec == std::errc{} && p == end) return report_arg(n);
    return report_arg(std::string_view(s));
}

void report(int argc, char** argv, int first) {
    auto n = static_cast<error_number>(std::atoi(argv[first]));
    int count = argc - first - 1;
    if (count <= 0)
        report_error(n);
    else if (count == 1)
        report_error(n, {to_arg(argv[first + 1])});
    else
        report_error(n, {to_arg(argv[first + 1]), to_arg(argv[first + 2])});
}

__attribute__((noinline)) void descend(int depth, int argc, char** argv) {
    if (depth > 0)
        descend(depth - 1, argc, argv);
    else
        report(argc, argv, 3);
    // Keeps the call from becoming a jump, so every level has a frame.
    asm volatile("" ::: "memory");
}

// Recurses until the stack runs out; the depth check only hides the
// unboundedness from the compiler.
__attribute__((noinline)) int recurse(volatile int* p, long depth) {
    volatile int local[64];
    local[0] = *p + 1;
    if (depth == 0) return local[0];
    return recurse(local, depth - 1) + local[1];
}

void say(const char* s) { (void)!write(STDOUT_FILENO, s, std::strlen(s)); }

// Records of 40 characters and CR LF: "record " and a 9-digit number, padded.
void write_numbered_records(const char* file, long count) {
    unit& u = open_unit(16, file);
    char text[41];
    for (long i = 0; count < 0 || i < count; ++i) {
        std::memset(text, '.', 40);
        std::string_view start = "record 000000000";
        std::copy(start.begin(), start.end(), text);
        char digits[20];
        auto [end, ec] = std::to_chars(digits, digits + sizeof digits, i);
        auto len = static_cast<std::size_t>(end - digits);
        std::memcpy(text + 16 - len, digits, len);
        write_record(u, std::string_view(text, 40));
        if (i == 100000) say("ready\n");
    }
    report_error(error_number::insufficient_memory);
}

} // namespace

int main(int argc, char** argv) {
    start_record_io();
    // A fault left to the platform must not leave a core file behind.
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "error" && argc > 2) {
        report(argc, argv, 2);
        say("returned\n");
    } else if (mode == "io" && argc == 6) {
        unit u;
        u.number = std::atoi(argv[3]);
        u.file_name = argv[4];
        u.os_error = std::atoi(argv[5]);
        report_io_failure(u, static_cast<error_number>(std::atoi(argv[2])));
    } else if (mode == "deep" && argc > 3) {
        descend(std::atoi(argv[2]), argc, argv);
        say("returned\n");
    } else if (mode == "segv") {
        // A page that may not be touched (a null pointer would be caught
        // by the sanitizers before the processor could fault).
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile int*>(page) = 1;
    } else if (mode == "bus" && argc == 3) {
        int fd = open(argv[2], O_RDWR | O_CREAT | O_TRUNC, 0600);
        void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
        return *static_cast<volatile int*>(page);
    } else if (mode == "overflow") {
        volatile int seed = 1;
        return recurse(&seed, -1);
    } else if (mode == "records" && argc >= 3) {
        write_numbered_records(argv[2], argc > 3 ? std::atol(argv[3]) : -1);
    } else if (mode == "wait") {
        say("ready\n");
        for (;;) pause();
    } else {
        say("unknown mode\n");
        return 99;
    }
    end_run(0);
}
