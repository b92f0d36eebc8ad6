#include "transform/run/sample_reader.h"

#include "platform/fp_mode.h"
#include "recordio/list/list_read.h"
#include "recordio/units/records.h"

namespace transform {

sample_range read_samples(recordio::unit& u, std::int32_t point_count, std::int32_t direction, complex_point* buffer) {
    recordio::skip_record(u);

    float x_first = 0.0F;
    double value = 0.0; // the value, or the amplitude of a polar line
    double phase = 0.0; // stays +0 for two-value lines

    // Items are built once; each read fills the same variables, which is what
    // makes a null value repeat the previous line's value.
    const bool polar = direction == 1;
    const std::size_t item_count = polar ? 3 : 2;

    const recordio::list_item first_items[] = {
        recordio::list_item::of(x_first),
        recordio::list_item::of(value),
        recordio::list_item::of(phase),
    };
    // Each value is kept rounded to single precision under the run's mode.
    recordio::list_read(u, std::span(first_items, item_count));
    buffer[0] = {platform::to_single(value), platform::to_single(phase)};

    float x = x_first;
    const recordio::list_item items[] = {
        recordio::list_item::of(x),
        recordio::list_item::of(value),
        recordio::list_item::of(phase),
    };
    const std::span line_items(items, item_count);
    for (std::int32_t i = 1; i < point_count; ++i) {
        recordio::list_read(u, line_items);
        buffer[i] = {platform::to_single(value), platform::to_single(phase)};
    }
    return {x_first, x};
}

} // namespace transform
