// Writes the result file: the header line, then one line per transform point.
#pragma once

#include "transform/numerics/prepare.h"
#include "transform/numerics/sample_buffer.h"

#include <cstdint>

namespace platform {
class worker_pool;
}

namespace recordio {
struct unit;
}

namespace transform {

// The header for direction -1 is "Freq,Amp,Phase,FOURIER,TRANSFORM", for every
// other direction "Time,Real,Imag,INVERSE,TRANSFORM". Then, for k = 0 to
// fft_length - 1, one list-directed line of five items: the axis value
// (single), ",", the first value (double), ",", the second value (double),
// each computed from buffer[k].
//
// The lines go out through the block write of the list layer
// (statement_blocks.h): made in blocks of whole records, by the threads of
// the pool when there is one, and handed to the unit block by block. The
// same bytes and the same reports at every thread count, and a file that
// holds whole records whenever the run ends. A refusal is reported on the
// calling thread, from inside the pool's call, so a test that intercepts
// reports must not make the writes of a pooled run fail.
void write_results(recordio::unit& u, std::int32_t fft_length, std::int32_t direction, spacing s,
                   const complex_point* buffer, platform::worker_pool* pool = nullptr);

} // namespace transform
