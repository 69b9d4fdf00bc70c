# Cross-building Brindor for 64-bit Windows with Debian's MinGW-w64
# (g++-mingw-w64-x86-64-posix: the POSIX threads variant, which std::thread
# needs). scripts/test-windows uses it:
#
#   cmake -S . -B build-windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DBRINDOR_WINDOWS_DEPS=build-windows/deps ...
#
# Programs are linked statically (no MinGW DLL beside them) and run here
# under Wine (CMAKE_CROSSCOMPILING_EMULATOR), which also runs the tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BRINDOR_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BRINDOR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRINDOR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${BRINDOR_MINGW_PREFIX}-windres)
set(CMAKE_AR ${BRINDOR_MINGW_PREFIX}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${BRINDOR_MINGW_PREFIX}-gcc-ranlib-posix CACHE FILEPATH "")

# Only the cross compiler's own folders for libraries and headers: the
# build machine's /usr/include must never leak in. The few header-only
# libraries the command line needs come from the folder of
# BRINDOR_WINDOWS_DEPS (see cmake/WindowsDeps.cmake).
set(CMAKE_FIND_ROOT_PATH /usr/${BRINDOR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained executables: the C and C++ runtimes and winpthreads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Windows 7 and later; Unicode entry points are called explicitly (…W).
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)

find_program(BRINDOR_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT BRINDOR_WINE)
    find_program(BRINDOR_WINE NAMES wine64 wine)
endif()
if(BRINDOR_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${BRINDOR_WINE})
endif()
