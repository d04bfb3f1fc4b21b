# Cross-builds the Windows program with Debian's MinGW-w64 (the posix-thread compiler, so that
# std::thread and std::mutex work), statically linked: the .exe needs only system DLLs.
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# Tests run under Wine through scripts/wine-run.sh (the cross-compiling emulator).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CORVINETTA_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${CORVINETTA_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CORVINETTA_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${CORVINETTA_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${CORVINETTA_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The runtime (libstdc++, libgcc, winpthread) goes into the .exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
