#include "recordio/report/end_of_run.h"

#include "platform/test_pause.h"

#include <atomic>
#include <csignal>

#include <pthread.h>
#include <unistd.h>

namespace recordio {

namespace {

std::atomic<bool> end_claimed{false};
std::atomic<pthread_t> end_owner{};
thread_local bool closing_units = false;

std::atomic<void (*)() noexcept> stop_units{nullptr};
std::atomic<void (*)() noexcept> close_units{nullptr};

// Writes out and disconnects the units, once per thread: a fault while this
// thread was closing them ends the process at once, nothing more can be done
// safely.
void close_units_once(int status) {
    if (closing_units) _exit(status);
    closing_units = true;
    if (auto close = close_units.load()) close();
}

} // namespace

void set_end_of_run_actions(end_of_run_actions actions) noexcept {
    stop_units.store(actions.stop);
    close_units.store(actions.close);
}

bool claim_end_of_run_first() {
    bool expected = false;
    if (!end_claimed.compare_exchange_strong(expected, true)) return false;
    end_owner.store(pthread_self());
    if (auto stop = stop_units.load()) stop();
    return true;
}

bool claim_end_of_run() {
    if (claim_end_of_run_first()) return true;
    // The owner is stored just after the claim; a thread that is not the
    // owner never reads its own id there.
    return pthread_equal(end_owner.load(), pthread_self()) != 0;
}

void claim_or_wait() noexcept {
    // Another thread is ending the run; its _exit ends this thread too.
    if (!claim_end_of_run()) wait_for_end();
}

void end_run(int status) {
    claim_or_wait();
    close_units_once(status);
    _exit(status);
}

void end_run_by_signal(int sig) {
    claim_or_wait();
    close_units_once(128 + sig);
    // The signal's own default action ends the process, so that the parent
    // sees it killed by that signal. It is blocked here (taken by sigwait,
    // or being handled): raised first, it arrives when it is unblocked.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    _exit(128 + sig); // only when the signal's default action did not end the process
}

void wait_for_end() noexcept {
    platform::test_pause("wait_for_end");
    for (;;) pause();
}

} // namespace recordio
