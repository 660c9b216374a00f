// What this build of the checker was made from: the project version and the commit of the
// source tree. The definitions are generated at build time (library varn_build_info); that
// library is the only thing the checker shares with the program.
#pragma once

namespace varn {

const char* program_version();  // "1.0.0"
const char* build_commit();     // the abbreviated commit, "-dirty" for changes, or "unknown"

}  // namespace varn
