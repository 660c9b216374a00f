# cmake --install BUILD --prefix P puts every program into P/bin: varn, varn-check, the
# device and BOINC programs where this build makes them, the batch runner varn-batch (which runs
# the varn beside itself), varn-boinc-work and the BOINC server's kit, varn-boinc-validate and
# varn-boinc-assimilate. Those four are entry points of the Python package varn_batch,
# installed into P/share/varn with the build's version and commit in build_info.py. On Windows
# only varn.exe and varn-check.exe.
set(VARN_INSTALLED_PROGRAMS varn varn-check varn-opencl varn-boinc)  # those this build makes
foreach(program ${VARN_INSTALLED_PROGRAMS})
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION bin)
  endif()
endforeach()
# Windows gets the two programs alone, statically linked (the mingw64 tool-chain links with
# -static, so they need no runtime library beside them): the batch runner and the BOINC kit are
# Python programs around GNU parallel, Slurm and the BOINC server, which are Linux's.
if(WIN32)
  return()
endif()
install(PROGRAMS ${CMAKE_SOURCE_DIR}/scripts/varn-batch ${CMAKE_SOURCE_DIR}/scripts/varn-boinc-work
                 ${CMAKE_SOURCE_DIR}/scripts/varn-boinc-validate
                 ${CMAKE_SOURCE_DIR}/scripts/varn-boinc-assimilate
        DESTINATION bin)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/scripts/varn_batch DESTINATION share/varn
        FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
install(FILES ${VARN_BATCH_BUILD_INFO} DESTINATION share/varn/varn_batch)
