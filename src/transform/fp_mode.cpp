#include "transform/fp_mode.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace transform {

#if defined(__x86_64__) || defined(__i386__)

namespace {
// MXCSR fields.
constexpr std::uint32_t mxcsr_flags = 0x003F;     // sticky exception flags
constexpr std::uint32_t mxcsr_daz = 0x0040;       // denormal operands are zero
constexpr std::uint32_t mxcsr_masks = 0x1F80;     // IM DM ZM OM UM PM
constexpr std::uint32_t mxcsr_rounding = 0x6000;  // 00 = to nearest
constexpr std::uint32_t mxcsr_ftz = 0x8000;       // tiny results are zero

std::uint32_t run_mxcsr(std::uint32_t current) {
    std::uint32_t m = current & ~(mxcsr_rounding | mxcsr_flags);
    return m | mxcsr_masks | mxcsr_ftz | mxcsr_daz;
}
} // namespace

// Every x86-64 processor has DAZ except the very first SSE parts, none of
// which run 64-bit code; so the bit is set unconditionally.
void set_run_fp_mode() { _mm_setcsr(run_mxcsr(_mm_getcsr())); }

fp_control current_fp_control() { return {_mm_getcsr()}; }

void restore_fp_control(fp_control saved) { _mm_setcsr(static_cast<std::uint32_t>(saved.bits)); }

bool in_run_fp_mode() {
    const std::uint32_t m = _mm_getcsr();
    return (m & ~mxcsr_flags) == (run_mxcsr(m) & ~mxcsr_flags);
}

#elif defined(__aarch64__)

namespace {
constexpr std::uint64_t fpcr_fz = 1ull << 24;        // flush-to-zero (operands and results)
constexpr std::uint64_t fpcr_rmode = 3ull << 22;     // 00 = to nearest
constexpr std::uint64_t fpcr_traps = 0x9F00;         // IDE IXE UFE OFE DZE IOE trap enables
constexpr std::uint64_t fpcr_fz16_ah = (1ull << 19) | (1ull << 1); // half-precision and alternate modes off

std::uint64_t read_fpcr() {
    std::uint64_t v;
    asm volatile("mrs %0, fpcr" : "=r"(v));
    return v;
}
void write_fpcr(std::uint64_t v) { asm volatile("msr fpcr, %0" : : "r"(v)); }

std::uint64_t run_fpcr(std::uint64_t current) {
    return (current & ~(fpcr_rmode | fpcr_traps | fpcr_fz16_ah)) | fpcr_fz;
}
} // namespace

void set_run_fp_mode() { write_fpcr(run_fpcr(read_fpcr())); }

fp_control current_fp_control() { return {read_fpcr()}; }

void restore_fp_control(fp_control saved) { write_fpcr(saved.bits); }

bool in_run_fp_mode() {
    const std::uint64_t v = read_fpcr();
    return v == run_fpcr(v);
}

#else
#error "no floating-point mode control for this processor"
#endif

} // namespace transform
