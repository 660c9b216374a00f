// The state reader. A record of the run's KMIN, KMAX and SHIFT is refused when no run could have
// written it (a K outside KMIN..KMAX + 1) or when its ITER outside the passes 0..6 would reach
// the first K searched. The range itself has passed the start-up checks, so every K it resumes at can be
// searched.
#include "driver/state.hpp"

#include "base/constants.hpp"
#include "base/fatal.hpp"
#include "driver/search_range.hpp"
#include "driver/text_file.hpp"

#include <algorithm>

namespace varn {

namespace {

constexpr const char* FIELD_NAMES[6] = {"KMIN", "KMAX", "SHIFT", "K", "ITER", "ITER_COUNT"};

// Every record this program writes names a K of KMIN..KMAX + 1 (KMIN itself for an empty
// range, whose final checkpoint keeps the start K), so a K outside is an edited or damaged file;
// resuming there would search K of another range and report them as this one's.
std::int64_t last_recorded_k(std::int32_t KMIN, std::int32_t KMAX) {
  return std::max<std::int64_t>(std::int64_t{KMAX} + 1, KMIN);
}

bool k_outside_range(const Resumption& resumption, std::int32_t KMIN, std::int32_t KMAX) {
  return resumption.K < KMIN || resumption.K > last_recorded_k(KMIN, KMAX);
}

// A pass beyond the last would skip the K and count it as done with none of its results.
bool iter_outside_passes(const Resumption& resumption, std::int32_t KMAX) {
  return (resumption.ITER < 0 || resumption.ITER >= ITER_COUNT) && has_admissible_k(resumption.K, KMAX);
}

void refuse_resumption(const Resumption& resumption, std::int32_t KMIN, std::int32_t KMAX) {
  if (k_outside_range(resumption, KMIN, KMAX))
    fatal_printf("%s resumes at K=%d, outside the K=%d to K=%lld that a run of KMIN=%d KMAX=%d records; "
                 "no run writes such a record. The file is left as it is: delete it to search the "
                 "range afresh.\n",
                 STATE_FILE, resumption.K, KMIN, static_cast<long long>(last_recorded_k(KMIN, KMAX)),
                 KMIN, KMAX);
  if (iter_outside_passes(resumption, KMAX))
    fatal_printf("%s resumes at ITER=%d; the search accepts a starting pass ITER from 0 to %d.\n",
                 STATE_FILE, resumption.ITER, ITER_COUNT - 1);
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

bool resumption_refused(const Resumption& resumption, std::int32_t KMIN, std::int32_t KMAX) {
  return resumption.resume &&
         (k_outside_range(resumption, KMIN, KMAX) || iter_outside_passes(resumption, KMAX));
}

Resumption read_state(std::int32_t KMIN, std::int32_t KMAX, std::int32_t SHIFT) {
  const TextFile file = read_text_file(STATE_FILE);
  if (file.status == TextFileStatus::cannot_open) return Resumption{};
  // A FIFO, a directory or a device under the name holds no record; it is not replaced either.
  if (file.status == TextFileStatus::not_regular) fatal_file("Cannot parse %s !!!\n", STATE_FILE);
  const StateParse parse = parse_state_text(file.text, file.length);
  exit_unless_parsed(parse, file.status == TextFileStatus::read_error, file.truncated, STATE_FILE);
  const Resumption resumption = resumption_from(parse.record, KMIN, KMAX, SHIFT);
  if (resumption.resume) refuse_resumption(resumption, KMIN, KMAX);
  return resumption;
}

}  // namespace varn
