// The stack trace that follows the message line of a report: a table of
// the frames of the reporting thread, or a verbose listing of them.
//
// Table layout: a header of "Image", "PC", "Routine", "Line", "Source" in
// fields of 19, 10, 19, 12 and 19 characters, then one line per frame,
// innermost first: image file name (cut to 17), the code address as 8
// upper-case hex digits, routine (cut to 17), line (right-aligned in 10) and
// source. The address is the offset inside its image for shared objects and
// position-independent executables (the same from run to run, and what
// addr2line takes), the plain address for fixed-address executables. This
// code carries no line records, so routine, line and source read "Unknown".
//
// The report and its trace share one buffer; when a frame line no longer
// fits it is cut, and an empty line and the overflow notice end the trace.
// A stack that cannot be walked ends the trace with an empty line and
// "Stack trace terminated abnormally.".
#pragma once

#include "recordio/report/report_buffer.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace recordio {

enum class trace_style {
    table,   // the fixed-column table
    verbose, // one line per frame: image, address, symbol+offset where known
};

inline constexpr std::string_view trace_overflow_notice = "Stack trace buffer overflow; further frames not shown.";
inline constexpr std::string_view trace_abnormal_notice = "Stack trace terminated abnormally.";
inline constexpr std::string_view verbose_trace_heading = "Traceback symbolic or hex stack dump follows:";

// Room a trace needs kept free at the end of the report buffer for its trailer.
std::size_t trace_tail_reserve();

// Only one trace is built at a time, over all threads: try_begin_trace
// returns false while another trace is in progress (that report gets none).
bool try_begin_trace();
void end_trace();

// Walks the calling thread's stack and appends the trace of its frames,
// starting at the frame that holds `first_frame` (a return address or the
// address of a faulting instruction); frames inside the trace and report
// code before it are left out. When `first_frame` is not on the stack, the
// trace starts at the caller of this function.
void append_stack_trace(report_buffer& out, trace_style style, const void* first_frame);

// The layout for given frames, as append_stack_trace produces it. `walked`
// false means the walk failed after these frames.
void append_trace_frames(report_buffer& out, trace_style style, std::span<void* const> frames, bool walked);

// Loads what the stack walk needs (the unwinder is loaded on first use),
// so that a walk from a fault or signal needs no loading.
void prepare_stack_trace();

} // namespace recordio
