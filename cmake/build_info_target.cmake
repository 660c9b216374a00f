# The build information library: program_version() and build_commit(), regenerated at every
# build from the project version and the state of the git checkout (cmake/build_info.cmake).
# The same step writes the batch runner with those values filled in (varn-batch in the build
# directory), which is the copy that is installed.
set(VARN_BUILD_INFO_SOURCE ${CMAKE_BINARY_DIR}/generated/build_info.cpp)
set(VARN_BATCH_SCRIPT ${CMAKE_BINARY_DIR}/varn-batch)
add_custom_target(varn_build_info_files ALL
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
          -DOUTPUT=${VARN_BUILD_INFO_SOURCE}
          -DSCRIPT_INPUT=${CMAKE_SOURCE_DIR}/scripts/varn-batch -DSCRIPT_OUTPUT=${VARN_BATCH_SCRIPT}
          -P ${CMAKE_SOURCE_DIR}/cmake/build_info.cmake
  BYPRODUCTS ${VARN_BUILD_INFO_SOURCE} ${VARN_BATCH_SCRIPT}
  COMMENT "Build information: version ${PROJECT_VERSION} and the commit"
  VERBATIM)
add_library(varn_build_info STATIC ${VARN_BUILD_INFO_SOURCE})
add_dependencies(varn_build_info varn_build_info_files)
