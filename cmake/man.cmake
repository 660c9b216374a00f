# The manual pages: docs/man/NAME.1.md rendered to roff by the project's own converter
# (docs/man/md2man.py, Python 3) into build/man/man1/NAME.1 at every build, and installed into
# PREFIX/share/man/man1 for the programs this build installs, so that man NAME finds them.
find_package(Python3 QUIET COMPONENTS Interpreter)
set(VARN_MAN_PAGES varn varn-check varn-batch varn-boinc-work varn-boinc-validate
                   varn-boinc-assimilate varn-opencl varn-boinc)
if(NOT Python3_Interpreter_FOUND)
  message(STATUS "No Python 3 interpreter: the manual pages are not rendered")
  return()
endif()
set(VARN_MAN_DIR ${CMAKE_BINARY_DIR}/man/man1)
set(rendered_pages "")
foreach(page ${VARN_MAN_PAGES})
  set(source ${CMAKE_SOURCE_DIR}/docs/man/${page}.1.md)
  set(output ${VARN_MAN_DIR}/${page}.1)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VARN_MAN_DIR}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/docs/man/md2man.py
            --version ${PROJECT_VERSION} ${source} ${output}
    DEPENDS ${source} ${CMAKE_SOURCE_DIR}/docs/man/md2man.py
    COMMENT "Manual page ${page}(1)"
    VERBATIM)
  list(APPEND rendered_pages ${output})
  # A page is installed with its program: varn-opencl's and varn-boinc's where this build makes
  # them, and on Windows, whose tree holds varn and varn-check alone, only theirs.
  if((NOT page MATCHES "^varn-(opencl|boinc)$" OR TARGET ${page}) AND
     (NOT WIN32 OR page MATCHES "^varn(-check)?$"))
    install(FILES ${output} DESTINATION share/man/man1)
  endif()
endforeach()
add_custom_target(varn_man_pages ALL DEPENDS ${rendered_pages})
