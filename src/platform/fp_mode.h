// The processor's floating-point mode, for the calling thread.
//
// The run's mode: round to nearest (ties to even), every floating-point
// exception masked, flush-to-zero and denormals-are-zero for all single- and
// double-precision arithmetic and conversions. On x86-64 that is the MXCSR
// register with its FTZ and DAZ bits; the x87 unit is not touched, nothing
// in the run uses it.
//
// The exact mode is the caller's mode with flush-to-zero and
// denormals-are-zero switched off, for library conversions between text and
// numbers, whose results must not depend on the mode a run sets.
#pragma once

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
// under the calling thread's mode (in the run's mode a magnitude below the
// smallest normal single becomes a zero of its sign, one beyond the range an
// infinity), widened back exactly.
inline double to_single(double v) { return static_cast<double>(static_cast<float>(v)); }

} // namespace platform
