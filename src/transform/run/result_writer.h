// Writes the result file: the header line, then one line per transform point.
#pragma once

#include "transform/numerics/prepare.h"
#include "transform/numerics/sample_buffer.h"

#include <cstddef>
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
// Without a pool (or with a pool of one thread) each line is computed just
// before it is written, through the unit's output buffer. With one, the
// lines are formatted in blocks of whole records by every thread of the
// pool, while the calling thread writes the block before (write_record_block):
// the same bytes, the same reports, and a file that holds whole records
// whenever the run ends. A refusal is reported on the calling thread, from
// inside the pool's call, so a test that intercepts reports must not make
// the writes of a pooled run fail.
void write_results(recordio::unit& u, std::int32_t fft_length, std::int32_t direction, spacing s,
                   const complex_point* buffer, platform::worker_pool* pool = nullptr);

// The most bytes of result records one block holds; the phase maps two.
inline constexpr std::size_t result_block_bytes = std::size_t{2} << 20;
// Lines formatted by one task of the pool.
inline constexpr std::int32_t result_task_lines = 1024;

} // namespace transform
