// What the tests of the worker pool need beyond the product's interface:
// the options of a pool of some threads, work on every participant at
// once, and a pool made on a system that refuses threads.
#pragma once

#include "platform/worker_pool.h"

#include <atomic>
#include <cstddef>

#include <pthread.h>
#include <sched.h>

namespace test_support {

// The options of a pool of `threads` participants, the rest at their defaults.
inline platform::worker_pool::options with_threads(unsigned threads) {
    platform::worker_pool::options o;
    o.threads = threads;
    return o;
}

// Calls body(p) once on each participant of the pool, p in [0, size()), the
// calling thread as participant 0, all of them at the same time: size()
// tasks, each held until every one has started, so that no thread can take
// two. The others are numbered in the order they arrive.
template <class F>
void on_each_participant(platform::worker_pool& pool, F&& body) {
    const unsigned participants = pool.size();
    const pthread_t caller = pthread_self();
    std::atomic<unsigned> arrived{0};
    std::atomic<std::size_t> next{1};
    pool.for_each_task(participants, [&](std::size_t) {
        const std::size_t p = pthread_equal(pthread_self(), caller) != 0 ? 0 : next.fetch_add(1);
        arrived.fetch_add(1);
        while (arrived.load() < participants) sched_yield();
        body(p);
    });
}

// A pool whose threads are made by `create` (as pthread_create makes them),
// to play a system that grants only some.
class pool_with_thread_maker : public platform::worker_pool {
public:
    pool_with_thread_maker(unsigned threads, create_fn create) : worker_pool(options{threads, 0}, create) {}
    using worker_pool::create_fn;
};

} // namespace test_support
