# cmake --install BUILD --prefix P puts every program into P/bin: varn, varn-check and the
# batch runner (with its version and commit filled in), which runs the varn beside itself.
set(VARN_INSTALLED_PROGRAMS varn varn-check varn-opencl)  # those that this build makes
foreach(program ${VARN_INSTALLED_PROGRAMS})
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION bin)
  endif()
endforeach()
install(PROGRAMS ${VARN_BATCH_SCRIPT} DESTINATION bin)
