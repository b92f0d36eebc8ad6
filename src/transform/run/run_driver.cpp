#include "transform/run/run_driver.h"

#include "platform/fp_mode.h"
#include "platform/memory.h"
#include "platform/worker_pool.h"
#include "recordio/report/error_report.h"
#include "recordio/units/unit_table.h"
#include "transform/numerics/fft.h"
#include "transform/numerics/prepare.h"
#include "transform/numerics/sample_buffer.h"
#include "transform/run/result_writer.h"
#include "transform/run/run_threads.h"
#include "transform/run/sample_reader.h"
#include "transform/run/settings.h"

#include <memory>
#include <optional>

namespace transform {

namespace {

constexpr std::int32_t sample_unit = 15;
constexpr std::int32_t result_unit = 16;

constexpr std::size_t buffer_alignment = 16;

} // namespace

void run_driver() {
    platform::set_run_fp_mode();
    const run_settings s = read_settings();
    const integer_settings n = require_values(s);
    transform_file(n.point_count, n.fft_length, n.direction, s.input(), s.output());
}

void release_sample_buffer::operator()(complex_point* buffer) const noexcept {
    platform::release_large_buffer(buffer, buffer_alignment);
}

sample_buffer obtain_sample_buffer(std::int32_t fft_length) {
    const std::size_t bytes = static_cast<std::size_t>(fft_length > 0 ? fft_length : 0) * sizeof(complex_point);
    void* memory = platform::obtain_large_buffer(bytes, buffer_alignment);
    if (memory == nullptr) recordio::report_severe(recordio::error_number::insufficient_memory);
    return sample_buffer(static_cast<complex_point*>(memory));
}

void start_run_workers(std::int32_t fft_length, std::optional<platform::worker_pool>& workers) {
    // The workers of the run, made once, for a run long enough to share.
    // They run in this thread's floating-point mode (the run's), block every
    // asynchronous signal and get alternate signal stacks like this one's,
    // so a console event still reaches the thread that waits for it and a
    // fault on a worker is still reported. Their stacks come after the
    // run's own buffers (the sample buffer, obtained before, the room of
    // shared_run_buffer_bytes for the rest). Fewer threads than asked for,
    // when the address space or the system refuses some, change nothing but
    // the time; with none at all the run is the run of one thread. The
    // workers start beside the opening and the first reading (waiting here
    // for all of them cost 9 ms on 15 CPUs), and join the calls they find.
    if (const unsigned threads = run_threads(fft_length); threads > 1) {
        workers.emplace(platform::worker_pool::options{threads, shared_run_buffer_bytes});
        if (!workers->may_have_workers()) workers.reset();
    }
}

void transform_file(std::int32_t point_count, std::int32_t fft_length, std::int32_t direction,
                    std::string_view input_path, std::string_view output_path) {
    check_settings(point_count, fft_length);

    sample_buffer owned_buffer = obtain_sample_buffer(fft_length);
    complex_point* const buffer = owned_buffer.get();
    std::optional<platform::worker_pool> pool;
    start_run_workers(fft_length, pool);

    recordio::unit& samples = recordio::open_unit(sample_unit, input_path);
    const sample_range range = read_samples(samples, point_count, direction, buffer, pool ? &*pool : nullptr);
    const spacing s = prepare_samples(point_count, fft_length, direction, range.x_first, range.x_last, buffer);
    recordio::close_unit(sample_unit);

    if (pool) {
        fft_in_place(fft_length, buffer, direction, *pool);
    } else {
        fft_in_place(fft_length, buffer, direction);
    }

    recordio::unit& results = recordio::open_unit(result_unit, output_path);
    write_results(results, fft_length, direction, s, buffer, pool ? &*pool : nullptr);
    recordio::close_unit(result_unit);

    owned_buffer.reset();
}

} // namespace transform
