# Cross-builds for 64-bit ARM with Debian's aarch64-linux-gnu GCC; libraries come from Debian's
# arm64 packages (multiarch, /usr/lib/aarch64-linux-gnu). Test programs run under qemu-user,
# which CMake and CTest use as the emulator for every target program.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

find_program(TOLVEX_QEMU_AARCH64 qemu-aarch64 REQUIRED)
# Programs run on the arm64 packages' own loader and libraries (/lib/ld-linux-aarch64.so.1 and
# /usr/lib/aarch64-linux-gnu), not with -L /usr/aarch64-linux-gnu: that prefix holds only the
# cross toolchain's loader, which must not be paired with the arm64 packages' C library (the
# mix hangs as soon as a program starts threads).
set(CMAKE_CROSSCOMPILING_EMULATOR "${TOLVEX_QEMU_AARCH64}")

set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
