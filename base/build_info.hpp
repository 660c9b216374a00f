// What a build was made from: the program version and the commit of the source tree.
// The definitions are generated at build time (cmake/build_info.cmake, library
// varn_build_info), so that every result can be traced to the build that found it.
#pragma once

namespace varn {

// The version number of the project, "1.0.0".
const char* program_version();
// The abbreviated commit of the source tree, with "-dirty" when tracked files had changes,
// or "unknown" for a tree built outside a git checkout.
const char* build_commit();

}  // namespace varn
