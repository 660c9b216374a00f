# Cross-building for 64-bit Windows with Debian's g++-mingw-w64-x86-64-posix (the POSIX thread
# model, which std::thread needs):
#   cmake -S . -B build-mingw64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw64.cmake
# The programs are linked statically (no MinGW runtime DLL to ship beside varn.exe); the tests
# run under wine. GoogleTest is found in the prefix that scripts/install-deps --cross builds.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VARN_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VARN_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARN_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VARN_TRIPLE}-windres)

set(VARN_CROSS_PREFIX /opt/varn-cross/${VARN_TRIPLE} CACHE PATH
    "Where scripts/install-deps --cross installs GoogleTest for this target")
set(CMAKE_FIND_ROOT_PATH /usr/${VARN_TRIPLE} ${VARN_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(VARN_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VARN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VARN_WINE})
endif()
