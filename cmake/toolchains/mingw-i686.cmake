# Cross build of the Windows DLL with MinGW-w64 for i686.
# The posix thread model of the compiler is used (the C++ library then has std::thread);
# everything it needs is linked statically, so no MinGW runtime DLL ships beside quil.dll.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(QUIL_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${QUIL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUIL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUIL_MINGW_TRIPLET}-windres)
set(CMAKE_OBJDUMP ${QUIL_MINGW_TRIPLET}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${QUIL_MINGW_TRIPLET})
# The libraries of quil.exe, built by scripts/build-windows-deps.sh: searched as a second root,
# CMake packages and pkg-config files alike.
set(QUIL_WINDOWS_DEPS "" CACHE PATH "The prefix of the Windows libraries quil.exe links")
if(QUIL_WINDOWS_DEPS)
    list(APPEND CMAKE_FIND_ROOT_PATH ${QUIL_WINDOWS_DEPS})
    set(ENV{PKG_CONFIG_LIBDIR} ${QUIL_WINDOWS_DEPS}/lib/pkgconfig)
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Doubles in SSE2 registers round as on every other platform (the x87 default keeps excess
# precision and changes results that the form download truncates). Callers built by other
# compilers align the stack to 4 bytes only, so functions realign it where SSE needs 16.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Test programs run under wine; Debian's wine starts the 32-bit or the 64-bit loader as the
# program needs.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
