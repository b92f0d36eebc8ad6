// Judges a single-precision result against a reference known to about 2^-60
// relative: right when it is certainly the correctly rounded value, wrong
// when it certainly is not, undecidable when the reference lies too close to
// a rounding boundary to tell.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace test_support {

enum class verdict { right, wrong, undecidable };

inline verdict judge(float f, long double exact) {
    const long double diff = exact - static_cast<long double>(f);
    if (diff == 0) return verdict::right;
    const std::uint32_t b = std::bit_cast<std::uint32_t>(f);
    const bool away = (diff > 0) == (f > 0);
    const float fn = std::bit_cast<float>(away ? b + 1 : b - 1);
    const long double half = std::fabs(static_cast<long double>(fn) - f) / 2;
    const long double margin = std::fabs(exact) * 0x1p-58L + 0x1p-120L;
    if (std::fabs(diff) < half - margin) return verdict::right;
    if (std::fabs(diff) > half + margin) return verdict::wrong;
    return verdict::undecidable;
}

} // namespace test_support
