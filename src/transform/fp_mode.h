// The run's floating-point mode: round to nearest, every exception masked,
// flush-to-zero and denormals-are-zero.
#pragma once

namespace transform {

// Sets the mode for the calling thread, for the rest of the run.
void set_run_fp_mode();

} // namespace transform
