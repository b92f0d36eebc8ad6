// The run's floating-point mode: round to nearest (ties to even), every
// floating-point exception masked, flush-to-zero and denormals-are-zero for
// all single- and double-precision arithmetic and conversions.
//
// On x86-64 this is the MXCSR register (bits FTZ and DAZ); on AArch64 it is
// FPCR.FZ (which covers both results and operands there). The x87 unit is not
// touched: nothing in the run uses it.
#pragma once

#include <cstdint>

namespace transform {

// Sets the mode for the calling thread, for the rest of the run.
void set_run_fp_mode();

// The calling thread's floating-point control word, as the processor keeps
// it. Saved and restored around code that must run under another mode.
struct fp_control {
    std::uint64_t bits;
};

fp_control current_fp_control();
void restore_fp_control(fp_control saved);

// True when the calling thread is in the run's mode.
bool in_run_fp_mode();

// Switches the calling thread to the run's mode for the lifetime of the
// object and puts the previous mode back afterwards (tests, benchmarks).
class run_fp_mode_scope {
public:
    run_fp_mode_scope() : saved_(current_fp_control()) { set_run_fp_mode(); }
    ~run_fp_mode_scope() { restore_fp_control(saved_); }
    run_fp_mode_scope(const run_fp_mode_scope&) = delete;
    run_fp_mode_scope& operator=(const run_fp_mode_scope&) = delete;

private:
    fp_control saved_;
};

} // namespace transform
