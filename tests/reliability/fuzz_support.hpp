// What the three fuzz targets share: the driver's fatal exits turned into a return to the target
// (so a refusal can be examined instead of ending the process), a plain "%d" reader built on
// strtoll, and plain-loop checks of what the K loop would hand the per-K search.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/parameters.hpp"

namespace varn_fuzz {

// Aborts with the message, so libFuzzer reports the input that broke a rule.
[[noreturn]] void violation(const std::string& what);
inline void require(bool condition, const std::string& what) {
  if (!condition) violation(what);
}

// The refusal seam: while a body runs under refused(), fatal, fatal_file and fatal_printf
// record their message and jump back here instead of exiting.
extern std::jmp_buf refusal_point;
extern bool refusal_armed;
extern std::string refusal_message;

// Runs body(); true when it ended in a refusal (its message is in refusal_message). The frame
// of this function stays live while body runs, as longjmp requires; body owns no destructors
// that the jump could skip (the driver's routines hold only plain values).
template <class Body>
bool refused(Body&& body) {
  refusal_message.clear();
  refusal_armed = true;
  if (setjmp(refusal_point) != 0) {
    refusal_armed = false;
    return true;
  }
  body();
  refusal_armed = false;
  return false;
}

// "%d" conversions of up to `wanted` numbers the way the C library reads them (strtoll on the
// text cut at its first null character), with the 32-bit range judged from the exact value.
struct ReferenceScan {
  int converted = 0;
  std::int32_t values[6] = {};
  int out_of_range_item = -1;  // the first number that does not fit 32 bits, or -1
};
ReferenceScan reference_scan(const char* text, std::size_t length, int wanted);

// A K that none of 29 ... 59 divides, by plain remainders.
bool plain_admissible(std::int64_t k);

// Whether a K loop from first to last (with SHIFT, and ITER for its first searched K) would
// hand search_k a value outside its contract: K outside 1..K_LIMIT, SHIFT outside
// 0..SHIFT_LIMIT or so large that the largest K's first tested terms reach 2^62, ITER below 0. Found by walking in from both ends of the range with plain
// remainders, which reaches the first and last admissible K within a few hundred steps.
bool violates_search_contract(std::int64_t first, std::int64_t last, std::int32_t SHIFT,
                              std::int32_t ITER);

// The refusal a file reader owes the scanned numbers: of the first number beyond 32 bits, or
// the parse error when fewer than `needed` were read. Returns whether the input is one of those.
bool check_reader_refusal(bool refused, const ReferenceScan& scan, int needed,
                          const char* const* names, const char* file);

// The driver's decisions after read_parameters, checked: the LINEAR transform against the n-th
// admissible K found by counting, and the range check against the contract walk, in both
// directions (every accepted range is within the contract, every refused one is not).
void check_start_up(const varn::Parameters& parameters);

// The file a target writes its input to, in a private directory made at start-up.
void enter_private_directory();
void write_file(const char* name, const std::uint8_t* data, std::size_t size);

}  // namespace varn_fuzz
