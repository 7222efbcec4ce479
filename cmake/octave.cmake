# The Octave plug-ins: MEX files built with the flags mkoctfile reports, so
# they load into the real Octave of this machine.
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

function(quv_add_mex name)
  add_library(${name}_mex MODULE ${ARGN} $<TARGET_OBJECTS:quv_objects>)
  set_target_properties(${name}_mex PROPERTIES
    OUTPUT_NAME ${name} PREFIX "" SUFFIX ".mex"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    CXX_VISIBILITY_PRESET hidden)
  target_include_directories(${name}_mex PRIVATE ${OCTAVE_INCLUDE_DIRS} ${CMAKE_SOURCE_DIR}/lib)
  target_compile_definitions(${name}_mex PRIVATE MEX_DEBUG)
  target_compile_options(${name}_mex PRIVATE ${QUV_WARNINGS})
  target_link_libraries(${name}_mex PRIVATE ${QUV_LIB_DEPS})
  target_link_options(${name}_mex PRIVATE -Wl,-Bsymbolic)
  # help text and tests sit beside the plug-in, where help() looks
  add_custom_command(TARGET ${name}_mex POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
      ${CMAKE_SOURCE_DIR}/plugins/${name}.m ${CMAKE_BINARY_DIR}/${name}.m)
endfunction()

quv_add_mex(quv_read ${CMAKE_SOURCE_DIR}/plugins/quv_read.cpp ${CMAKE_SOURCE_DIR}/plugins/plugin_common.cpp)
quv_add_mex(quv_write ${CMAKE_SOURCE_DIR}/plugins/quv_write.cpp ${CMAKE_SOURCE_DIR}/plugins/plugin_common.cpp)
