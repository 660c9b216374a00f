// The state file "VARN-state.txt": the record KMIN KMAX SHIFT K ITER 7 and the resume decision.
// The parse and decision functions work on values and never exit; read_state adds the file
// access, the fatal messages and the refusal of a record the per-K search could not take.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/constants.hpp"
#include "driver/scan.hpp"

namespace varn {

struct StateRecord {
  std::int32_t KMIN = 0;
  std::int32_t KMAX = 0;
  std::int32_t SHIFT = 0;
  std::int32_t K = 0;
  std::int32_t ITER = 0;
  std::int32_t ITER_COUNT = 0;  // 7 in every record this program writes
};

// The record with the parser's verdict (ok, too_few_numbers or out_of_range).
struct StateParse : ParseOutcome {
  StateRecord record;
};

// The content of the state file, read with "%d %d %d %d %d %d\n".
StateParse parse_state_text(const char* text, std::size_t length);

struct Resumption {
  bool resume = false;
  std::int32_t K = 0;
  std::int32_t ITER = 0;
};

// A record of the same KMIN, KMAX and SHIFT resumes at its K, at its pass only when its last
// field is 7; any other record starts a new search.
Resumption resumption_from(const StateRecord& record, std::int32_t KMIN, std::int32_t KMAX,
                           std::int32_t SHIFT);

// True when read_state ends the process on this resumption: a K outside KMIN..KMAX + 1, or an
// ITER outside the passes 0..6 with an admissible K still to search.
bool resumption_refused(const Resumption& resumption, std::int32_t KMIN, std::int32_t KMAX);

// Reads the state file: no resumption when it cannot be opened; ends the process when it does
// not parse or when resuming would hand the per-K search a K or ITER outside its contract.
Resumption read_state(std::int32_t KMIN, std::int32_t KMAX, std::int32_t SHIFT);

}  // namespace varn
