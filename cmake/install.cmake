# Installing rotpack for hosts: the shared library (with its SONAME), the
# public header, the command-line tool with its man page and completions, a
# CMake package giving the imported target rotpack::rotpack, rotpack.pc for
# pkg-config, and the licence; then the Debian package made of all that.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ROTPACK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/rotpack)

install(TARGETS rotpack EXPORT rotpackTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/rotpack/rotpack.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/rotpack)
if(TARGET rotpack_tool)
  install(TARGETS rotpack_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(NOT WIN32)
    # Installed into a folder the loader searches anyway, the tool needs no
    # search path of its own (and Debian forbids one there).
    if("${CMAKE_INSTALL_FULL_LIBDIR}" IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES OR
       "${CMAKE_INSTALL_FULL_LIBDIR}" IN_LIST CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES)
      set_target_properties(rotpack_tool PROPERTIES INSTALL_RPATH "")
    endif()
    include(${CMAKE_CURRENT_LIST_DIR}/tool-docs.cmake)
  endif()
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

install(EXPORT rotpackTargets NAMESPACE rotpack:: DESTINATION ${ROTPACK_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/rotpackConfig.cmake.in
  ${PROJECT_BINARY_DIR}/rotpackConfig.cmake INSTALL_DESTINATION ${ROTPACK_CMAKE_DIR})
# Hosts call by table slot: a new major version may move slots.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/rotpackConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/rotpackConfig.cmake
  ${PROJECT_BINARY_DIR}/rotpackConfigVersion.cmake DESTINATION ${ROTPACK_CMAKE_DIR})

# The .pc file finds its prefix from where it lies, so that an install to
# another prefix (cmake --install --prefix) still describes itself.
set(ROTPACK_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR} OR IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  set(ROTPACK_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(ROTPACK_PC_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR})
  set(ROTPACK_PC_INCLUDEDIR ${CMAKE_INSTALL_FULL_INCLUDEDIR})
else()
  file(RELATIVE_PATH ROTPACK_PC_TO_PREFIX /prefix/${ROTPACK_PC_DIR} /prefix)
  string(REGEX REPLACE "/$" "" ROTPACK_PC_TO_PREFIX "${ROTPACK_PC_TO_PREFIX}")
  set(ROTPACK_PC_PREFIX "\${pcfiledir}/${ROTPACK_PC_TO_PREFIX}")
  set(ROTPACK_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(ROTPACK_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/rotpack.pc.in ${PROJECT_BINARY_DIR}/rotpack.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/rotpack.pc DESTINATION ${ROTPACK_PC_DIR})

if(NOT WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
endif()

# The Windows binaries' export, import libraries, resources and stripping.
include(${CMAKE_CURRENT_LIST_DIR}/windows.cmake)
