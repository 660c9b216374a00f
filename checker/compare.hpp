// The comparison of two output files of one varn-boinc work unit, as a grid server's
// validator needs it: they agree when they are the same lines, each a record that holds, a
// work line "Work: K=.. candidates=.. base2_tests=.. hash=.." or, last and once, the closing
// line "Done: KMIN=.. KMAX=.. SHIFT=.. K_TOTAL=..", every line ended by a line feed; and
// when the lines are in the order of a finished unit: one work line per admissible K of
// KMIN..KMAX, ascending, K_TOTAL of them, the records of each K just before its work line.
#pragma once

#include <string>
#include <string_view>

namespace varn::check {

struct Comparison {
  bool agree = false;
  std::string message;  // one or more lines, each ending in a line feed
};

// Compares the contents of two files named a_name and b_name (for the message). The first
// difference decides; only two equal files are checked line by line, records included.
Comparison compare_outputs(std::string_view a_name, std::string_view a,
                           std::string_view b_name, std::string_view b);

}  // namespace varn::check
