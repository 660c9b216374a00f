# cmake --install BUILD --prefix P puts every program into P/bin: varn, varn-check, the
# device and BOINC programs where this build makes them, varn-boinc-work and the
# batch runner (with its version and commit filled in), which runs the varn beside itself.
set(VARN_INSTALLED_PROGRAMS varn varn-check varn-opencl varn-boinc)  # those this build makes
foreach(program ${VARN_INSTALLED_PROGRAMS})
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION bin)
  endif()
endforeach()
install(PROGRAMS ${VARN_BATCH_SCRIPT} DESTINATION bin)
# The BOINC work generator, which takes its range arithmetic from the varn-batch beside it.
install(PROGRAMS ${CMAKE_SOURCE_DIR}/scripts/varn-boinc-work DESTINATION bin)
