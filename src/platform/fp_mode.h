// The processor's floating-point mode, for the calling thread.
//
// The run's mode: round to nearest (ties to even), every floating-point
// exception masked, flush-to-zero and denormals-are-zero for all single- and
// double-precision arithmetic and conversions. On x86-64 that is the MXCSR
// register with its FTZ and DAZ bits; the x87 unit is not touched, nothing
// in the run uses it. On AArch64 it is the FPCR with its FZ bit, which flushes
// denormal operands and tiny results alike.
//
// The results are those of x86-64 on both. The one place the processors part
// is the tiny result: x86-64 calls a result tiny when it is below the
// smallest normal number after rounding, AArch64 before rounding, so an exact
// result in [(1 - 2^-25) 2^-126, 2^-126) is the smallest normal single on one
// and a zero on the other (in double, the same at 2^-1022). Sums and
// differences are exact whenever they are that small, and quotients never
// land there (see single_product), so only products and the rounding of a
// double to single can; the run rounds to single through the functions
// below, which give the x86-64 result on both. No double operation of the
// run comes near 2^-1022.
//
// The exact mode is the caller's mode with flush-to-zero and
// denormals-are-zero switched off, for library conversions between text and
// numbers, whose results must not depend on the mode a run sets.
#pragma once

#include <cmath>
#include <cstdint>

namespace platform {

// Sets the run's mode for the calling thread, for the rest of its life.
void set_run_fp_mode();

// True when the calling thread is in the run's mode.
bool in_run_fp_mode();

// The calling thread's floating-point control word, as the processor keeps
// it. Saved and restored around code that must run under another mode.
struct fp_control {
    std::uint32_t bits;
};

fp_control current_fp_control();
void restore_fp_control(fp_control saved);

// The run's mode for the lifetime of the object; the previous mode is put
// back afterwards (tests, benchmarks, worker threads).
class run_fp_mode_scope {
public:
    run_fp_mode_scope() : saved_(current_fp_control()) { set_run_fp_mode(); }
    ~run_fp_mode_scope() { restore_fp_control(saved_); }
    run_fp_mode_scope(const run_fp_mode_scope&) = delete;
    run_fp_mode_scope& operator=(const run_fp_mode_scope&) = delete;

private:
    fp_control saved_;
};

// Gradual underflow for the lifetime of the object: flush-to-zero and
// denormals-are-zero off, everything else as it was.
class exact_fp_mode_scope {
public:
    exact_fp_mode_scope();
    ~exact_fp_mode_scope() { restore_fp_control(saved_); }
    exact_fp_mode_scope(const exact_fp_mode_scope&) = delete;
    exact_fp_mode_scope& operator=(const exact_fp_mode_scope&) = delete;

private:
    fp_control saved_;
};

// The one narrowing of the contract: a double rounded to single precision
// under the calling thread's mode, as x86-64 rounds it (in the run's mode a magnitude below the
// smallest normal single becomes a zero of its sign, one beyond the range an
// infinity), widened back exactly.
inline float round_to_single(double v) {
#if defined(__aarch64__)
    const float f = static_cast<float>(v);
    // Found tiny before rounding and flushed, where x86-64 rounds up to the
    // smallest normal first. Only in the run's mode: with gradual underflow
    // the conversion already gives 2^-126.
    if (f == 0.0f && std::fabs(v) >= 0x1.ffffffp-127) [[unlikely]]
        return std::copysign(0x1p-126f, f);
    return f;
#else
    return static_cast<float>(v);
#endif
}

inline double to_single(double v) { return static_cast<double>(round_to_single(v)); }

// A single-precision product in the run's mode, with the x86-64 rounding of
// a tiny result: the double product of two singles is exact, so on AArch64
// it goes through double and round_to_single. A subnormal operand is zero
// either way. Quotients need nothing of the kind: for normal singles a and
// b, a / b is either exactly 2^-126 or farther than 2^-151 below it, never
// in the interval where the two processors part.
inline float single_product(float a, float b) {
#if defined(__aarch64__)
    return round_to_single(static_cast<double>(a) * static_cast<double>(b));
#else
    return a * b;
#endif
}

} // namespace platform
