# make dist: the Octave package archive quv-<version>.tar.gz in the build
# folder, assembled from pkg/, lib/ and plugins/ by cmake/make_dist.cmake.
add_custom_target(dist
  COMMAND ${CMAKE_COMMAND}
    -DQUV_SOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DQUV_OUT_DIR=${PROJECT_BINARY_DIR}
    -DQUV_VERSION=${PROJECT_VERSION}
    -P ${PROJECT_SOURCE_DIR}/cmake/make_dist.cmake
  VERBATIM)
