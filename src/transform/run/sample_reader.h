// Reads the sample file: the header line, then one list-directed read per
// sample line into the sample buffer.
#pragma once

#include "recordio/list/batch_read.h"
#include "transform/numerics/sample_buffer.h"

#include <cstdint>

namespace platform {
class worker_pool;
}
namespace recordio {
struct unit;
}

namespace transform {

struct sample_range {
    float x_first; // x of the first sample line
    float x_last;  // x of the last sample line read
};

// Skips the header record of `u`, then reads point_count sample lines into
// buffer[0, point_count): three values (x, amplitude, phase) per line when
// direction is 1, two (x, value) otherwise, one batch of list-directed
// statements (batch_read.h), on the pool when there is one. Each stored value
// is the single-precision rounding of the value read, under the run's mode.
// Every item is one variable kept across lines, so a null value repeats the
// previous line's value; before the first line every item holds +0. The
// caller guarantees 2 <= point_count <= the buffer's length. Failures are
// reported by the record I/O layer and do not return. The stored values,
// x_first, x_last and every report (its moment included) are the same at
// every count of threads.
sample_range read_samples(recordio::unit& u, std::int32_t point_count, std::int32_t direction, complex_point* buffer,
                          platform::worker_pool* pool = nullptr, const recordio::batch_read_options& options = {});

} // namespace transform
