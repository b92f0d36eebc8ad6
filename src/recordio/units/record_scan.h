// Scanning bytes for records: where the next LF is, how many LFs a stretch
// holds, and a record as a list-directed statement reads it. Pure functions
// of the bytes.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace recordio {

// The first LF in [p, end), or nullptr. Most records are short: their LF is
// found by two 16-byte compares before memchr is called for the rest.
inline char* find_lf(char* p, char* end) {
#if defined(__SSE2__)
    if (end - p >= 32) {
        const __m128i lf = _mm_set1_epi8('\n');
        const auto first = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), lf)));
        if (first != 0) return p + std::countr_zero(first);
        const auto second = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), lf)));
        if (second != 0) return p + 16 + std::countr_zero(second);
        p += 32;
    }
#endif
    return p < end ? static_cast<char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))) : nullptr;
}

inline const char* find_lf(const char* p, const char* end) {
    return find_lf(const_cast<char*>(p), const_cast<char*>(end));
}

// The LFs in [p, p + n), sixteen bytes per compare.
inline std::size_t count_lf(const char* p, std::size_t n) {
    std::size_t count = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    while (n >= 16) {
        // Each compare adds 1 to a byte lane per LF; 255 compares at most
        // before the lanes are summed.
        const std::size_t blocks = std::min<std::size_t>(n / 16, 255);
        __m128i lanes = _mm_setzero_si128();
        for (std::size_t b = 0; b < blocks; ++b, p += 16)
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), lf));
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        count +=
            static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) + static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
        n -= blocks * 16;
    }
#endif
    for (; n > 0; --n, ++p) count += *p == '\n' ? 1 : 0;
    return count;
}

// The record `raw` (without its LF) as a list-directed statement reads it:
// every trailing CR removed. False for a lone Ctrl-Z record, which such a
// statement takes for the end of the file.
inline bool list_directed_record(std::string_view& raw) {
    while (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    return !(raw.size() == 1 && raw[0] == '\x1a');
}

} // namespace recordio
