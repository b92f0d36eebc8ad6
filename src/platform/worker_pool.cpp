#include "platform/worker_pool.h"

#include "platform/cpu_count.h"
#include "platform/fp_mode.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdint>
#include <new>

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// A worker's stack: room for what a task needs with a wide margin (the
// deepest task of a run, the transform's with its 32 KiB of twiddles,
// touches about 40 KiB, and a sanitizer build's frames are a few times
// larger). Only the pages a thread touches take memory, but every byte
// takes address space, which a limit may make short. The C library puts a
// thread's static thread-local storage at the top of a stack the program
// provides; a ThreadSanitizer build keeps about 900 KiB of its per-thread
// state there, which is added for it.
#if defined(__SANITIZE_THREAD__)
constexpr std::size_t thread_local_storage_bytes = std::size_t{1} << 20;
#else
constexpr std::size_t thread_local_storage_bytes = 0;
#endif
constexpr std::size_t worker_stack_bytes = (std::size_t{512} << 10) + thread_local_storage_bytes;

// Pauses a waiting thread spins before it sleeps in the kernel, about
// 0.1 ms: far longer than the gap between the calls of a transform, so that
// its passes find the workers awake (a sleeping thread can take as long to
// wake, on a virtual machine), far shorter than a time slice.
constexpr int spin_rounds = 4000;

using futex_word = std::atomic<std::uint32_t>;
static_assert(futex_word::is_always_lock_free && sizeof(futex_word) == sizeof(std::uint32_t));

std::uint32_t* futex_address(futex_word& word) {
    // The kernel waits on the 32-bit word the atomic object is.
    return reinterpret_cast<std::uint32_t*>(&word);
}

void futex_wait(futex_word& word, std::uint32_t expected) noexcept {
    (void)::syscall(SYS_futex, futex_address(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futex_wake(futex_word& word, int threads) noexcept {
    (void)::syscall(SYS_futex, futex_address(word), FUTEX_WAKE_PRIVATE, threads, nullptr, nullptr, 0);
}

inline void spin_pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Set while the thread runs a task of some pool: a call made from inside a
// task runs on that thread alone instead of waiting for itself.
thread_local bool in_task = false;

// The signals an instruction raises in the thread that executes it; every
// other signal is blocked in a worker.
sigset_t synchronous_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigaddset(&set, sig);
    return set;
}

// A worker's own alternate signal stack (memory the pool owns), put in
// place of whatever the thread had unless that is as large, and the one it
// had given back when the worker ends.
class alternate_stack {
public:
    alternate_stack(void* memory, std::size_t bytes) {
        if (memory == nullptr || sigaltstack(nullptr, &previous_) != 0) return;
        if ((previous_.ss_flags & SS_DISABLE) == 0 && previous_.ss_size >= bytes) return; // one as large is there
        stack_t own{};
        own.ss_sp = memory;
        own.ss_size = bytes;
        installed_ = sigaltstack(&own, nullptr) == 0;
    }
    ~alternate_stack() {
        if (!installed_) return;
        if ((previous_.ss_flags & SS_DISABLE) != 0) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
        } else {
            sigaltstack(&previous_, nullptr);
        }
    }
    alternate_stack(const alternate_stack&) = delete;
    alternate_stack& operator=(const alternate_stack&) = delete;

private:
    stack_t previous_{};
    bool installed_ = false;
};

std::size_t round_up(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit * unit; }

// Whether `bytes` of address space can still be mapped: a mapping that
// holds no memory is made and removed at once.
bool leaves_free(std::size_t bytes) {
    if (bytes == 0) return true;
    void* probe = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) return false;
    ::munmap(probe, bytes);
    return true;
}

} // namespace

struct worker_pool::worker {
    shared* pool = nullptr;
    unsigned participant = 0;
    pthread_t thread{};
    void* stack = nullptr;           // worker_stack_bytes
    void* alternate_stack = nullptr; // nullptr: none
};

struct worker_pool::shared {
    // The call in progress: written by the calling thread before it opens
    // the call, read only by workers that have joined it, and left alone
    // until every worker that joined has left.
    task_fn fn = nullptr;
    void* context = nullptr;
    std::size_t count = 0;
    fp_control mode{};

    // Fixed when the pool is made.
    fp_control start_mode{};
    std::size_t alternate_stack_bytes = 0;
    int spin_rounds = 0;
    create_fn create = nullptr;
    worker* workers = nullptr;
    unsigned wanted = 0; // workers asked for

    // The first worker starts the others (so that the calling thread goes on
    // at once); `started` is final once `spawning` is 0.
    std::atomic<unsigned> started{0};
    futex_word spawning{0};

    // All sequentially consistent unless marked: the pairs (sleepers,
    // generation), (active, open) and (caller_waiting, the word the caller
    // waits on) are each a store-then-load handshake from both sides.
    alignas(64) futex_word generation{0}; // a new value for every call (never 0), and for the end
    futex_word sleepers{0};               // workers in, or about to enter, futex_wait
    std::atomic<bool> stop{false};
    alignas(64) std::atomic<std::uint32_t> open{0}; // the generation that may still be joined; 0: none
    alignas(64) std::atomic<std::size_t> next{0};   // the next task to take
    alignas(64) futex_word active{0};               // workers inside the open call
    futex_word caller_waiting{0};

    // Starts worker i (0-based) with every signal blocked (a thread starts
    // with its creator's mask, so none can reach it before it has set its
    // own); false when the system refuses.
    bool start(unsigned i) {
        worker& w = workers[i];
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0) return false;
        pthread_attr_setstack(&attributes, w.stack, worker_stack_bytes);
        sigset_t all;
        sigfillset(&all);
        sigset_t previous;
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        const int refused = create(&w.thread, &attributes, &worker_main, &w);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        pthread_attr_destroy(&attributes);
        if (refused != 0) return false;
        started.fetch_add(1);
        return true;
    }

    // On the first worker: the rest, in order, up to the first refusal.
    void start_the_others() {
        for (unsigned i = 1; i < wanted && start(i);) ++i;
        spawning.store(0);
        futex_wake(spawning, INT_MAX);
    }

    void wait_until_started() const {
        for (;;) {
            const std::uint32_t v = spawning.load();
            if (v == 0) return;
            futex_wait(const_cast<futex_word&>(spawning), v);
        }
    }

    void take_tasks() {
        for (std::size_t t = next.fetch_add(1, std::memory_order_relaxed); t < count;
             t = next.fetch_add(1, std::memory_order_relaxed))
            fn(context, t);
    }

    // Waits until the generation differs from `seen` and returns it. A
    // worker that counts itself among the sleepers and still sees the old
    // generation is woken by whoever changes it: the caller wakes two, each
    // worker woken wakes two more while there are sleepers, so the system's
    // slow wake-ups run side by side and the caller is soon back at work.
    std::uint32_t await_call(std::uint32_t seen) {
        for (int i = 0; i < spin_rounds; ++i) {
            const std::uint32_t g = generation.load(std::memory_order_acquire);
            if (g != seen) return g;
            spin_pause();
        }
        for (;;) {
            sleepers.fetch_add(1);
            if (generation.load() == seen) futex_wait(generation, seen);
            sleepers.fetch_sub(1);
            const std::uint32_t g = generation.load();
            if (g != seen) {
                if (sleepers.load() != 0) futex_wake(generation, 2);
                return g;
            }
        }
    }

    // The calling thread waits until `word` is 0; the worker that takes it
    // to 0 wakes the caller when it is waiting (count_down).
    void caller_wait_for_zero(futex_word& word) {
        for (int i = 0; i < spin_rounds; ++i) {
            if (word.load(std::memory_order_acquire) == 0) return;
            spin_pause();
        }
        for (;;) {
            caller_waiting.store(1);
            const std::uint32_t left = word.load();
            if (left == 0) break;
            futex_wait(word, left);
        }
        caller_waiting.store(0, std::memory_order_relaxed);
    }

    void count_down(futex_word& word) {
        if (word.fetch_sub(1) == 1 && caller_waiting.load() != 0) futex_wake(word, INT_MAX);
    }
};

void* worker_pool::worker_main(void* self) {
    const worker& w = *static_cast<const worker*>(self);
    shared& s = *w.pool;
    if (w.participant == 1) s.start_the_others();
    // Started with every signal blocked; only the faults come back.
    const sigset_t faults = synchronous_signals();
    pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
    const alternate_stack signal_stack(w.alternate_stack, s.alternate_stack_bytes);
    restore_fp_control(s.start_mode);

    // A worker started after some calls sees a generation other than 0 at
    // once and finds that call closed, or joins it while it is still open.
    std::uint32_t seen = 0;
    for (;;) {
        seen = s.await_call(seen);
        if (s.stop.load()) break;
        // Join the call, unless the caller has closed it already (then it
        // ran every task without this worker, and nothing of it is read).
        s.active.fetch_add(1);
        if (s.open.load() == seen) {
            restore_fp_control(s.mode);
            in_task = true;
            s.take_tasks();
            in_task = false;
        }
        s.count_down(s.active);
    }
    return nullptr;
}

worker_pool::worker_pool(const options& o) : worker_pool(o, &pthread_create) {}

worker_pool::worker_pool(const options& o, create_fn create) {
    const unsigned wanted = o.threads > 1 ? o.threads - 1 : 0;
    if (wanted == 0) return;
    shared_.reset(new (std::nothrow) shared);
    workers_.reset(new (std::nothrow) worker[wanted]);
    if (!shared_ || !workers_) {
        shared_.reset();
        return; // the calling thread alone
    }
    shared& s = *shared_;
    s.start_mode = current_fp_control();
    s.create = create;
    s.workers = workers_.get();
    stack_t own{};
    if (sigaltstack(nullptr, &own) == 0 && (own.ss_flags & SS_DISABLE) == 0) s.alternate_stack_bytes = own.ss_size;
    // Spinning only pays when every thread has a CPU of its own; otherwise
    // a spinning thread takes the time of the one that has the work.
    const unsigned cpus = affinity_cpu_count();
    s.spin_rounds = cpus != 0 && o.threads <= cpus ? spin_rounds : 0;

    // The stacks and alternate signal stacks of all workers in one mapping,
    // each above a guard page, made and given back once: a mapping made or
    // removed per thread costs every CPU of the process a flush of its
    // address translations, which on a virtual machine is slow.
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t signal_bytes = round_up(s.alternate_stack_bytes, page);
    const std::size_t slot_bytes = page + worker_stack_bytes + (signal_bytes != 0 ? page + signal_bytes : 0);
    unsigned workers = wanted;
    void* region = MAP_FAILED;
    for (; workers > 0; workers /= 2) { // the address space is short: fewer threads
        region = ::mmap(nullptr, slot_bytes * workers, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (region == MAP_FAILED) continue;
        if (leaves_free(o.keep_free_bytes)) break;
        ::munmap(region, slot_bytes * workers);
        region = MAP_FAILED;
    }
    if (region == MAP_FAILED) {
        shared_.reset();
        return;
    }
    region_ = region;
    region_bytes_ = slot_bytes * workers;
    char* const base = static_cast<char*>(region);
    for (unsigned i = 0; i < workers; ++i) {
        char* slot = base + slot_bytes * i;
        worker& w = workers_[i];
        w.pool = &s;
        w.participant = i + 1;
        ::mprotect(slot, page, PROT_NONE);
        w.stack = slot + page;
        if (signal_bytes != 0) {
            ::mprotect(slot + page + worker_stack_bytes, page, PROT_NONE);
            w.alternate_stack = slot + 2 * page + worker_stack_bytes;
        }
    }
    s.wanted = workers;
    s.spawning.store(1);
    if (!s.start(0)) s.spawning.store(0);
}

worker_pool::~worker_pool() {
    if (!shared_) return;
    shared& s = *shared_;
    s.wait_until_started();
    const unsigned started = s.started.load();
    if (started != 0) {
        s.stop.store(true);
        s.generation.fetch_add(1);
        futex_wake(s.generation, INT_MAX);
        for (unsigned i = 0; i < started; ++i) pthread_join(workers_[i].thread, nullptr);
    }
    if (region_ != nullptr) ::munmap(region_, region_bytes_);
}

unsigned worker_pool::size() const noexcept {
    if (!shared_) return 1;
    shared_->wait_until_started();
    return 1 + shared_->started.load();
}

bool worker_pool::may_have_workers() const noexcept {
    if (!shared_) return false;
    // `started` is final once `spawning` is 0, so it is read after it.
    return shared_->spawning.load() != 0 || shared_->started.load() != 0;
}

void worker_pool::for_each_task(std::size_t count, task_fn fn, void* context) noexcept {
    dispatch(count, fn, context, nullptr, nullptr);
}

void worker_pool::for_each_task_beside_own_work(std::size_t count, task_fn fn, void* context, task_fn own,
                                                void* own_context) noexcept {
    dispatch(count, fn, context, own, own_context);
}

void worker_pool::dispatch(std::size_t count, task_fn fn, void* context, task_fn own, void* own_context) noexcept {
    // Workers still being started take part in the calls they find open.
    const bool alone = !shared_ || (shared_->spawning.load() == 0 && shared_->started.load() == 0);
    if (count == 0 || alone || in_task) {
        if (own != nullptr) own(own_context, 0);
        for (std::size_t t = 0; t < count; ++t) fn(context, t);
        return;
    }
    shared& s = *shared_;
    s.fn = fn;
    s.context = context;
    s.count = count;
    s.mode = current_fp_control();
    s.next.store(0, std::memory_order_relaxed);
    std::uint32_t g = s.generation.load(std::memory_order_relaxed) + 1;
    if (g == 0) g = 1; // 0 means "no call open"
    s.open.store(g);
    s.generation.store(g);
    if (s.sleepers.load() != 0) futex_wake(s.generation, 2);

    // The caller's own work runs outside any task: it may use the pool's
    // thread as the thread of the run (a system call, a report).
    if (own != nullptr) own(own_context, 0);
    in_task = true;
    s.take_tasks();
    in_task = false;

    // Every task has been taken. Close the call (a worker that joins after
    // that leaves at once) and wait for the workers still running one.
    s.open.store(0);
    s.caller_wait_for_zero(s.active);
}

} // namespace platform
