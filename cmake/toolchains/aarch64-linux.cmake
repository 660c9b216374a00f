# Cross-building for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu:
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux.cmake
# Libraries and headers are searched for in the cross compiler's own tree, in the prefix of the
# GoogleTest that scripts/install-deps --cross builds, and in VARN_SYSROOT (the arm64 BOINC
# packages that scripts/cross-build extracts there). The programs and tests run through
# qemu-aarch64, with the cross compiler's libraries as its prefix.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VARN_TRIPLE aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${VARN_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VARN_TRIPLE}-g++)

set(VARN_SYSROOT "" CACHE PATH "Extracted arm64 packages (usr/include, usr/lib/aarch64-linux-gnu)")
set(VARN_CROSS_PREFIX /opt/varn-cross/${VARN_TRIPLE} CACHE PATH
    "Where scripts/install-deps --cross installs GoogleTest for this target")
set(CMAKE_FIND_ROOT_PATH /usr/${VARN_TRIPLE} ${VARN_CROSS_PREFIX})
if(VARN_SYSROOT)
  list(APPEND CMAKE_FIND_ROOT_PATH ${VARN_SYSROOT})
  # The extracted libraries name their dependencies by soname only: the linker finds them here.
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${VARN_SYSROOT}/usr/lib/${VARN_TRIPLE}")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,${VARN_SYSROOT}/usr/lib/${VARN_TRIPLE}")
endif()
set(CMAKE_LIBRARY_ARCHITECTURE ${VARN_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The tests' own launches of target programs (gtest discovery, add_test with a target) go
# through the emulator; the test scripts start the programs directly, which works where
# binfmt_misc runs them through qemu (scripts/emulated-tests sets that up privately).
find_program(VARN_QEMU NAMES qemu-aarch64-static qemu-aarch64
             PATHS /opt/varn-cross/bin NO_CMAKE_FIND_ROOT_PATH)
if(VARN_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VARN_QEMU};-L;/usr/${VARN_TRIPLE})
endif()
