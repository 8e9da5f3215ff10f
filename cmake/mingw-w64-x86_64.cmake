# Cross-builds qalmaint.exe for 64-bit Windows with MinGW-w64:
#
#   cmake -S . -B build-windows \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The -posix compilers are named explicitly: with both thread models
# installed, the plain names point at the -win32 ones, which lack
# std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QALMAINT_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QALMAINT_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QALMAINT_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QALMAINT_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QALMAINT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The program must run where no MinGW runtime DLLs are installed.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
