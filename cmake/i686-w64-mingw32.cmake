# Cross build of the Windows form (MARLIX95.dll, marlixdemo.exe, the tests)
# with Debian's 32-bit MinGW-w64 compiler, posix thread model.  The tests run
# under Wine through tests/windows/wine_run.sh (CMAKE_CROSSCOMPILING_EMULATOR).
#
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(MARLIX_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${MARLIX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MARLIX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${MARLIX_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${MARLIX_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${MARLIX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs depend on system DLLs only: the C++ runtime, libgcc and
# winpthread are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine_run.sh)
