// Fuzz target of the state-file reader: the input is the whole of "VARN-state.txt", read by the
// driver's read_state for a run with the record's own KMIN, KMAX and SHIFT (when those make a
// run the driver accepts), so that most inputs reach the resume decision. The outcome must
// match strtoll and the contract walk: parse error, refusal of a number beyond 32 bits, refusal
// of a K that no run of the range records, refusal exactly when resuming would hand the search
// a K, SHIFT or ITER outside its contract, and otherwise the resume position of the record.
#include "driver/search_range.hpp"
#include "driver/state.hpp"
#include "tests/reliability/fuzz_support.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

using varn_fuzz::refusal_message;
using varn_fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn_fuzz::enter_private_directory();
  varn_fuzz::write_file("VARN-state.txt", data, size);
  const varn_fuzz::ReferenceScan scan =
      varn_fuzz::reference_scan(reinterpret_cast<const char*>(data), size, 6);
  const std::int32_t* const v = scan.values;

  std::int32_t KMIN = 1, KMAX = 10, SHIFT = 0;
  if (scan.converted == 6 && varn::check_search_range(v[0], v[1], v[2]).status == varn::RangeStatus::ok) {
    KMIN = v[0];
    KMAX = v[1];
    SHIFT = v[2];
  }
  varn::Resumption resumption;
  const bool refused = varn_fuzz::refused([&] { resumption = varn::read_state(KMIN, KMAX, SHIFT); });

  static const char* const NAMES[6] = {"KMIN", "KMAX", "SHIFT", "K", "ITER", "ITER_COUNT"};
  if (varn_fuzz::check_reader_refusal(refused, scan, 6, NAMES, "VARN-state.txt")) return 0;
  if (v[0] != KMIN || v[1] != KMAX || v[2] != SHIFT) {
    require(!refused && !resumption.resume, "a record of another run resumed or was refused: " + refusal_message);
    return 0;
  }
  const std::int32_t K = v[3];
  const std::int32_t ITER = v[5] == 7 ? v[4] : 0;
  // A run of KMIN..KMAX records a K of KMIN..KMAX + 1, or KMIN when the range is empty.
  if (K < KMIN || K > std::max<std::int64_t>(std::int64_t{KMAX} + 1, KMIN)) {
    require(refused && refusal_message.rfind("VARN-state.txt resumes at K=", 0) == 0,
            "a record no run writes was resumed (K=" + std::to_string(K) + "), message: " + refusal_message);
    return 0;
  }
  if (varn_fuzz::violates_search_contract(K, KMAX, SHIFT, ITER)) {
    require(refused && refusal_message.rfind("VARN-state.txt resumes at ", 0) == 0,
            "a resumption outside the search's contract was accepted (K=" + std::to_string(K) +
                " ITER=" + std::to_string(ITER) + "), message: " + refusal_message);
    return 0;
  }
  require(!refused && resumption.resume && resumption.K == K && resumption.ITER == ITER,
          "the record's resume position was not taken: " + refusal_message);
  // The final checkpoint records the larger of the start K and KMAX + 1, which must fit 32 bits.
  require(K > KMAX || std::int64_t{KMAX} + 1 <= INT32_MAX, "the final K would leave 32 bits");
  return 0;
}
