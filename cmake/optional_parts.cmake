# The optional parts of the build (the device program, the BOINC application, the tests, the
# benchmarks). Each has a cache option that is AUTO, ON or OFF. AUTO (the default) builds the
# part wherever what it needs is found, and that is looked for again at every configure, so a
# build tree made before a package was installed picks the part up; ON requires it (a
# configure error saying what is missing); OFF leaves it out. What each configure decided, and
# why, is written to optional-parts.txt in the build tree, one line a part.

set_property(GLOBAL PROPERTY VARN_OPTIONAL_PARTS "")

# varn_optional_part(VARIABLE PART DESCRIPTION FOUND MISSING): decides VARIABLE (ON or OFF, a
# plain variable of the caller that hides the cached choice) for the part named PART; FOUND
# says whether what it needs was found, MISSING names it and the Debian packages that bring it.
function(varn_optional_part variable part description found missing)
  set(${variable} AUTO CACHE STRING "${description}: AUTO (where found), ON or OFF")
  set_property(CACHE ${variable} PROPERTY STRINGS AUTO ON OFF)
  string(TOUPPER "${${variable}}" choice)
  if(choice STREQUAL "AUTO")
    set(build ${found})
  elseif(choice MATCHES "^(ON|YES|TRUE|Y|1)$")
    if(NOT found)
      message(FATAL_ERROR "${variable} is ON but ${missing} was not found")
    endif()
    set(build ON)
  elseif(choice MATCHES "^(OFF|NO|FALSE|N|0)$")
    set(build OFF)
  else()
    message(FATAL_ERROR "${variable} is '${${variable}}'; it takes AUTO, ON or OFF")
  endif()

  if(build)
    set(build ON)
    set(line "${part}: built")
  elseif(choice STREQUAL "AUTO")
    set(build OFF)
    set(line "${part}: not found: ${missing}")
  else()
    set(line "${part}: off (${variable}=${${variable}})")
  endif()
  message(STATUS "Optional part ${line}")
  set_property(GLOBAL APPEND PROPERTY VARN_OPTIONAL_PARTS "${line}")
  set(${variable} ${build} PARENT_SCOPE)
endfunction()

# Writes optional-parts.txt: called once, after the last part is decided.
function(varn_write_optional_parts)
  get_property(lines GLOBAL PROPERTY VARN_OPTIONAL_PARTS)
  list(JOIN lines "\n" text)
  file(WRITE ${CMAKE_BINARY_DIR}/optional-parts.txt "${text}\n")
endfunction()
