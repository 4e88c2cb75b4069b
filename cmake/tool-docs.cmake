# The tool's man page, rendered at build time from docs/rotpack.1.scd when
# scdoc is at hand (a build dependency only), and its bash, zsh and fish
# completions, installed where each shell looks for them on Debian.
include(GNUInstallDirs)

option(ROTPACK_REQUIRE_MANPAGE "Fail the configuration when scdoc is missing" OFF)

find_program(ROTPACK_SCDOC scdoc)
find_program(ROTPACK_GZIP gzip)
set(ROTPACK_MAN_SOURCE ${PROJECT_SOURCE_DIR}/docs/rotpack.1.scd)
set(ROTPACK_MAN_PAGE ${PROJECT_BINARY_DIR}/docs/rotpack.1.gz)

if(ROTPACK_SCDOC AND ROTPACK_GZIP)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/docs)
  add_custom_command(OUTPUT ${ROTPACK_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -DSCDOC=${ROTPACK_SCDOC} -DGZIP=${ROTPACK_GZIP}
            -DSOURCE=${ROTPACK_MAN_SOURCE} -DOUTPUT=${ROTPACK_MAN_PAGE}
            "-DFOOTER=rotpack ${PROJECT_VERSION}"
            -P ${CMAKE_CURRENT_LIST_DIR}/render-manpage.cmake
    DEPENDS ${ROTPACK_MAN_SOURCE} ${CMAKE_CURRENT_LIST_DIR}/render-manpage.cmake
    COMMENT "Rendering the man page rotpack(1)"
    VERBATIM)
  add_custom_target(rotpack_man ALL DEPENDS ${ROTPACK_MAN_PAGE})
  install(FILES ${ROTPACK_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
elseif(ROTPACK_REQUIRE_MANPAGE)
  message(FATAL_ERROR "scdoc is needed for the man page (scripts/install-deps scdoc)")
else()
  message(STATUS "scdoc not found: the man page is not built (scripts/install-deps scdoc)")
endif()

set(ROTPACK_BASH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  CACHE STRING "Where the bash completion is installed, below the prefix")
set(ROTPACK_ZSH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
  CACHE STRING "Where the zsh completion is installed, below the prefix")
set(ROTPACK_FISH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d
  CACHE STRING "Where the fish completion is installed, below the prefix")
set(ROTPACK_COMPLETIONS ${PROJECT_SOURCE_DIR}/tools/rotpack/completions)
install(FILES ${ROTPACK_COMPLETIONS}/rotpack.bash DESTINATION ${ROTPACK_BASH_COMPLETION_DIR}
  RENAME rotpack)
install(FILES ${ROTPACK_COMPLETIONS}/_rotpack DESTINATION ${ROTPACK_ZSH_COMPLETION_DIR})
install(FILES ${ROTPACK_COMPLETIONS}/rotpack.fish DESTINATION ${ROTPACK_FISH_COMPLETION_DIR})
