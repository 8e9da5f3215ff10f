# Cross-builds for 64-bit ARM (Debian's arm64, a Raspberry Pi 3 or later with
# a 64-bit system) with Debian's g++-aarch64-linux-gnu; the tests run under
# qemu-user:
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/linux-arm64.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QALMAINT_CROSS_TRIPLET aarch64-linux-gnu)
set(QALMAINT_DEBIAN_ARCHITECTURE arm64)
set(QALMAINT_QEMU_NAME aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
