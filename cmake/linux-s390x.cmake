# Cross-builds for IBM Z (Debian's s390x) with Debian's g++-s390x-linux-gnu,
# and runs the tests under qemu-user: the one big-endian host the tests run
# on, where a record field read in the host's byte order shows at once.
#
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/linux-s390x.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(QALMAINT_CROSS_TRIPLET s390x-linux-gnu)
set(QALMAINT_DEBIAN_ARCHITECTURE s390x)
set(QALMAINT_QEMU_NAME s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
