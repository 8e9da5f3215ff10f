# Cross-builds for 32-bit ARM with hardware floating point (Debian's armhf,
# the system of most Raspberry Pis) with Debian's g++-arm-linux-gnueabihf;
# the tests run under qemu-user:
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/linux-armhf.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(QALMAINT_CROSS_TRIPLET arm-linux-gnueabihf)
set(QALMAINT_DEBIAN_ARCHITECTURE armhf)
set(QALMAINT_QEMU_NAME arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
