# The MIME type for file managers and players that ask the shared MIME database, and the bash
# completions, which bash-completion loads by program name.
set(VARQ_BASH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
    CACHE STRING "Install folder of the bash completions (relative: below the install prefix)")
install(FILES ${PROJECT_SOURCE_DIR}/data/varq.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
foreach(program vqpenc vqpdec levelscan peakhist)
  install(FILES ${PROJECT_SOURCE_DIR}/data/bash-completion/varq
          DESTINATION ${VARQ_BASH_COMPLETION_DIR} RENAME ${program})
endforeach()

# An install straight into a prefix refreshes that prefix's MIME database, as an install of a
# desktop program does; a staged install (DESTDIR, a package) leaves it to the package manager,
# whose trigger rebuilds it.
install(CODE [[
  find_program(VARQ_UPDATE_MIME update-mime-database)
  if(VARQ_UPDATE_MIME AND "$ENV{DESTDIR}" STREQUAL "" AND NOT CMAKE_INSTALL_PREFIX MATCHES "/_CPack_Packages/")
    execute_process(COMMAND ${VARQ_UPDATE_MIME} "${CMAKE_INSTALL_PREFIX}/share/mime"
                    RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
    if(NOT result EQUAL 0)
      message(WARNING "update-mime-database ${CMAKE_INSTALL_PREFIX}/share/mime failed; run it by hand")
    endif()
  endif()
]])
