# What `cmake --install` puts in place: libquv.a and libquv.so, quv.h, the
# quv tool, a CMake package (find_package(quv): quv::quv, the shared library,
# and quv::quv_static) and quv.pc for pkg-config.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
include(CheckLinkerFlag)

# The shared library, from the same objects as the static one.  A version
# script keeps its dynamic symbols to the quv_* API: hidden visibility alone
# would still export the instantiations of standard templates.
set(QUV_VERSION_SCRIPT ${PROJECT_BINARY_DIR}/generated/quv.map)
file(WRITE ${QUV_VERSION_SCRIPT} "{\n  global: quv_*;\n  local: *;\n};\n")
add_library(quv_shared SHARED $<TARGET_OBJECTS:quv_objects>)
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(QUV_SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}) # no stable ABI before 1.0
else()
  set(QUV_SOVERSION ${PROJECT_VERSION_MAJOR})
endif()
set_target_properties(quv_shared PROPERTIES
  OUTPUT_NAME quv
  EXPORT_NAME quv
  LINKER_LANGUAGE CXX
  VERSION ${PROJECT_VERSION}
  SOVERSION ${QUV_SOVERSION}
  LINK_DEPENDS ${QUV_VERSION_SCRIPT})
# Both are GNU ld's (and lld's and gold's); a linker that knows neither links
# the library without them.
check_linker_flag(CXX "-Wl,--version-script=${QUV_VERSION_SCRIPT}" QUV_LINKER_VERSION_SCRIPT)
check_linker_flag(CXX "-Wl,--no-undefined" QUV_LINKER_NO_UNDEFINED)
if(QUV_LINKER_VERSION_SCRIPT)
  target_link_options(quv_shared PRIVATE -Wl,--version-script=${QUV_VERSION_SCRIPT})
endif()
if(QUV_LINKER_NO_UNDEFINED)
  target_link_options(quv_shared PRIVATE -Wl,--no-undefined)
endif()
target_link_libraries(quv_shared PRIVATE ${QUV_LIB_DEPS})
target_include_directories(quv_shared INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/lib>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

# The static library's include folder is the source tree's lib/ only while
# building; installed, it is the include folder beside it.
set_target_properties(quv PROPERTIES
  EXPORT_NAME quv_static
  INTERFACE_INCLUDE_DIRECTORIES
    "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/lib>;$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
# A C program links with the C driver, which does not bring the C++ runtime
# that the static library's objects need: the libraries that the C++ driver
# adds to a link and the C driver does not (stdc++ and m with GCC, c++ with
# clang's libc++).  The installed target always names them; in a build tree
# (quv taken in by add_subdirectory) they go to C links only.
set(QUV_CXX_RUNTIME ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
if(CMAKE_C_IMPLICIT_LINK_LIBRARIES)
  list(REMOVE_ITEM QUV_CXX_RUNTIME ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
endif()
list(REMOVE_DUPLICATES QUV_CXX_RUNTIME)
foreach(lib IN LISTS QUV_CXX_RUNTIME)
  if(NOT lib IN_LIST QUV_LIB_DEPS)
    target_link_libraries(quv INTERFACE $<INSTALL_INTERFACE:${lib}>
      $<BUILD_INTERFACE:$<$<LINK_LANGUAGE:C>:${lib}>>)
  endif()
endforeach()

install(TARGETS quv quv_shared EXPORT quvTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS quv_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/lib/quv.h ${PROJECT_SOURCE_DIR}/lib/quv_host.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(QUV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quv)
install(EXPORT quvTargets NAMESPACE quv:: DESTINATION ${QUV_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quvConfig.cmake.in
  ${PROJECT_BINARY_DIR}/generated/quvConfig.cmake
  INSTALL_DESTINATION ${QUV_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/generated/quvConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/generated/quvConfig.cmake
  ${PROJECT_BINARY_DIR}/generated/quvConfigVersion.cmake
  DESTINATION ${QUV_CMAKE_DIR})

# quv.pc finds its prefix from where it lies, so it stays right for any
# prefix given to `cmake --install --prefix`.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(QUV_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(QUV_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH QUV_PC_UP "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" QUV_PC_UP "${QUV_PC_UP}")
  set(QUV_PC_PREFIX "\${pcfiledir}/${QUV_PC_UP}")
  set(QUV_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(QUV_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(QUV_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
# Libs.private: the C++ runtime as above, then libm, which the library
# calls itself
set(QUV_PC_LIBS_PRIVATE "")
foreach(lib IN LISTS QUV_CXX_RUNTIME ITEMS m)
  if(lib MATCHES "^-" OR IS_ABSOLUTE "${lib}")
    set(flag "${lib}")
  else()
    set(flag "-l${lib}")
  endif()
  if(NOT flag IN_LIST QUV_PC_LIBS_PRIVATE)
    list(APPEND QUV_PC_LIBS_PRIVATE "${flag}")
  endif()
endforeach()
list(JOIN QUV_PC_LIBS_PRIVATE " " QUV_PC_LIBS_PRIVATE)
configure_file(${PROJECT_SOURCE_DIR}/quv.pc.in ${PROJECT_BINARY_DIR}/generated/quv.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/generated/quv.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
