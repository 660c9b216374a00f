# Run at every build (cmake -P): writes the definitions of program_version() and
# build_commit() into OUTPUT, and the same two values into PYTHON_OUTPUT, the build_info module
# of the installed varn_batch package, each only when its text changed, so that an unchanged
# tree rebuilds nothing. Inputs: SOURCE_DIR, VERSION, OUTPUT, PYTHON_OUTPUT.
set(commit "unknown")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE head_status ERROR_QUIET)
  if(head_status EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
    set(commit "${head}")
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes RESULT_VARIABLE status_status ERROR_QUIET)
    if(status_status EQUAL 0 AND NOT changes STREQUAL "")
      string(APPEND commit "-dirty")
    endif()
  endif()
endif()

set(text "// Generated at build time by cmake/build_info.cmake; do not edit. Declared by
// base/build_info.hpp for the program and by checker/build_info.hpp for the checker, which
// shares nothing else with it.

namespace varn {

const char* program_version() { return \"${VERSION}\"; }
const char* build_commit() { return \"${commit}\"; }

}  // namespace varn
")
function(write_if_changed path text)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${path}.new "${text}")
  file(RENAME ${path}.new ${path})
endfunction()
write_if_changed(${OUTPUT} "${text}")

# The version and commit of the installed varn-batch and varn-boinc-work.
configure_file(${SOURCE_DIR}/scripts/varn_batch/build_info.py.in ${PYTHON_OUTPUT} @ONLY)
