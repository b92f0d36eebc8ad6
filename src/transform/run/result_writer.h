// Writes the result file: the header line, then one line per transform point.
#pragma once

#include "transform/numerics/prepare.h"
#include "transform/numerics/sample_buffer.h"

#include <cstdint>

namespace recordio {
struct unit;
}

namespace transform {

// The header for direction -1 is "Freq,Amp,Phase,FOURIER,TRANSFORM", for every
// other direction "Time,Real,Imag,INVERSE,TRANSFORM". Then, for k = 0 to
// fft_length - 1, one list-directed line of five items: the axis value
// (single), ",", the first value (double), ",", the second value (double),
// each computed from buffer[k] just before its line is written.
void write_results(recordio::unit& u, std::int32_t fft_length, std::int32_t direction, spacing s,
                   const complex_point* buffer);

} // namespace transform
