// The state reader. A record is refused only for what the K loop would really do with it: a
// resumption below KMIN can bring negative K into the loop, and a negative ITER reaches the
// first K searched; a finished record (K above KMAX) searches nothing and is always accepted.
#include "driver/state.hpp"

#include "base/constants.hpp"
#include "base/fatal.hpp"
#include "driver/search_range.hpp"
#include "driver/text_file.hpp"

namespace varn {

namespace {

constexpr const char* FIELD_NAMES[6] = {"KMIN", "KMAX", "SHIFT", "K", "ITER", "ITER_COUNT"};

void refuse_resumption(const Resumption& resumption, std::int32_t KMAX, std::int32_t SHIFT) {
  exit_unless_searchable(check_search_range(resumption.K, KMAX, SHIFT),
                         {.KMAX = KMAX, .SHIFT = SHIFT, .state_file = STATE_FILE,
                          .resumed_K = resumption.K});
  if (resumption.ITER < 0 && has_admissible_k(resumption.K, KMAX))
    fatal_printf("%s resumes at ITER=%d; the search accepts a starting pass ITER from 0 up.\n",
                 STATE_FILE, resumption.ITER);
}

}  // namespace

StateParse parse_state_text(const char* text, std::size_t length) {
  StateParse parse;
  const ScannedNumbers scan = scan_numbers(text, length, 6);
  static_cast<ParseOutcome&>(parse) = outcome_of(scan, 6, FIELD_NAMES);
  if (parse.status != ParseStatus::ok) return parse;
  parse.record = {scan.values[0], scan.values[1], scan.values[2],
                  scan.values[3], scan.values[4], scan.values[5]};
  return parse;
}

Resumption resumption_from(const StateRecord& record, std::int32_t KMIN, std::int32_t KMAX,
                           std::int32_t SHIFT) {
  Resumption resumption;
  if (record.KMIN != KMIN || record.KMAX != KMAX || record.SHIFT != SHIFT) return resumption;
  resumption.resume = true;
  resumption.K = record.K;
  resumption.ITER = record.ITER_COUNT == ITER_COUNT ? record.ITER : 0;
  return resumption;
}

Resumption read_state(std::int32_t KMIN, std::int32_t KMAX, std::int32_t SHIFT) {
  const TextFile file = read_text_file(STATE_FILE);
  if (file.status == TextFileStatus::cannot_open) return Resumption{};
  const StateParse parse = parse_state_text(file.text, file.length);
  exit_unless_parsed(parse, file.status == TextFileStatus::read_error, file.truncated, STATE_FILE);
  const Resumption resumption = resumption_from(parse.record, KMIN, KMAX, SHIFT);
  if (resumption.resume) refuse_resumption(resumption, KMAX, SHIFT);
  return resumption;
}

}  // namespace varn
