# Builds for 32-bit x86 with the host's multilib GCC, floating point in SSE2 registers so that
# every float and double step is rounded to its own type; libraries come from Debian's i386
# packages (multiarch, /usr/lib/i386-linux-gnu). The binaries run natively on an x86-64 host.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(TOLVEX_I386_FLAGS "-m32 -msse2 -mfpmath=sse")
set(CMAKE_C_FLAGS_INIT "${TOLVEX_I386_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${TOLVEX_I386_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")

# The x86-64 host runs 32-bit programs itself. A pass-through runner stands in for an emulator so
# that build steps which run a program of this build (and test discovery) work as natively.
set(CMAKE_CROSSCOMPILING_EMULATOR env)

# Look for packages only in the i386 library directory, never in the host's x86-64 one.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
