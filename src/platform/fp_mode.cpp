#include "platform/fp_mode.h"

#include <xmmintrin.h>

namespace platform {

namespace {

// MXCSR fields.
constexpr std::uint32_t mxcsr_flags = 0x003F;    // sticky exception flags
constexpr std::uint32_t mxcsr_daz = 0x0040;      // denormal operands are zero
constexpr std::uint32_t mxcsr_masks = 0x1F80;    // IM DM ZM OM UM PM
constexpr std::uint32_t mxcsr_rounding = 0x6000; // 00 = to nearest
constexpr std::uint32_t mxcsr_ftz = 0x8000;      // tiny results are zero

std::uint32_t run_mxcsr(std::uint32_t current) {
    const std::uint32_t m = current & ~(mxcsr_rounding | mxcsr_flags);
    return m | mxcsr_masks | mxcsr_ftz | mxcsr_daz;
}

} // namespace

// Every x86-64 processor has DAZ (only the very first SSE parts lacked it,
// and none of them runs 64-bit code), so the bit is set unconditionally.
void set_run_fp_mode() { _mm_setcsr(run_mxcsr(_mm_getcsr())); }

bool in_run_fp_mode() {
    const std::uint32_t m = _mm_getcsr();
    return (m & ~mxcsr_flags) == (run_mxcsr(m) & ~mxcsr_flags);
}

fp_control current_fp_control() { return {_mm_getcsr()}; }

void restore_fp_control(fp_control saved) { _mm_setcsr(saved.bits); }

exact_fp_mode_scope::exact_fp_mode_scope() : saved_(current_fp_control()) {
    _mm_setcsr(saved_.bits & ~(mxcsr_ftz | mxcsr_daz));
}

} // namespace platform
