// Pause points for the tests of races between threads (the main thread and
// the end of the run): a call names the place it is reached from.
//
// The points are defined at link time, once per program. The shipped
// program links test_pause_off.cpp, where every point returns at once and
// nothing of the mechanism exists. The test program fourier_with_test_hooks
// links test_pause.cpp instead: with FOURIER_TEST_PAUSE="point,point,..." and
// FOURIER_TEST_PAUSE_DIR=DIR in the environment, the first time a thread
// reaches a listed point it creates DIR/<point>.paused and waits until
// DIR/<point>.go exists. Later passes through the same point go on at once.
// Only system calls that may be made in a signal handler are used, so a
// point may be reached from one. Either way a point leaves errno as it was.
#pragma once

namespace platform {

void test_pause(const char* point) noexcept;
// The point "<point>:<number>", for points that belong to one unit.
void test_pause(const char* point, int number) noexcept;

} // namespace platform
