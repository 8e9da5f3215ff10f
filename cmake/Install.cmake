# What `cmake --install` puts where, and the Debian package that `cpack -G DEB`
# makes of the same files. Only the programs meant for the sysop are
# installed, qalmaint-sample among them (a sample board to try a night on);
# the benchmark stays a development tool.
include(GNUInstallDirs)

set(qalmaint_programs qalmaint qalmaint-sample)
if(TARGET qalinfo)
  list(APPEND qalmaint_programs qalinfo qalmaint-nightly)
endif()

# Each manual page names the version in its footer (.Os), which must be the
# project's, so that a new version cannot ship with the old pages.
foreach(page qalmaint.1 qalinfo.1 qalmaint-sample.1 qalmaint-nightly.8)
  file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/man/${page} qalmaint_os_line
       REGEX "^\\.Os")
  if(NOT qalmaint_os_line STREQUAL ".Os QALMaint ${PROJECT_VERSION}")
    message(FATAL_ERROR "man/${page} does not name version "
                        "${PROJECT_VERSION} in its .Os line")
  endif()
endforeach()

install(TARGETS ${qalmaint_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages go in compressed, as man-db and Debian expect them; -n keeps
# the time stamp out, so the same page always makes the same bytes.
find_program(QALMAINT_GZIP gzip)
set(qalmaint_man_pages)
foreach(program qalmaint qalinfo qalmaint-sample)
  if(NOT TARGET ${program})
    continue()
  endif()
  set(page ${CMAKE_CURRENT_SOURCE_DIR}/man/${program}.1)
  if(QALMAINT_GZIP)
    set(compressed ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1.gz)
    add_custom_command(
      OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E copy ${page} man/${program}.1
      COMMAND ${QALMAINT_GZIP} -9 -n -f man/${program}.1
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      DEPENDS ${page}
      COMMENT "Compressing the manual page ${program}(1)"
      VERBATIM)
    list(APPEND qalmaint_man_pages ${compressed})
  else()
    list(APPEND qalmaint_man_pages ${page})
  endif()
endforeach()
add_custom_target(qalmaint_man_pages ALL DEPENDS ${qalmaint_man_pages})
install(FILES ${qalmaint_man_pages}
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The nightly job and what runs it: the program beside the others, its
# configuration (a commented example) and the log's rotation, the systemd
# units, and a cron.d example for systems without systemd. It needs
# qalinfo's check, so it comes only with qalinfo. The package enables
# nothing: the sysop edits the configuration, then enables the timer.
if(TARGET qalinfo)
  set(QALMAINT_SYSTEMD_UNIT_DIR lib/systemd/system
      CACHE STRING "Where the systemd units go, under the prefix")
  # The paths written into the script and the units are the prefix's of the
  # install itself (`cmake --install --prefix`, or CPack's /usr), so they
  # are made then.
  install(CODE "
    set(qalmaint_source \"${CMAKE_CURRENT_SOURCE_DIR}\")
    set(qalmaint_nightly \"${CMAKE_CURRENT_BINARY_DIR}/nightly\")
    set(qalmaint_bindir \"${CMAKE_INSTALL_BINDIR}\")
    set(qalmaint_docdir \"${CMAKE_INSTALL_DOCDIR}\")
    set(qalmaint_unitdir \"${QALMAINT_SYSTEMD_UNIT_DIR}\")")
  install(SCRIPT cmake/InstallNightly.cmake)
  set(page ${CMAKE_CURRENT_SOURCE_DIR}/man/qalmaint-nightly.8)
  if(QALMAINT_GZIP)
    set(compressed ${CMAKE_CURRENT_BINARY_DIR}/man/qalmaint-nightly.8.gz)
    add_custom_command(
      OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E copy ${page} man/qalmaint-nightly.8
      COMMAND ${QALMAINT_GZIP} -9 -n -f man/qalmaint-nightly.8
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      DEPENDS ${page}
      COMMENT "Compressing the manual page qalmaint-nightly(8)"
      VERBATIM)
    add_custom_target(qalmaint_nightly_man_page ALL DEPENDS ${compressed})
    set(page ${compressed})
  endif()
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
  # What dpkg keeps as the sysop's own once changed; CPack installs under
  # /usr, whose configuration is in /etc.
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/conffiles
       "/etc/qalmaint/nightly.conf\n/etc/logrotate.d/qalmaint\n")
  # The maintainer scripts: removing the package stops and disables the
  # timer, purging it removes its enablement and the log.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/conffiles
      ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postinst
      ${CMAKE_CURRENT_SOURCE_DIR}/packaging/prerm
      ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postrm)
endif()

# Debian's form of the licence (machine-readable copyright), made from
# LICENSE so that the two cannot differ.
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE qalmaint_license)
string(REGEX REPLACE "\n+$" "" qalmaint_license "${qalmaint_license}")
string(REGEX REPLACE "^MIT License\n\nCopyright \\(c\\) ([^\n]*)\n\n" ""
       qalmaint_license_terms "${qalmaint_license}")
set(qalmaint_copyright_holder "${CMAKE_MATCH_1}")
string(REPLACE "\n\n" "\n.\n" qalmaint_license_terms
       "${qalmaint_license_terms}")
string(REPLACE "\n" "\n " qalmaint_license_terms "${qalmaint_license_terms}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: ${qalmaint_copyright_holder}
License: Expat

License: Expat
 ${qalmaint_license_terms}
")

# The release history, in Debian's changelog form; its newest entry must be
# the project's version, so that a new version cannot ship without one.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog
     qalmaint_changelog_head LIMIT_COUNT 1)
if(NOT qalmaint_changelog_head MATCHES "^qalmaint \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog has no entry for version "
                      "${PROJECT_VERSION} at its top")
endif()
set(qalmaint_docs README.md LICENSE ${CMAKE_CURRENT_BINARY_DIR}/copyright)
if(QALMAINT_GZIP)
  set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
  add_custom_command(
    OUTPUT ${changelog}
    COMMAND ${CMAKE_COMMAND} -E copy
            ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog changelog
    COMMAND ${QALMAINT_GZIP} -9 -n -f changelog
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog
    VERBATIM)
  add_custom_target(qalmaint_changelog ALL DEPENDS ${changelog})
  list(APPEND qalmaint_docs ${changelog})
endif()
install(FILES ${qalmaint_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(QALMAINT_PACKAGE_MAINTAINER
    "The QALMaint developers <qalmaint@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The QALMaint developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "user database maintenance for the QAL chat door")
set(CPACK_PACKAGE_DESCRIPTION
    "QALMaint keeps the user database of QAL, a multi-user chat door of a DOS
bulletin-board system, in order: it deletes and purges users, changes a
security level, packs the user file and packs the biography files, working
on the chat's own USERS.QAL, BIOIDX.QAL and BIORESP.QAL byte for byte.
It is a port of QALMaint v3.00b that never leaves a sysop's files half
written: new files are complete and synced before the old ones go.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QALMAINT_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The package always holds both programs: the nightly job runs qalinfo
# before qalmaint.
if(NOT TARGET qalinfo)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/no-qalinfo.cmake)
  file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
       "message(FATAL_ERROR \"The package needs qalinfo, which this build "
       "left out (-DQALMAINT_INFO=OFF): configure without it, with "
       "libcli11-dev and nlohmann-json3-dev installed.\")\n")
endif()
# A package for another architecture, from a build with a toolchain file of
# cmake/ that names Debian's cross compilers: that architecture, and the
# dependencies found from the cross libraries (see packaging/cross-shlibdeps).
if(CMAKE_CROSSCOMPILING AND QALMAINT_DEBIAN_ARCHITECTURE
   AND QALMAINT_CROSS_TRIPLET)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QALMAINT_DEBIAN_ARCHITECTURE})
  set(qalmaint_cpack_cross ${CMAKE_CURRENT_BINARY_DIR}/CPackCross.cmake)
  set(qalmaint_cpack_before "")
  if(CPACK_PROJECT_CONFIG_FILE)
    set(qalmaint_cpack_before "include(${CPACK_PROJECT_CONFIG_FILE})\n")
  endif()
  set(CPACK_PROJECT_CONFIG_FILE ${qalmaint_cpack_cross})
  file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
       "${qalmaint_cpack_before}set(SHLIBDEPS_EXECUTABLE
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/cross-shlibdeps
    ${QALMAINT_DEBIAN_ARCHITECTURE} ${QALMAINT_CROSS_TRIPLET})
")
endif()
include(CPack)
