// The sample reader: the header record, then one batch of list-directed
// statements, one per sample line, whose values the sink rounds and stores.
#include "transform/run/sample_reader.h"

#include "platform/fp_mode.h"
#include "platform/memory.h"
#include "platform/worker_pool.h"
#include "recordio/list/batch_read.h"
#include "recordio/units/record_input.h"

#include <algorithm>
#include <span>

namespace transform {

namespace {

// Stores each sample line's values into its point, rounded to single
// precision under the run's mode, and keeps the x of the first line.
class sample_sink final : public recordio::batch_sink {
public:
    sample_sink(complex_point* buffer, bool polar) : buffer_(buffer), polar_(polar) {}

    void take(std::int64_t first, const recordio::batch_values& v) noexcept override {
        complex_point* const out = buffer_ + first;
        for (std::size_t s = 0; s < v.size(); ++s) {
            out[s] = {platform::to_single(v.real64(s, 1)), polar_ ? platform::to_single(v.real64(s, 2)) : 0.0};
        }
        if (first == 0) x_first_ = v.real32(0, 0);
    }

    float x_first() const { return x_first_; }

private:
    complex_point* const buffer_;
    const bool polar_;
    float x_first_ = 0.0F;
};

// The first write to a page of the buffer costs a fault in which the system
// zeroes the page (2 MiB at a time with huge pages), while every thread
// writing into that page waits; the points of a run of sample lines lie in
// one or two such pages, so the threads storing them would take its faults
// one after the other. All the sample lines' pages are faulted in first, in
// pieces on every thread (on the development machine 64 MiB took 3 to 7 ms
// so, and 18 to 140 ms on one thread). The buffer is written whole anyway,
// so this costs no memory.
void fault_in_samples(complex_point* buffer, std::int32_t point_count, platform::worker_pool& pool) {
    static constexpr std::size_t piece = std::size_t{1} << 20;
    auto* const base = reinterpret_cast<char*>(buffer);
    const std::size_t bytes = static_cast<std::size_t>(point_count) * sizeof *buffer;
    pool.for_each_task((bytes + piece - 1) / piece, [base, bytes](std::size_t t) {
        platform::populate_for_writing(base + t * piece, std::min(piece, bytes - t * piece));
    });
}

} // namespace

sample_range read_samples(recordio::unit& u, std::int32_t point_count, std::int32_t direction, complex_point* buffer,
                          platform::worker_pool* pool, const recordio::batch_read_options& options) {
    recordio::skip_record(u);
    // One variable per item for all the lines, which is what makes a null
    // value repeat the previous line's value; every one starts at +0.
    float x = 0.0F;
    double value = 0.0; // the value, or the amplitude of a polar line
    double phase = 0.0; // stays +0 for two-value lines
    const bool polar = direction == 1;
    const recordio::list_item items[] = {
        recordio::list_item::of(x),
        recordio::list_item::of(value),
        recordio::list_item::of(phase),
    };
    sample_sink sink(buffer, polar);
    if (pool != nullptr) fault_in_samples(buffer, point_count, *pool);
    recordio::batch_read(u, std::span(items, polar ? 3 : 2), point_count, sink, pool, options);
    return {sink.x_first(), x};
}

} // namespace transform
