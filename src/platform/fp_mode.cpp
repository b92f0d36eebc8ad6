#include "platform/fp_mode.h"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace platform {

#if defined(__x86_64__)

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

#elif defined(__aarch64__)

namespace {

// FPCR fields. The exception trap enables stay clear (every condition goes
// on with its default result); DN stays clear so that NaN operands pass
// their payloads on as the SSE unit does.
constexpr std::uint64_t fpcr_traps = 0x9F00; // IDE IXE UFE OFE DZE IOE
constexpr std::uint64_t fpcr_fz16 = std::uint64_t{1} << 19;
constexpr std::uint64_t fpcr_rounding = std::uint64_t{3} << 22; // 00 = to nearest
constexpr std::uint64_t fpcr_fz = std::uint64_t{1} << 24;       // denormal operands and results are zero
constexpr std::uint64_t fpcr_dn = std::uint64_t{1} << 25;
constexpr std::uint64_t fpcr_ahp = std::uint64_t{1} << 26;

std::uint64_t read_fpcr() {
    std::uint64_t v;
    asm volatile("mrs %0, fpcr" : "=r"(v));
    return v;
}

void write_fpcr(std::uint64_t v) { asm volatile("msr fpcr, %0" : : "r"(v) : "memory"); }

std::uint64_t run_fpcr(std::uint64_t current) {
    return (current & ~(fpcr_traps | fpcr_fz16 | fpcr_rounding | fpcr_dn | fpcr_ahp)) | fpcr_fz;
}

} // namespace

// FZ covers both halves of the x86-64 mode at once: a denormal operand of an
// instruction is read as zero, and a tiny result is written as zero. Where
// the two processors still differ (a tiny result is found before rounding
// here, after rounding there) to_single and the single-precision operations
// in the header carry the difference.
void set_run_fp_mode() { write_fpcr(run_fpcr(read_fpcr())); }

bool in_run_fp_mode() {
    const std::uint64_t v = read_fpcr();
    return v == run_fpcr(v);
}

fp_control current_fp_control() { return {static_cast<std::uint32_t>(read_fpcr())}; }

void restore_fp_control(fp_control saved) { write_fpcr(saved.bits); }

exact_fp_mode_scope::exact_fp_mode_scope() : saved_(current_fp_control()) { write_fpcr(saved_.bits & ~fpcr_fz); }

#else
#error "the run's floating-point mode is defined for x86-64 and AArch64 only"
#endif

} // namespace platform
