# The Octave plug-ins, built with the flags mkoctfile reports so that they
# load into the real Octave of this machine.  Each command comes twice: an
# Octave-native function (.oct), which Octave prefers when both sit in one
# folder, and a MEX file, the route for other MEX hosts.  build/ holds both;
# build/mex/ holds the MEX files alone, so the tests can run each.
find_program(MKOCTFILE mkoctfile REQUIRED)
find_program(OCTAVE_CLI octave-cli REQUIRED)
execute_process(COMMAND ${MKOCTFILE} -p INCFLAGS
  OUTPUT_VARIABLE OCTAVE_INCFLAGS OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(OCTAVE_INCFLAGS UNIX_COMMAND "${OCTAVE_INCFLAGS}")
set(OCTAVE_INCLUDE_DIRS "")
foreach(flag ${OCTAVE_INCFLAGS})
  string(REGEX REPLACE "^-I" "" dir "${flag}")
  list(APPEND OCTAVE_INCLUDE_DIRS "${dir}")
endforeach()

set(QUV_MEX_DIR ${PROJECT_BINARY_DIR}/mex)
file(MAKE_DIRECTORY ${QUV_MEX_DIR} ${PROJECT_BINARY_DIR}/generated)

# -Bsymbolic binds the plug-in's calls to its own copy of the library, not to
# another plug-in's; only where the linker knows it.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,-Bsymbolic" QUV_LINKER_BSYMBOLIC)

# For the tests: the same plug-ins again in build/asan/ (both) and
# build/asan/mex/ (MEX alone), over a copy of the library, all built with
# AddressSanitizer.  Octave itself is not instrumented, so the runtime comes
# in by LD_PRELOAD (tests/CMakeLists.txt).
set(QUV_ASAN_PLUGINS OFF)
if(QUV_TESTS AND NOT QUV_LIBRARY_TESTS_ONLY)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(runtime libasan.so)
  else()
    set(runtime libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so)
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
    OUTPUT_VARIABLE QUV_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(IS_ABSOLUTE "${QUV_ASAN_RUNTIME}" AND EXISTS "${QUV_ASAN_RUNTIME}")
    set(QUV_ASAN_PLUGINS ON)
  else()
    message(STATUS "No ${runtime} from ${CMAKE_CXX_COMPILER}: the Octave tests under AddressSanitizer are left out")
  endif()
endif()
if(QUV_ASAN_PLUGINS)
  set(QUV_ASAN_DIR ${PROJECT_BINARY_DIR}/asan)
  set(QUV_ASAN_MEX_DIR ${QUV_ASAN_DIR}/mex)
  set(QUV_PLUGIN_ASAN -fsanitize=address -fno-omit-frame-pointer)
  file(MAKE_DIRECTORY ${QUV_ASAN_MEX_DIR})
  # wget, started by the library for web addresses, hangs at exit with the
  # runtime preloaded (a destructor of p11-kit, which it loads through
  # GnuTLS, waits forever for glibc's locale lock); these plug-ins start a
  # wrapper that runs the configured one without it.
  file(WRITE ${PROJECT_BINARY_DIR}/asan_wget/wget
    "#!/bin/sh\n# wget without the preloaded AddressSanitizer runtime\nunset LD_PRELOAD\nexec '${QUV_DOWNLOADER}' \"$@\"\n")
  file(COPY ${PROJECT_BINARY_DIR}/asan_wget/wget DESTINATION ${QUV_ASAN_DIR}/downloader
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  quv_config_target(quv_config_asan_plugins ${QUV_ASAN_DIR}/downloader/wget)
  quv_library_objects(quv_objects_asan CONFIG quv_config_asan_plugins ${QUV_PLUGIN_ASAN})
endif()

include(${CMAKE_CURRENT_LIST_DIR}/help_header.cmake)

# Rewritten only when the text changes, so the .oct is not rebuilt for nothing
function(quv_help_header name)
  set(m_file ${PROJECT_SOURCE_DIR}/plugins/${name}.m)
  set(out ${PROJECT_BINARY_DIR}/generated/${name}_help.h)
  quv_write_help_header(${m_file} ${name} ${out}.tmp)
  configure_file(${out}.tmp ${out} COPYONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${m_file})
endfunction()

# quv_plugin_build(TARGET NAME SUFFIX DIR OBJECTS SOURCES...): DIR/NAME.SUFFIX
# from SOURCES and the library's object library OBJECTS
function(quv_plugin_build target name suffix dir objects)
  add_library(${target} MODULE ${ARGN} $<TARGET_OBJECTS:${objects}>)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name} PREFIX "" SUFFIX ${suffix}
    LIBRARY_OUTPUT_DIRECTORY ${dir}
    CXX_VISIBILITY_PRESET hidden)
  # the library's public headers only: the plug-ins are its clients
  target_include_directories(${target} PRIVATE ${OCTAVE_INCLUDE_DIRS}
    ${PROJECT_BINARY_DIR}/include ${PROJECT_SOURCE_DIR}/plugins ${PROJECT_BINARY_DIR}/generated)
  target_compile_options(${target} PRIVATE ${QUV_WARNINGS})
  # ${CMAKE_DL_LIBS}: a MEX file looks up Octave's interrupt state (host_interrupt.h)
  # Threads: the plug-ins' pool (host_pool.cpp)
  target_link_libraries(${target} PRIVATE ${QUV_LIB_DEPS} ${CMAKE_DL_LIBS} Threads::Threads)
  if(QUV_LINKER_BSYMBOLIC)
    target_link_options(${target} PRIVATE -Wl,-Bsymbolic)
  endif()
  if(suffix STREQUAL ".mex")
    target_compile_definitions(${target} PRIVATE MEX_DEBUG)
  else()
    # DEFUN_DLD's loader symbol must stay visible
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET default)
  endif()
endfunction()

# quv_plugin_target(TARGET NAME SUFFIX SOURCES...): the plug-in in build/ and,
# for the tests, its AddressSanitizer twin TARGET_asan in build/asan/
function(quv_plugin_target target name suffix)
  quv_plugin_build(${target} ${name} ${suffix} ${PROJECT_BINARY_DIR} quv_objects ${ARGN})
  if(QUV_ASAN_PLUGINS)
    quv_plugin_build(${target}_asan ${name} ${suffix} ${QUV_ASAN_DIR} quv_objects_asan ${ARGN})
    target_compile_options(${target}_asan PRIVATE ${QUV_PLUGIN_ASAN})
    target_link_options(${target}_asan PRIVATE ${QUV_PLUGIN_ASAN})
  endif()
endfunction()

# quv_plugin_folders(NAME VARIANT DIR MEX_DIR): the MEX file copied to
# MEX_DIR; help text and tests beside the plug-ins in both, where help()
# looks, copied whenever the .m changes, whether or not the plug-ins are
# relinked
function(quv_plugin_folders name variant dir mex_dir)
  add_custom_command(TARGET ${name}_mex${variant} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
      $<TARGET_FILE:${name}_mex${variant}> ${mex_dir}/${name}.mex)
  add_custom_command(OUTPUT ${dir}/${name}.m ${mex_dir}/${name}.m
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/plugins/${name}.m ${dir}/${name}.m
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/plugins/${name}.m ${mex_dir}/${name}.m
    DEPENDS ${PROJECT_SOURCE_DIR}/plugins/${name}.m)
  add_custom_target(${name}_help${variant} ALL DEPENDS ${dir}/${name}.m ${mex_dir}/${name}.m)
endfunction()

function(quv_add_command name)
  quv_help_header(${name})
  quv_plugin_target(${name}_mex ${name} ".mex"
    ${PROJECT_SOURCE_DIR}/plugins/${name}.cpp ${PROJECT_SOURCE_DIR}/plugins/plugin_common.cpp ${PROJECT_SOURCE_DIR}/plugins/host_layout.cpp ${PROJECT_SOURCE_DIR}/plugins/host_pool.cpp)
  if(EXISTS ${PROJECT_SOURCE_DIR}/plugins/${name}_oct.cpp)
    quv_plugin_target(${name}_oct ${name} ".oct"
      ${PROJECT_SOURCE_DIR}/plugins/${name}_oct.cpp ${PROJECT_SOURCE_DIR}/plugins/plugin_common.cpp ${PROJECT_SOURCE_DIR}/plugins/host_layout.cpp ${PROJECT_SOURCE_DIR}/plugins/host_pool.cpp)
  endif()
  quv_plugin_folders(${name} "" ${PROJECT_BINARY_DIR} ${QUV_MEX_DIR})
  if(QUV_ASAN_PLUGINS)
    quv_plugin_folders(${name} _asan ${QUV_ASAN_DIR} ${QUV_ASAN_MEX_DIR})
  endif()
endfunction()

quv_add_command(quv_read)
quv_add_command(quv_write)
quv_add_command(quv_read_stack)
quv_add_command(quv_info)
