// Start-up of the record I/O layer: the standard streams, the FORT_FMT_RECL
// read, the thread that receives console events, and the processor exception
// handlers. Called once by the process entry before anything else runs.
#pragma once

namespace recordio {

void start_record_io();

} // namespace recordio
