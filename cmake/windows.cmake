# What rotpack's Windows binaries carry beyond their code: the one
# undecorated export and an import library for MinGW and MSVC linkers, a
# version resource (and, for the tool, a manifest), and no debug info in a
# release build.
#
# The command-line tool, rotpack_tool, gets its version resource and
# manifest here too, once its directory has been added.
if(NOT WIN32)
  return()
endif()

enable_language(RC)

# Release binaries are stripped: a default (RelWithDebInfo) cross build would
# otherwise ship its debug info inside the DLL and the tool.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(ROTPACK_STRIP_DEFAULT OFF)
else()
  set(ROTPACK_STRIP_DEFAULT ON)
endif()
option(ROTPACK_STRIP "Strip the Windows DLL and tool" ${ROTPACK_STRIP_DEFAULT})

set(ROTPACK_WINDOWS_DIR ${CMAKE_CURRENT_LIST_DIR})

# One resource script per binary, from the shared template.
function(rotpack_windows_version_resource target file_name description file_type extra)
  set(ROTPACK_RC_FILE_NAME ${file_name})
  set(ROTPACK_RC_INTERNAL_NAME ${target})
  set(ROTPACK_RC_DESCRIPTION ${description})
  set(ROTPACK_RC_FILE_TYPE ${file_type})
  set(ROTPACK_RC_EXTRA "${extra}")
  set(rc ${PROJECT_BINARY_DIR}/resources/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/src/component/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

function(rotpack_windows_strip target)
  if(ROTPACK_STRIP)
    target_link_options(${target} PRIVATE -s)
  endif()
endfunction()

# --- rotpack.dll ------------------------------------------------------------
# On 32-bit x86 CreateInstance is __stdcall, whose symbol is decorated
# (CreateInstance@12); --kill-at exports it under the plain name.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(ROTPACK_CREATE_INSTANCE_SYMBOL CreateInstance@12)
  target_link_options(rotpack PRIVATE -Wl,--kill-at)
else()
  set(ROTPACK_CREATE_INSTANCE_SYMBOL CreateInstance)
endif()
set(ROTPACK_DEF_FILE ${PROJECT_BINARY_DIR}/rotpack.def)
configure_file(${PROJECT_SOURCE_DIR}/src/component/rotpack.def.in ${ROTPACK_DEF_FILE} @ONLY)
target_sources(rotpack PRIVATE ${ROTPACK_DEF_FILE})

rotpack_windows_version_resource(rotpack rotpack.dll "rotpack packing library" VFT_DLL "")
rotpack_windows_strip(rotpack)

# The linker's own import library names the 32-bit symbol without its
# decoration, which a host compiled with the header cannot link against.
# dlltool makes it from the .def file instead, mapping the decorated symbol
# to the plain export; the same file serves MinGW (librotpack.dll.a) and
# MSVC (rotpack.lib).
if(NOT CMAKE_DLLTOOL)
  get_filename_component(ROTPACK_COMPILER_NAME ${CMAKE_CXX_COMPILER} NAME)
  string(REGEX REPLACE "g\\+\\+.*$" "dlltool" ROTPACK_DLLTOOL_NAME ${ROTPACK_COMPILER_NAME})
  find_program(CMAKE_DLLTOOL NAMES ${ROTPACK_DLLTOOL_NAME} dlltool)
endif()
if(CMAKE_DLLTOOL)
  set(ROTPACK_MSVC_IMPORT_LIBRARY ${PROJECT_BINARY_DIR}/rotpack.lib)
  add_custom_command(TARGET rotpack POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} --kill-at --input-def ${ROTPACK_DEF_FILE} --dllname rotpack.dll
            --output-lib $<TARGET_LINKER_FILE:rotpack>
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_LINKER_FILE:rotpack> ${ROTPACK_MSVC_IMPORT_LIBRARY}
    VERBATIM)
  install(FILES ${ROTPACK_MSVC_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR})
else()
  message(WARNING "no dlltool found: the import libraries are the linker's own")
endif()

# --- rotpack.exe --------------------------------------------------------------
function(rotpack_windows_tool_resources target)
  set(manifest ${PROJECT_BINARY_DIR}/resources/${target}.manifest)
  configure_file(${ROTPACK_WINDOWS_DIR}/rotpack-tool.manifest ${manifest} @ONLY)
  # 1 RT_MANIFEST (24): the manifest the loader reads for a process's image.
  rotpack_windows_version_resource(${target} rotpack.exe "rotpack command-line tool" VFT_APP
                                   "1 24 \"${manifest}\"")
  rotpack_windows_strip(${target})
endfunction()

if(TARGET rotpack_tool)
  rotpack_windows_tool_resources(rotpack_tool)
endif()
