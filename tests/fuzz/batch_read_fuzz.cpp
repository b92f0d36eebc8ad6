// libFuzzer target: the batch read against one statement at a time.
//
// The first input byte chooses the items (two or three reals), the count of
// threads (1 to 4) and the window (a few bytes to the default); the second
// the count of statements; the rest is the file. The file is read twice:
// by `count` ordinary statements made one at a time, and by one batch read
// on a pool of that many threads. Checked for every input:
// - no crash, hang or access outside a buffer (the sanitizers);
// - the same values for every statement that completed, and none for any
//   other; the same report (number and line) or none; the same variables
//   afterwards; and the unit left at the same record.
#include "platform/fp_mode.h"
#include "platform/worker_pool.h"
#include "recordio/list/batch_read.h"
#include "recordio/list/list_read.h"
#include "recordio/report/error_report.h"
#include "recordio/units/record_input.h"
#include "recordio/units/unit_table.h"
#include "support/intercepted_report.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using test_support::intercepted_report;

constexpr int max_items = 3;
using row = std::array<std::uint64_t, max_items>;

struct outcome {
    std::vector<std::optional<row>> statements; // the values each statement left; none if it did not complete
    std::int32_t error = 0;
    std::string report_line;
    row variables{};  // afterwards
    std::string next; // the record after the batch, or a mark for none
};

bool operator==(const outcome& a, const outcome& b) {
    return a.statements == b.statements && a.error == b.error && a.report_line == b.report_line &&
           a.variables == b.variables && a.next == b.next;
}

struct variables {
    float x = 0.0F;
    double v[2] = {0.0, 0.0};
    std::vector<recordio::list_item> items(std::size_t n) {
        std::vector<recordio::list_item> i = {recordio::list_item::of(x), recordio::list_item::of(v[0])};
        if (n == 3) i.push_back(recordio::list_item::of(v[1]));
        return i;
    }
    row bits() const {
        row r{};
        std::memcpy(&r[0], &x, sizeof x);
        std::memcpy(&r[1], &v[0], sizeof(double));
        std::memcpy(&r[2], &v[1], sizeof(double));
        return r;
    }
};

class recording_sink final : public recordio::batch_sink {
public:
    recording_sink(std::vector<std::optional<row>>& out, std::size_t items) : out_(out), items_(items) {}
    void take(std::int64_t first, const recordio::batch_values& values) noexcept override {
        for (std::size_t s = 0; s < values.size(); ++s) {
            std::optional<row>& slot = out_[static_cast<std::size_t>(first) + s];
            if (slot.has_value()) std::abort(); // a statement given twice
            row r{};
            const float x = values.real32(s, 0);
            std::memcpy(&r[0], &x, sizeof x);
            const double v = values.real64(s, 1);
            std::memcpy(&r[1], &v, sizeof v);
            if (items_ == 3) {
                const double w = values.real64(s, 2);
                std::memcpy(&r[2], &w, sizeof w);
            }
            slot = r;
        }
    }

private:
    std::vector<std::optional<row>>& out_;
    std::size_t items_;
};

std::string next_record(recordio::unit& u) {
    std::string_view next;
    switch (recordio::try_read_record(u, recordio::read_mode::list_directed, next)) {
    case recordio::read_status::ok: return "record " + std::string(next);
    case recordio::read_status::end_of_file: return "end of file";
    case recordio::read_status::failed: return "failed";
    }
    return "";
}

outcome one_at_a_time(const std::string& path, std::size_t items, std::size_t count) {
    outcome o;
    o.statements.resize(count);
    variables vars;
    const std::vector<recordio::list_item> list = vars.items(items);
    recordio::unit& u = recordio::open_unit(15, path);
    for (std::size_t s = 0; s < count; ++s) {
        try {
            recordio::list_read(u, list);
        } catch (const intercepted_report& f) {
            o.error = f.number;
            o.report_line = f.line;
            break;
        }
        row r = vars.bits();
        if (items == 2) r[2] = 0;
        o.statements[s] = r;
    }
    o.variables = vars.bits();
    if (o.error == 0) o.next = next_record(u);
    recordio::close_unit(15);
    return o;
}

outcome batched(const std::string& path, std::size_t items, std::size_t count, platform::worker_pool& pool,
                std::size_t window) {
    outcome o;
    o.statements.resize(count);
    variables vars;
    const std::vector<recordio::list_item> list = vars.items(items);
    recording_sink sink(o.statements, items);
    recordio::unit& u = recordio::open_unit(15, path);
    try {
        recordio::batch_read(u, list, static_cast<std::int64_t>(count), sink, &pool, {.window_bytes = window});
    } catch (const intercepted_report& f) {
        o.error = f.number;
        o.report_line = f.line;
    }
    o.variables = vars.bits();
    if (o.error == 0) o.next = next_record(u);
    recordio::close_unit(15);
    return o;
}

platform::worker_pool& pool_of(unsigned threads) {
    static std::array<std::unique_ptr<platform::worker_pool>, 4> pools;
    std::unique_ptr<platform::worker_pool>& p = pools[threads - 1];
    if (!p) {
        platform::worker_pool::options o;
        o.threads = threads;
        p = std::make_unique<platform::worker_pool>(o);
    }
    return *p;
}

std::string file_path() { return "/tmp/batch_read_fuzz." + std::to_string(::getpid()) + ".txt"; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static const std::string path = file_path();
    static const bool installed = [] {
        recordio::set_severe_interceptor(&test_support::throw_intercepted_report);
        platform::set_run_fp_mode();
        return true;
    }();
    (void)installed;
    static constexpr std::size_t windows[] = {1, 7, 61, 300, 4096, 0};
    const std::size_t items = (data[0] & 1) != 0 ? 3 : 2;
    const unsigned threads = 1 + (data[0] >> 1) % 4;
    const std::size_t window = windows[(data[0] >> 3) % std::size(windows)];
    const std::size_t count = 1 + data[1] % 160;

    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 2 && std::fwrite(data + 2, 1, size - 2, f) != size - 2) std::abort();
    std::fclose(f);

    const outcome reference = one_at_a_time(path, items, count);
    const outcome batch = batched(path, items, count, pool_of(threads), window);
    if (!(batch == reference)) {
        std::fprintf(stderr, "the batch read differs from one statement at a time: error %d/%d\n", batch.error,
                     reference.error);
        std::abort();
    }
    return 0;
}
