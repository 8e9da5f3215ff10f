# Installs the nightly job, run by `cmake --install` (and CPack) once the
# prefix is known: the service and the cron example name the programs'
# folder and the configuration's, which follow from it (the job itself finds
# its configuration from where it is installed). Set beforehand: qalmaint_source,
# qalmaint_nightly (a folder of the build), qalmaint_bindir, qalmaint_docdir
# and qalmaint_unitdir, the last three under the prefix.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR CMAKE_INSTALL_PREFIX STREQUAL "/")
  set(etc /etc)
  set(var /var)
else()
  set(etc ${CMAKE_INSTALL_PREFIX}/etc)
  set(var ${CMAKE_INSTALL_PREFIX}/var)
endif()
set(QALMAINT_NIGHTLY_CONF ${etc}/qalmaint/nightly.conf)
set(CMAKE_INSTALL_FULL_BINDIR ${CMAKE_INSTALL_PREFIX}/${qalmaint_bindir})

configure_file(${qalmaint_source}/packaging/qalmaint-nightly.service.in
               ${qalmaint_nightly}/qalmaint-nightly.service @ONLY)
configure_file(${qalmaint_source}/packaging/qalmaint-nightly.cron.in
               ${qalmaint_nightly}/qalmaint-nightly.cron @ONLY)

file(INSTALL ${qalmaint_source}/packaging/nightly.conf
     DESTINATION ${etc}/qalmaint)
file(INSTALL ${qalmaint_source}/packaging/qalmaint-nightly.logrotate
     DESTINATION ${etc}/logrotate.d RENAME qalmaint)
file(INSTALL ${qalmaint_nightly}/qalmaint-nightly.service
             ${qalmaint_source}/packaging/qalmaint-nightly.timer
     DESTINATION ${CMAKE_INSTALL_PREFIX}/${qalmaint_unitdir})
# The log's folder, empty, where the service and the cron example write.
file(MAKE_DIRECTORY ${qalmaint_nightly}/log/qalmaint)
file(INSTALL ${qalmaint_nightly}/log/qalmaint DESTINATION ${var}/log)
file(INSTALL ${qalmaint_nightly}/qalmaint-nightly.cron
     DESTINATION ${CMAKE_INSTALL_PREFIX}/${qalmaint_docdir}/examples)
