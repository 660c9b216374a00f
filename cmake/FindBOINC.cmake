# Finds the BOINC application library (Debian's libboinc-app-dev): BOINC_INCLUDE_DIR, the
# directory that holds boinc/boinc_api.h (included as <boinc/...>, never as the include path
# itself: that folder holds generic names such as config.h), BOINC_API_LIBRARY and
# BOINC_LIBRARY, the two shared libraries, and BOINC_FOUND.
find_path(BOINC_INCLUDE_DIR boinc/boinc_api.h)
find_library(BOINC_API_LIBRARY NAMES libboinc_api.so boinc_api)
find_library(BOINC_LIBRARY NAMES libboinc.so boinc)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(BOINC REQUIRED_VARS BOINC_INCLUDE_DIR BOINC_API_LIBRARY
                                  BOINC_LIBRARY)
