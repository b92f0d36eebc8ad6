/*
 * Works point by point on the calling thread: result_values turns buffer[k] into three numbers,
 * and list_write puts them out before the next point is touched, so no line depends on another.
 */
#include "transform/result_writer.h"

#include "recordio/list_write.h"
#include "recordio/record.h"

#include <string_view>

namespace transform {

namespace {

constexpr std::string_view forward_header = "Freq,Amp,Phase,FOURIER,TRANSFORM";
constexpr std::string_view inverse_header = "Time,Real,Imag,INVERSE,TRANSFORM";
static_assert(forward_header.size() == 32 && inverse_header.size() == 32);

constexpr std::string_view comma = ",";

} // namespace

void write_results(recordio::unit& u, std::int32_t fft_length, std::int32_t direction, spacing s,
                   const complex_point* buffer) {
    recordio::write_text_record(u, direction == -1 ? forward_header : inverse_header);

    for (std::int32_t k = 0; k < fft_length; ++k) {
        const point_values v = result_values(k, direction, s, buffer[k]);
        // The commas are items of their own, so one statement carries five items; axis goes in as
        // a single and the other two as doubles.
        const recordio::output_item items[] = {
            recordio::output_item::of(v.axis),  recordio::output_item::of(comma),
            recordio::output_item::of(v.first), recordio::output_item::of(comma),
            recordio::output_item::of(v.second),
        };
        recordio::list_write(u, items);
    }
}

} // namespace transform
