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

include(${CMAKE_CURRENT_LIST_DIR}/help_header.cmake)

# Rewritten only when the text changes, so the .oct is not rebuilt for nothing
function(quv_help_header name)
  set(m_file ${PROJECT_SOURCE_DIR}/plugins/${name}.m)
  set(out ${PROJECT_BINARY_DIR}/generated/${name}_help.h)
  quv_write_help_header(${m_file} ${name} ${out}.tmp)
  configure_file(${out}.tmp ${out} COPYONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${m_file})
endfunction()

function(quv_plugin_target target name suffix)
  add_library(${target} MODULE ${ARGN} $<TARGET_OBJECTS:quv_objects>)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name} PREFIX "" SUFFIX ${suffix}
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}
    CXX_VISIBILITY_PRESET hidden)
  target_include_directories(${target} PRIVATE ${OCTAVE_INCLUDE_DIRS}
    ${PROJECT_SOURCE_DIR}/lib ${PROJECT_SOURCE_DIR}/plugins ${PROJECT_BINARY_DIR}/generated)
  target_compile_options(${target} PRIVATE ${QUV_WARNINGS})
  target_link_libraries(${target} PRIVATE ${QUV_LIB_DEPS})
  if(QUV_LINKER_BSYMBOLIC)
    target_link_options(${target} PRIVATE -Wl,-Bsymbolic)
  endif()
endfunction()

function(quv_add_command name)
  quv_help_header(${name})
  quv_plugin_target(${name}_mex ${name} ".mex"
    ${PROJECT_SOURCE_DIR}/plugins/${name}.cpp ${PROJECT_SOURCE_DIR}/plugins/plugin_common.cpp)
  target_compile_definitions(${name}_mex PRIVATE MEX_DEBUG)
  if(EXISTS ${PROJECT_SOURCE_DIR}/plugins/${name}_oct.cpp)
    quv_plugin_target(${name}_oct ${name} ".oct"
      ${PROJECT_SOURCE_DIR}/plugins/${name}_oct.cpp ${PROJECT_SOURCE_DIR}/plugins/plugin_common.cpp)
    # DEFUN_DLD's loader symbol must stay visible
    set_target_properties(${name}_oct PROPERTIES CXX_VISIBILITY_PRESET default)
  endif()
  add_custom_command(TARGET ${name}_mex POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
      $<TARGET_FILE:${name}_mex> ${QUV_MEX_DIR}/${name}.mex)
  # help text and tests sit beside the plug-ins, where help() looks; copied
  # whenever the .m changes, whether or not the plug-ins are relinked
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${name}.m ${QUV_MEX_DIR}/${name}.m
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/plugins/${name}.m ${PROJECT_BINARY_DIR}/${name}.m
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/plugins/${name}.m ${QUV_MEX_DIR}/${name}.m
    DEPENDS ${PROJECT_SOURCE_DIR}/plugins/${name}.m)
  add_custom_target(${name}_help ALL DEPENDS ${PROJECT_BINARY_DIR}/${name}.m ${QUV_MEX_DIR}/${name}.m)
endfunction()

quv_add_command(quv_read)
quv_add_command(quv_write)
