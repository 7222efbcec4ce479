# cmake -DQUV_SOURCE_DIR=... -DQUV_OUT_DIR=... -DQUV_VERSION=... -P make_dist.cmake
#
# Writes QUV_OUT_DIR/quv-QUV_VERSION.tar.gz, an Octave package in the layout
# `pkg install` expects:
#   quv-<version>/DESCRIPTION COPYING INDEX NEWS
#   quv-<version>/inst/      quv_read.m, quv_write.m, quv_read_stack.m, quv_info.m
#                            (help text and tests)
#   quv-<version>/src/       Makefile, lib/ and plugins/ sources, and the
#                            docstring headers of the .oct functions
cmake_minimum_required(VERSION 3.16)
foreach(v QUV_SOURCE_DIR QUV_OUT_DIR QUV_VERSION)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "make_dist.cmake needs -D${v}=...")
  endif()
endforeach()

set(name quv-${QUV_VERSION})
set(stage ${QUV_OUT_DIR}/dist)
set(top ${stage}/${name})
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${top}/inst ${top}/src/lib/core ${top}/src/lib/formats ${top}/src/plugins)

set(PROJECT_VERSION ${QUV_VERSION})
string(TIMESTAMP QUV_DATE "%Y-%m-%d" UTC) # honours SOURCE_DATE_EPOCH
configure_file(${QUV_SOURCE_DIR}/pkg/DESCRIPTION ${top}/DESCRIPTION @ONLY)
file(COPY ${QUV_SOURCE_DIR}/pkg/COPYING ${QUV_SOURCE_DIR}/pkg/INDEX ${QUV_SOURCE_DIR}/pkg/NEWS
  DESTINATION ${top})
file(COPY ${QUV_SOURCE_DIR}/pkg/src/Makefile DESTINATION ${top}/src)

foreach(dir lib lib/core lib/formats)
  file(GLOB files ${QUV_SOURCE_DIR}/${dir}/*.cpp ${QUV_SOURCE_DIR}/${dir}/*.h)
  file(COPY ${files} DESTINATION ${top}/src/${dir})
endforeach()
file(GLOB files ${QUV_SOURCE_DIR}/plugins/*.cpp ${QUV_SOURCE_DIR}/plugins/*.h)
file(COPY ${files} DESTINATION ${top}/src/plugins)
file(COPY ${QUV_SOURCE_DIR}/plugins/quv_read.m ${QUV_SOURCE_DIR}/plugins/quv_write.m
  ${QUV_SOURCE_DIR}/plugins/quv_read_stack.m ${QUV_SOURCE_DIR}/plugins/quv_info.m
  DESTINATION ${top}/inst)

# The docstring of each .oct function, as the build's plug-ins carry it
include(${CMAKE_CURRENT_LIST_DIR}/help_header.cmake)
foreach(cmd quv_read quv_write quv_read_stack quv_info)
  quv_write_help_header(${QUV_SOURCE_DIR}/plugins/${cmd}.m ${cmd} ${top}/src/plugins/${cmd}_help.h)
endforeach()

file(REMOVE ${QUV_OUT_DIR}/${name}.tar.gz)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${QUV_OUT_DIR}/${name}.tar.gz ${name}
  WORKING_DIRECTORY ${stage} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not write ${QUV_OUT_DIR}/${name}.tar.gz")
endif()
file(REMOVE_RECURSE ${stage})
message(STATUS "Octave package: ${QUV_OUT_DIR}/${name}.tar.gz")
