#include "recordio/process/processor_exceptions.h"

#include "recordio/report/error_report.h"
#include "recordio/report/report_environment.h"

#include <csignal>
#include <cstdint>

#include <pthread.h>
#include <ucontext.h>
#include <unistd.h>

namespace recordio {

namespace {

// Room for a report (its 16 KiB buffer on the stack) and a stack walk.
constexpr std::size_t alternate_stack_size = 256 * 1024;
alignas(64) char alternate_stack[alternate_stack_size];

// The kernel keeps this much unmapped below a growing stack.
constexpr std::uintptr_t guard_gap = 1024 * 1024;
// A fault this close to the stack pointer is a push or frame store that
// found no stack left: below it (a push, a call), or above it, inside a
// frame just allocated that reaches into the guard page (the stack above a
// frame is mapped, so an unmapped page there is the guard).
constexpr std::uintptr_t near_stack_pointer = 64 * 1024;

// Lowest address of the stack of the thread that installed the handlers.
std::uintptr_t stack_low = 0;

void record_stack_bounds() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* addr = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) stack_low = reinterpret_cast<std::uintptr_t>(addr);
    pthread_attr_destroy(&attr);
}

void on_fault(int sig, siginfo_t* info, void* context) {
    if (environment_flag("FOR_IGNORE_EXCEPTIONS")) {
        // Leave it to the platform: with the default action restored, the
        // faulting instruction faults again on return; a signal that was
        // sent rather than caused is sent again.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(sig, &dfl, nullptr);
        if (info->si_code <= 0) raise(sig);
        return;
    }
    const auto* uc = static_cast<const ucontext_t*>(context);
    // The saved registers are integers; these two hold addresses.
#if defined(__x86_64__)
    const void* pc = reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]); // NOLINT(performance-no-int-to-ptr)
    const void* sp = reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RSP]); // NOLINT(performance-no-int-to-ptr)
#elif defined(__aarch64__)
    const void* pc = reinterpret_cast<const void*>(uc->uc_mcontext.pc); // NOLINT(performance-no-int-to-ptr)
    const void* sp = reinterpret_cast<const void*>(uc->uc_mcontext.sp); // NOLINT(performance-no-int-to-ptr)
#endif
    error_number n = sig == SIGSEGV && info->si_code > 0 && is_stack_overflow(info->si_addr, sp)
                         ? error_number::stack_overflow
                         : error_number::access_violation;
    report_severe_at(n, {}, pc);
}

} // namespace

bool is_stack_overflow(const void* fault_address, const void* stack_pointer) {
    auto a = reinterpret_cast<std::uintptr_t>(fault_address);
    auto sp = reinterpret_cast<std::uintptr_t>(stack_pointer);
    bool in_guard = stack_low != 0 && a < stack_low + static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)) &&
                    a + guard_gap >= stack_low;
    bool near_sp = (a <= sp ? sp - a : a - sp) <= near_stack_pointer;
    return in_guard || near_sp;
}

void install_exception_handlers() {
    stack_t ss{};
    ss.ss_sp = alternate_stack;
    ss.ss_size = alternate_stack_size;
    ss.ss_flags = 0;
    sigaltstack(&ss, nullptr);

    struct sigaction sa {};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, nullptr);
    sigaction(SIGBUS, &sa, nullptr);
    // After the handlers: finding the bounds reads /proc/self/maps, which
    // takes stack of its own. A fault meanwhile is told by the rule of the
    // stack pointer alone.
    record_stack_bounds();
}

} // namespace recordio
