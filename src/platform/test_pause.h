// Pause points for the tests of races between threads (the main thread and
// the end of the run). They exist only in a build made with
// FOURIER_TEST_HOOKS (the test program fourier_with_test_hooks, whose layers
// are compiled a second time for it); in the shipped program every call is
// an empty inline function and nothing of the mechanism is linked in.
//
// With FOURIER_TEST_PAUSE="point,point,..." and FOURIER_TEST_PAUSE_DIR=DIR
// in the environment, the first time a thread reaches a listed point it
// creates DIR/<point>.paused and waits until DIR/<point>.go exists. Later
// passes through the same point go on at once. Only system calls that may be
// made in a signal handler are used, so a point may be reached from one.
#pragma once

namespace platform {

#ifdef FOURIER_TEST_HOOKS
void test_pause(const char* point) noexcept;
// The point "<point>:<number>", for points that belong to one unit.
void test_pause(const char* point, int number) noexcept;
#else
inline void test_pause(const char*) noexcept {}
inline void test_pause(const char*, int) noexcept {}
#endif

} // namespace platform
