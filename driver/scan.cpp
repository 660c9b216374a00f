// The hand-made "%d" conversion: a number is accumulated in 64 bits with its magnitude capped,
// so any digit string, however long, is read to its end and then judged against 32 bits.
#include "driver/scan.hpp"

#include "base/fatal.hpp"

#include <cstdio>

namespace varn {

namespace {

// The white space of the "C" locale, the set that the scan format skips.
constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One magnitude step past 2^31 is enough to know the number does not fit; capping there keeps
// the accumulation far from 64-bit overflow whatever the number of digits.
constexpr std::int64_t MAGNITUDE_CAP = (std::int64_t{1} << 31) + 1;
static_assert(MAGNITUDE_CAP * 10 + 9 < INT64_MAX);

}  // namespace

ScannedNumbers scan_numbers(const char* text, std::size_t length, int wanted) {
  ScannedNumbers result;
  const char* position = text;
  const char* const end = text + length;
  for (int item = 0; item < wanted && item < MAX_SCANNED_NUMBERS; ++item) {
    while (position != end && is_space(*position)) ++position;
    if (position == end) {
      result.hit_end = true;
      return result;
    }
    const char* const number_begin = position;
    bool negative = false;
    if (*position == '+' || *position == '-') {
      negative = *position == '-';
      ++position;
      if (position == end) {
        result.hit_end = true;
        return result;
      }
    }
    if (!is_digit(*position)) return result;  // not a number: the scan stops here
    std::int64_t magnitude = 0;
    while (position != end && is_digit(*position)) {
      magnitude = magnitude * 10 + (*position - '0');
      if (magnitude > MAGNITUDE_CAP) magnitude = MAGNITUDE_CAP;
      ++position;
    }
    // Digits that run to the end of the text might go on in a longer one.
    if (position == end) result.hit_end = true;
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < INT32_MIN || value > INT32_MAX) {
      result.status = ScanStatus::out_of_range;
      result.bad_item = item;
      result.bad_text = std::string_view(number_begin, static_cast<std::size_t>(position - number_begin));
      return result;
    }
    result.values[item] = static_cast<std::int32_t>(value);
    result.converted = item + 1;
  }
  return result;
}

ParseOutcome outcome_of(const ScannedNumbers& scan, int needed, const char* const* names) {
  ParseOutcome outcome;
  outcome.hit_end = scan.hit_end;
  if (scan.status == ScanStatus::out_of_range) {
    outcome.status = ParseStatus::out_of_range;
    outcome.bad_name = names[scan.bad_item];
    outcome.bad_text = scan.bad_text;
  } else if (scan.converted < needed) {
    outcome.status = ParseStatus::too_few_numbers;
  }
  return outcome;
}

void exit_unless_parsed(const ParseOutcome& parse, bool read_error, bool truncated, const char* file_name) {
  // A scan that reached the end of a cut-off buffer might have read on in the whole file.
  if (read_error || parse.status == ParseStatus::too_few_numbers || (parse.hit_end && truncated))
    fatal_file("Cannot parse %s !!!\n", file_name);
  if (parse.status == ParseStatus::out_of_range) {
    char where[64];
    std::snprintf(where, sizeof where, "in %s", file_name);
    refuse_out_of_range(parse.bad_name, parse.bad_text, where);
  }
}

void refuse_out_of_range(const char* name, std::string_view text, const char* where) {
  // Digit strings longer than this are shown by their first digits and "...".
  constexpr std::size_t SHOWN = 24;
  const bool shortened = text.size() > SHOWN;
  const int shown = static_cast<int>(shortened ? SHOWN : text.size());
  fatal_printf("%s=%.*s%s %s does not fit a 32-bit signed integer (%d to %d).\n", name, shown,
               text.data(), shortened ? "..." : "", where, INT32_MIN, INT32_MAX);
}

}  // namespace varn
