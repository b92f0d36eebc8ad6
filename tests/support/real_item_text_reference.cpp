// The literal construction, from the standard library's exact conversions
// and the record I/O layer's own layout of the fields.
#include "support/real_item_text_reference.h"

#include "platform/fp_mode.h"
#include "recordio/text/real_item_layout.h"
#include "recordio/text/real_kinds.h"

#include <bit>
#include <charconv>
#include <string_view>

namespace test_support {

namespace {

using namespace recordio::real_text;

// The literal construction: first rounding to d decimals, choice of form and
// k from its text, then the second conversion.
template <class K>
void reference_text(typename K::value_type value, char* out) {
    using bits_type = typename K::bits_type;
    constexpr bits_type sign_bit = bits_type{1} << (sizeof(bits_type) * 8 - 1);
    const bits_type bits = std::bit_cast<bits_type>(value);
    if (write_special<K>(bits, out)) return;
    const bool negative = (bits & sign_bit) != 0;
    const typename K::value_type a = magnitude_of<K>(bits);

    const platform::exact_fp_mode_scope exact;
    char r[400];
    const auto first = std::to_chars(r, r + sizeof r, a, std::chars_format::fixed, K::d);
    const std::string_view rounded(r, static_cast<std::size_t>(first.ptr - r));
    const std::size_t period = rounded.find('.');
    const std::string_view integer = rounded.substr(0, period);
    int k = 0;
    bool fixed = false;
    if (integer == "0") {
        fixed = rounded[period + 1] != '0'; // r >= 0.1
    } else {
        k = static_cast<int>(integer.size());
        fixed = k <= K::d; // r < 10^d
    }
    char text[400];
    if (fixed) {
        const auto second = std::to_chars(text, text + sizeof text - 1, a, std::chars_format::fixed, K::d - k);
        write_fixed<K>(negative, with_period(text, second.ptr, K::d - k), out);
    } else {
        const auto second = std::to_chars(text, text + sizeof text, a, std::chars_format::scientific, K::d);
        write_exponent_from_library<K>(negative, {text, static_cast<std::size_t>(second.ptr - text)}, out);
    }
}

} // namespace

void real_item_text_reference(float value, char* out) { reference_text<single_kind>(value, out); }
void real_item_text_reference(double value, char* out) { reference_text<double_kind>(value, out); }

} // namespace test_support
