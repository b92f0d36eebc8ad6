// Worker threads for fork-join work: the thread that makes the pool hands out
// a set of tasks, takes part in them itself, and goes on when all are done.
//
// Every worker
// - blocks every asynchronous signal (SIGINT, SIGQUIT, SIGHUP, SIGTERM, ...)
//   from its first instruction on, so that the process's signals go to the
//   threads that wait for them; only the signals an instruction raises
//   (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS) reach it;
// - runs each piece of work in the floating-point control word of the
//   thread that hands it out (copied at start and again for every call, so
//   a mode changed between calls is followed too);
// - has an alternate signal stack of its own, of the same size, when the
//   thread that made the pool has one (fault handlers that report on an
//   alternate stack then work on a worker too).
//
// A call hands out its tasks through one counter: whoever is free takes the
// next, the calling thread included, so a worker that wakes late (or never
// gets a CPU) costs nothing but its share; the call returns once every task
// has been run and no worker is inside one. Between calls the workers spin
// briefly, then wait on a futex. A call allocates nothing. The destructor
// wakes and joins the workers. A process may end with _exit at any moment:
// waiting workers hold nothing anyone waits for.
//
// The workers' stacks come after the caller's own needs: the pool makes
// only as many workers as leave options.keep_free_bytes of address space
// free beside their stacks. When the system refuses a thread (a process or
// memory limit), the pool makes do with the threads it got. Either way it
// may end up with the calling thread alone; every call still runs every
// task.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

#include <pthread.h>

namespace platform {

class worker_pool {
public:
    // One piece of work: fn(context, index).
    using task_fn = void (*)(void* context, std::size_t index);

    struct options {
        unsigned threads = 1;            // participants wanted, the calling thread included
        std::size_t keep_free_bytes = 0; // address space that must stay free beside the stacks
    };

    // Starts options.threads - 1 workers (fewer when the address space or
    // the system refuses): the first one here, the others from the first,
    // so that the calling thread goes on at once; calls made meanwhile get
    // the help of those already there.
    explicit worker_pool(const options& o);
    ~worker_pool();
    worker_pool(const worker_pool&) = delete;
    worker_pool& operator=(const worker_pool&) = delete;

    // The participants: the calling thread and the workers that started
    // (waits until the pool has finished starting them).
    unsigned size() const noexcept;

    // Whether workers may still take part: false once it is known that the
    // calling thread is alone (no stacks could be had, or the system refused
    // the first worker). Does not wait for the starting, which goes on
    // beside the caller's first work.
    bool may_have_workers() const noexcept;

    // Calls fn(context, i) exactly once for every i in [0, count), on
    // whichever participant is free (the calling thread included), and
    // returns when every call has returned. Tasks must not throw. Called
    // from the thread that made the pool; a call from inside a task runs its
    // tasks on that thread alone.
    void for_each_task(std::size_t count, task_fn fn, void* context) noexcept;

    // As for_each_task, but the calling thread first calls own(own_context,
    // 0), work of its own that goes on beside the tasks (the system call
    // that writes the block before, say), and only then takes tasks itself.
    // Returns when own and every task have returned. Without workers, own
    // comes first and then every task, on the calling thread. own must not
    // call the pool.
    void for_each_task_beside_own_work(std::size_t count, task_fn fn, void* context, task_fn own,
                                       void* own_context) noexcept;

    template <class F>
    void for_each_task(std::size_t count, F&& body) noexcept {
        for_each_task(count, &call<std::remove_reference_t<F>>, erase(body));
    }
    template <class F, class G>
    void for_each_task_beside_own_work(std::size_t count, F&& body, G&& own) noexcept {
        for_each_task_beside_own_work(count, &call<std::remove_reference_t<F>>, erase(body),
                                      &call_own<std::remove_reference_t<G>>, erase(own));
    }

protected:
    // Makes a thread as pthread_create does. Only the tests pass one other
    // than pthread_create, to play a system that refuses threads.
    using create_fn = int (*)(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument);
    worker_pool(const options& o, create_fn create);

private:
    struct shared;
    struct worker;

    template <class F>
    static void call(void* body, std::size_t index) {
        (*static_cast<F*>(body))(index);
    }
    template <class G>
    static void call_own(void* own, std::size_t) {
        (*static_cast<G*>(own))();
    }
    template <class F>
    static void* erase(F& body) {
        return const_cast<void*>(static_cast<const void*>(std::addressof(body)));
    }

    void dispatch(std::size_t count, task_fn fn, void* context, task_fn own, void* own_context) noexcept;
    static void* worker_main(void* self);

    std::unique_ptr<shared> shared_; // null: the calling thread alone
    std::unique_ptr<worker[]> workers_;
    void* region_ = nullptr; // the workers' stacks
    std::size_t region_bytes_ = 0;
};

} // namespace platform
