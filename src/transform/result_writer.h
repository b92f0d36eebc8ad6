// Writes the result file: the header line, then one line per transform point.
#pragma once

#include "transform/prepare.h"
#include "transform/sample_buffer.h"

#include <cstdint>

namespace recordio { struct unit; }

namespace transform {

void write_results(recordio::unit& u, std::int32_t fft_length, std::int32_t direction, spacing s,
                   const complex_point* buffer);

} // namespace transform
