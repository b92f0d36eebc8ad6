// Number input speed: ns per value for reading a sample file of 10^6
// "x,value" lines (about 9 significant digits each, as a user's sample file)
// through list_read into a single-precision x and a double-precision value,
// against the same file parsed line by line with fgets and strtod, and with a
// block read and std::from_chars.
//
//   number_input [lines [method]]
//
// With a method ("short", "general", "batch", "strtod", "from_chars") only
// that one runs, for a profile of it. "batch" is the batch read of all the
// lines on a pool of one thread (the calling thread): the window loop's
// index, convert and commit, the per-record cost of its convert step
// without the spread over threads.
//
// Medians of 5 runs after a warm-up; the file stays in the page cache.
// list_read runs in the run's flush-to-zero / denormals-are-zero mode, once
// through the short route for plain lines and once through the general rules.
#include "platform/fp_mode.h"
#include "platform/worker_pool.h"
#include "recordio/list/batch_read.h"
#include "recordio/list/list_read.h"
#include "recordio/units/record_input.h"
#include "recordio/units/unit_table.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
namespace {

constexpr int runs = 5;

volatile double sink;

// x from 0 in steps of 1e-3, value a deterministic mix of a sine and an
// integer noise, both printed with 9 significant digits.
std::string make_file(std::size_t lines) {
    std::string s;
    s.reserve(lines * 32);
    std::uint64_t state = 12345;
    char buf[96];
    for (std::size_t i = 0; i < lines; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double noise = static_cast<double>(state >> 40) / static_cast<double>(1ULL << 24) - 0.5;
        const double x = static_cast<double>(i) * 1e-3;
        const double v = std::sin(x * 50.0) * 3.0 + noise;
        const int n = std::snprintf(buf, sizeof buf, "%.9g,%.9g\r\n", x, v);
        s.append(buf, static_cast<std::size_t>(n));
    }
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double time_ns(const std::function<double()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    sink = f();
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count();
}

double with_list_read(const std::string& path, std::size_t lines, const recordio::list_read_options& options) {
    const platform::run_fp_mode_scope mode;
    recordio::unit& u = recordio::open_unit(15, path);
    double check = 0;
    float x = 0;
    double v = 0;
    const recordio::list_item items[] = {recordio::list_item::of(x), recordio::list_item::of(v)};
    for (std::size_t i = 0; i < lines; ++i) {
        recordio::list_read(u, items, options);
        check += static_cast<double>(x) + v;
    }
    recordio::close_unit(15);
    return check;
}

class summing_sink final : public recordio::batch_sink {
public:
    void take(std::int64_t, const recordio::batch_values& v) noexcept override {
        for (std::size_t s = 0; s < v.size(); ++s) sum += static_cast<double>(v.real32(s, 0)) + v.real64(s, 1);
    }
    double sum = 0;
};

double with_batch_read(const std::string& path, std::size_t lines, platform::worker_pool& pool) {
    const platform::run_fp_mode_scope mode;
    recordio::unit& u = recordio::open_unit(15, path);
    float x = 0;
    double v = 0;
    const recordio::list_item items[] = {recordio::list_item::of(x), recordio::list_item::of(v)};
    summing_sink sink;
    recordio::batch_read(u, items, static_cast<std::int64_t>(lines), sink, &pool);
    recordio::close_unit(15);
    return sink.sum;
}

double with_strtod(const std::string& path, std::size_t lines) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) std::abort();
    char line[256];
    double check = 0;
    for (std::size_t i = 0; i < lines && std::fgets(line, sizeof line, f) != nullptr; ++i) {
        char* end = nullptr;
        const float x = static_cast<float>(std::strtod(line, &end));
        while (*end == ' ' || *end == ',') ++end;
        const double v = std::strtod(end, nullptr);
        check += static_cast<double>(x) + v;
    }
    std::fclose(f);
    return check;
}

double with_from_chars(const std::string& path, std::size_t) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) std::abort();
    std::string data;
    char block[1 << 16];
    for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) data.append(block, static_cast<std::size_t>(n));
    ::close(fd);
    const char* p = data.data();
    const char* end = p + data.size();
    double check = 0;
    while (p < end) {
        double x = 0;
        double v = 0;
        p = std::from_chars(p, end, x).ptr;
        while (p < end && (*p == ' ' || *p == ',')) ++p;
        p = std::from_chars(p, end, v).ptr;
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        p = lf != nullptr ? lf + 1 : end;
        check += static_cast<double>(static_cast<float>(x)) + v;
    }
    return check;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    char dir_template[] = "/tmp/number_input.XXXXXX";
    if (::mkdtemp(dir_template) == nullptr) return 1;
    const std::string path = std::string(dir_template) + "/samples.csv";
    {
        const std::string content = make_file(lines);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr || std::fwrite(content.data(), 1, content.size(), f) != content.size()) return 1;
        std::fclose(f);
    }
    const double values = 2.0 * static_cast<double>(lines);

    struct method {
        const char* name;
        std::function<double()> run;
        double ns = 0;
    };
    platform::worker_pool one_thread(platform::worker_pool::options{1, 0});
    method methods[] = {
        {"list_read (short route)", [&] { return with_list_read(path, lines, {.short_route = true}); }},
        {"list_read (general rules)", [&] { return with_list_read(path, lines, {.short_route = false}); }},
        {"batch read, one thread", [&] { return with_batch_read(path, lines, one_thread); }},
        {"fgets + strtod", [&] { return with_strtod(path, lines); }},
        {"block read + from_chars", [&] { return with_from_chars(path, lines); }},
    };
    static const char* const short_names[] = {"short", "general", "batch", "strtod", "from_chars"};
    const std::string only = argc > 2 ? argv[2] : "";
    const auto wanted = [&](std::size_t i) { return only.empty() || only == short_names[i]; };
    for (std::size_t i = 0; i < std::size(methods); ++i) {
        if (wanted(i)) (void)time_ns(methods[i].run); // warm-up, page cache
    }
    std::vector<std::vector<double>> times(std::size(methods));
    for (int r = 0; r < runs; ++r) {
        for (std::size_t i = 0; i < std::size(methods); ++i) {
            if (wanted(i)) times[i].push_back(time_ns(methods[i].run) / values);
        }
    }
    std::printf("%zu lines \"x,value\", %.0f values; ns per value (median of %d runs)\n", lines, values, runs);
    const double strtod_ns = wanted(3) ? median(times[3]) : 0.0;
    for (std::size_t i = 0; i < std::size(methods); ++i) {
        if (!wanted(i)) continue;
        const double ns = median(times[i]);
        std::printf("  %-28s %7.2f ns   strtod / this = %.2f\n", methods[i].name, ns, strtod_ns / ns);
    }
    std::remove(path.c_str());
    ::rmdir(dir_template);
    return 0;
}
