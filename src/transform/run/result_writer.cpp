#include "transform/run/result_writer.h"

#include "recordio/units/records.h"
#include "transform/run/result_line.h"

#include <string_view>

namespace transform {

namespace {

constexpr std::string_view forward_header = "Freq,Amp,Phase,FOURIER,TRANSFORM";
constexpr std::string_view inverse_header = "Time,Real,Imag,INVERSE,TRANSFORM";
static_assert(forward_header.size() == 32 && inverse_header.size() == 32);

} // namespace

void write_results(recordio::unit& u, std::int32_t fft_length, std::int32_t direction, spacing s,
                   const complex_point* buffer) {
    recordio::write_text_record(u, direction == -1 ? forward_header : inverse_header);

    for (std::int32_t k = 0; k < fft_length; ++k) {
        const point_values v = result_values(k, direction, s, buffer[k]);
        write_result_line(u, v.axis, v.first, v.second);
    }
}

} // namespace transform
