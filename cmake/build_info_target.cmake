# The build information library: program_version() and build_commit(), regenerated at every
# build from the project version and the state of the git checkout (cmake/build_info.cmake).
# The same step writes those values into the build_info module of the varn_batch package
# that is installed (varn-batch and varn-boinc-work).
set(VARN_BUILD_INFO_SOURCE ${CMAKE_BINARY_DIR}/generated/build_info.cpp)
set(VARN_BATCH_BUILD_INFO ${CMAKE_BINARY_DIR}/generated/varn_batch/build_info.py)
add_custom_target(varn_build_info_files ALL
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
          -DOUTPUT=${VARN_BUILD_INFO_SOURCE}
          -DPYTHON_OUTPUT=${VARN_BATCH_BUILD_INFO}
          -P ${CMAKE_SOURCE_DIR}/cmake/build_info.cmake
  BYPRODUCTS ${VARN_BUILD_INFO_SOURCE} ${VARN_BATCH_BUILD_INFO}
  COMMENT "Build information: version ${PROJECT_VERSION} and the commit"
  VERBATIM)
add_library(varn_build_info STATIC ${VARN_BUILD_INFO_SOURCE})
add_dependencies(varn_build_info varn_build_info_files)
