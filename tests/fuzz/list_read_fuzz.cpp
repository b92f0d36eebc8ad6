// libFuzzer target: list-directed read statements over arbitrary file bytes.
//
// The first input byte chooses the items (the five settings, or a sample
// line of two or three reals); the rest is the file. Statements are read
// until one fails or the file ends. Checked for every input:
// - no crash, hang or access outside a buffer (the sanitizers);
// - every failure is one of the numbers a read statement can raise;
// - the short route for plain sample lines and the general rules give the
//   same items and the same error, statement for statement.
#include "recordio/list/list_read.h"
#include "recordio/report/error_report.h"
#include "recordio/units/unit_table.h"
#include "support/intercepted_report.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using test_support::intercepted_report;

bool is_read_error(std::int32_t n) { return n == 24 || n == 39 || n == 59 || n == 64 || n == 98; }

constexpr int max_statements = 64;

// The bytes of every item after each statement, and the error that ended the reading.
std::vector<unsigned char> read_all(const std::string& path, int shape, const recordio::list_read_options& options) {
    std::vector<unsigned char> trace;
    recordio::unit& u = recordio::open_unit(15, path);
    for (int s = 0; s < max_statements; ++s) {
        char input_path[300];
        char output_path[300];
        std::int32_t ints[3] = {7, 7, 7};
        float x = 0.0F;
        double v[2] = {0.0, 0.0};
        std::memset(input_path, '#', sizeof input_path);
        std::memset(output_path, '#', sizeof output_path);
        std::vector<recordio::list_item> items;
        if (shape == 0) {
            items = {recordio::list_item::text(input_path, sizeof input_path), recordio::list_item::of(ints[0]),
                     recordio::list_item::of(ints[1]), recordio::list_item::of(ints[2]),
                     recordio::list_item::text(output_path, sizeof output_path)};
        } else {
            items = {recordio::list_item::of(x), recordio::list_item::of(v[0])};
            if (shape == 2) items.push_back(recordio::list_item::of(v[1]));
        }
        std::int32_t error = 0;
        try {
            recordio::list_read(u, items, options);
        } catch (const intercepted_report& f) {
            error = f.number;
        }
        if (error != 0 && !is_read_error(error)) {
            std::fprintf(stderr, "unexpected error number %d\n", error);
            std::abort();
        }
        const auto add = [&](const void* p, std::size_t n) {
            const auto* b = static_cast<const unsigned char*>(p);
            trace.insert(trace.end(), b, b + n);
        };
        add(input_path, sizeof input_path);
        add(ints, sizeof ints);
        add(output_path, sizeof output_path);
        add(&x, sizeof x);
        add(v, sizeof v);
        add(&error, sizeof error);
        if (error != 0) break;
    }
    recordio::close_unit(15);
    return trace;
}

std::string file_path() { return "/tmp/list_read_fuzz." + std::to_string(::getpid()) + ".txt"; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const std::string path = file_path();
    static const bool installed = [] {
        recordio::set_severe_interceptor(&test_support::throw_intercepted_report);
        return true;
    }();
    (void)installed;
    const int shape = data[0] % 3;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 1 && std::fwrite(data + 1, 1, size - 1, f) != size - 1) std::abort();
    std::fclose(f);

    const std::vector<unsigned char> fast = read_all(path, shape, {.short_route = true});
    const std::vector<unsigned char> general = read_all(path, shape, {.short_route = false});
    if (fast != general) {
        std::fprintf(stderr, "the two routes differ\n");
        std::abort();
    }
    return 0;
}
