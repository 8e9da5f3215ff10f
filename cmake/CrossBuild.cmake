# What a build for another architecture (one of the toolchain files beside
# this one) needs besides its compiler.
#
# GoogleTest for a build for another architecture: the host's library cannot
# be linked into its tests, so where no GoogleTest of that architecture is
# installed it is built here from Debian's source package (googletest).
# The find_package(GTest) that follows then finds these targets.
set(QALMAINT_GTEST_SOURCE /usr/src/googletest
    CACHE PATH "GoogleTest's sources, built for a build for another architecture")

if(CMAKE_CROSSCOMPILING AND NOT WIN32 AND NOT QALMAINT_TESTS STREQUAL "OFF"
   AND NOT CMAKE_DISABLE_FIND_PACKAGE_GTest)
  set(qalmaint_gtest_config ${CMAKE_BINARY_DIR}/googletest-package)
  set(qalmaint_gtest_installed OFF)
  if(NOT GTest_DIR STREQUAL qalmaint_gtest_config)
    find_package(GTest QUIET)
    set(qalmaint_gtest_installed ${GTest_FOUND})
  endif()
  if(NOT qalmaint_gtest_installed
     AND EXISTS ${QALMAINT_GTEST_SOURCE}/CMakeLists.txt)
    message(STATUS "GoogleTest is built from ${QALMAINT_GTEST_SOURCE}")
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${QALMAINT_GTEST_SOURCE}
                     ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # Its code is not ours: its warnings are not the project's errors.
    set_target_properties(gtest gtest_main PROPERTIES
                          COMPILE_WARNING_AS_ERROR OFF)
    # An empty package file, so that find_package(GTest) finds the targets
    # above as it would find an installed GoogleTest.
    file(WRITE ${qalmaint_gtest_config}/GTestConfig.cmake
         "# GoogleTest's targets are defined by the build itself.\n")
    set(GTest_DIR ${qalmaint_gtest_config} CACHE PATH "" FORCE)
  endif()
endif()

# The programs of a build for another architecture run under the emulator
# the toolchain file names: ctest starts the tests through it, and the
# install and package tests start the programs through this script.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  string(JOIN "' '" qalmaint_emulator_words ${CMAKE_CROSSCOMPILING_EMULATOR})
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/run-emulated
       CONTENT "#!/bin/sh
# Runs a program of this build, for another architecture, under its emulator.
exec '${qalmaint_emulator_words}' \"$@\"
"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                        GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
