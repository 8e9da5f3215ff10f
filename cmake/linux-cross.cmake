# What the toolchain files for other Linux hosts share; each sets
# QALMAINT_CROSS_TRIPLET (Debian's name of the cross compilers),
# QALMAINT_DEBIAN_ARCHITECTURE and QALMAINT_QEMU_NAME (qemu-user's name of the
# processor) and includes this file.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${QALMAINT_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QALMAINT_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${QALMAINT_CROSS_TRIPLET})

# Debian installs the cross libraries under /usr/<triplet>. Libraries and
# headers are taken from there only; packages may also come from the host,
# where CLI11's and nlohmann-json's header-only ones are, since an installed
# library's own package lies in a folder named for its architecture and is
# not found for another.
set(CMAKE_FIND_ROOT_PATH /usr/${QALMAINT_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# ctest runs every test program under qemu-user, started by the cross
# libraries' own dynamic loader; the tests start qalmaint and qalinfo the
# same way. qemu's -L would serve as well for the loader, but it takes every
# absolute name that also lies under the cross root for that one, "/" among
# them, and the programs walk a folder's path from "/".
find_program(QALMAINT_QEMU NAMES qemu-${QALMAINT_QEMU_NAME}
             qemu-${QALMAINT_QEMU_NAME}-static NO_CMAKE_FIND_ROOT_PATH)
file(GLOB QALMAINT_CROSS_LOADER /usr/${QALMAINT_CROSS_TRIPLET}/lib/ld-*.so*
     /usr/${QALMAINT_CROSS_TRIPLET}/lib/ld64.so*)
if(QALMAINT_QEMU AND QALMAINT_CROSS_LOADER)
  list(GET QALMAINT_CROSS_LOADER 0 QALMAINT_CROSS_LOADER)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${QALMAINT_QEMU} ${QALMAINT_CROSS_LOADER} --library-path
      /usr/${QALMAINT_CROSS_TRIPLET}/lib)
elseif(QALMAINT_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QALMAINT_QEMU} -L
      /usr/${QALMAINT_CROSS_TRIPLET})
endif()
