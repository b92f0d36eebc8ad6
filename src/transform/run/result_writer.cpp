#include "transform/run/result_writer.h"

#include "recordio/list/statement_blocks.h"
#include "recordio/units/record_output.h"
#include "transform/run/result_line.h"

#include <string_view>

namespace transform {

namespace {

constexpr std::string_view forward_header = "Freq,Amp,Phase,FOURIER,TRANSFORM";
constexpr std::string_view inverse_header = "Time,Real,Imag,INVERSE,TRANSFORM";
static_assert(forward_header.size() == 32 && inverse_header.size() == 32);

} // namespace

void write_results(recordio::unit& u, std::int32_t fft_length, std::int32_t direction, spacing s,
                   const complex_point* buffer, platform::worker_pool* pool) {
    recordio::write_text_record(u, direction == -1 ? forward_header : inverse_header);
    // Each line is a function of its point alone, so any range of lines can
    // be made by any thread, at its place.
    const recordio::fixed_records line = result_line_records();
    const auto make_lines = [&](std::int64_t first, std::int64_t end, char* out) {
        for (std::int64_t k = first; k < end; ++k) {
            const point_values v = result_values(static_cast<std::int32_t>(k), direction, s, buffer[k]);
            line.write_numbers(out, v.axis, v.first, v.second);
            out += line.bytes();
        }
    };
    recordio::write_statement_blocks(u, line, fft_length, make_lines, pool);
}

} // namespace transform
