// Reads the sample file: the header line, then one list-directed read per
// sample line into the sample buffer.
#pragma once

#include "transform/sample_buffer.h"

#include <cstdint>

namespace recordio { struct unit; }

namespace transform {

struct sample_range {
    float x_first;
    float x_last;
};

sample_range read_samples(recordio::unit& u, std::int32_t point_count, std::int32_t direction,
                          complex_point* buffer);

} // namespace transform
