// The pause points of the shipped program: none. Every call returns at
// once; the program holds nothing of the mechanism, not even its variables'
// names.
#include "platform/test_pause.h"

namespace platform {

void test_pause(const char*) noexcept {}
void test_pause(const char*, int) noexcept {}

} // namespace platform
