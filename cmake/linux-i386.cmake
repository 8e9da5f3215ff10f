# Builds for 32-bit x86 (Debian's i386) with the host's g++ and -m32, from
# Debian's g++-12-multilib (g++-multilib itself cannot be installed beside
# the cross compilers of the other toolchain files). An x86-64 kernel runs
# the programs itself, so no emulator is needed:
#
#   cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i386.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# The kernel's x86 headers serve both word sizes; g++-multilib would link
# them into /usr/include, and without it they are looked for last where the
# 64-bit ones lie.
set(CMAKE_C_FLAGS_INIT "-m32 -idirafter /usr/include/x86_64-linux-gnu")
set(CMAKE_CXX_FLAGS_INIT "-m32 -idirafter /usr/include/x86_64-linux-gnu")
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
# The 32-bit libraries' folders, so that the host's 64-bit GoogleTest (in
# lib/x86_64-linux-gnu) is not taken for one of this architecture.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
