# Cross build for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu) and its sysroot. The programs and tests it builds
# run under qemu-aarch64 (Debian's qemu-user) with that sysroot: ctest starts
# them through CMAKE_CROSSCOMPILING_EMULATOR, and the tests pass the same
# prefix on to every program they start (binfmt need not be registered).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(FOURIER_AARCH64_SYSROOT /usr/aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH ${FOURIER_AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(FOURIER_QEMU_AARCH64 qemu-aarch64)
if(FOURIER_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FOURIER_QEMU_AARCH64} -L ${FOURIER_AARCH64_SYSROOT})
endif()
