// Processor exceptions: a segmentation fault (or bus error) is reported as
// an access violation (157), a fault in the guard region below the stack as
// a stack overflow (170), with severity 4 and the trace of the faulting
// thread. The handler runs on an alternate signal stack, so a thread whose
// own stack is exhausted can still report. With FOR_IGNORE_EXCEPTIONS set
// (looked at when the fault happens) the fault is left to the platform's
// default action.
#pragma once

namespace recordio {

// Installs the handlers and gives the calling thread its alternate stack.
void install_exception_handlers();

// Whether a fault at `fault_address`, with the stack pointer at
// `stack_pointer`, is the calling thread's stack running out.
bool is_stack_overflow(const void* fault_address, const void* stack_pointer);

} // namespace recordio
