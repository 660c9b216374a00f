// The "%d" conversion of the parameter and state readers, done by hand on in-memory text:
// white space, an optional sign, digits, stop at the first other character, exactly as the
// scan format reads them, except that a number which does not fit 32 bits is flagged, not wrapped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace varn {

// The most numbers one reader asks for: the six fields of the state record.
inline constexpr int MAX_SCANNED_NUMBERS = 6;

enum class ScanStatus {
  converted,     // all wanted numbers were read, or the scan stopped at an item that is not one
  out_of_range,  // a number was read whose value does not fit a signed 32-bit integer
};

// The result of reading up to `wanted` numbers separated by white space ("%d %d ... %d\n").
struct ScannedNumbers {
  ScanStatus status = ScanStatus::converted;
  int converted = 0;  // numbers read before the first item that is not a number
  std::int32_t values[MAX_SCANNED_NUMBERS] = {};
  int bad_item = -1;              // with out_of_range: the index of the number that does not fit
  std::string_view bad_text;      // with out_of_range: its sign and digits as written
  // The scan ran into the end of the text before it was decided (inside the white space before
  // a number, or in its digits): a longer text might have given another result.
  bool hit_end = false;
};

// Reads up to `wanted` (1..MAX_SCANNED_NUMBERS) numbers from text[0, length); the text need
// not end with a null character, and a null character is an ordinary non-digit.
ScannedNumbers scan_numbers(const char* text, std::size_t length, int wanted);

enum class ParseStatus {
  ok,
  usage,            // the argument count is not 0, 3 or 4
  too_few_numbers,  // fewer numbers than the format needs (an empty file included)
  out_of_range,     // a number does not fit a signed 32-bit integer
};

// The verdict of a parser on its text, shared by the argument, parameter and state parsers.
struct ParseOutcome {
  ParseStatus status = ParseStatus::ok;
  const char* bad_name = nullptr;  // with out_of_range: the field whose number does not fit
  std::string_view bad_text;       // with out_of_range: that number as written
  bool hit_end = false;            // the scan needed text beyond the end (see ScannedNumbers)
};

// The verdict on a scan that needs `needed` numbers; names[i] names the i-th number.
ParseOutcome outcome_of(const ScannedNumbers& scan, int needed, const char* const* names);

// Ends the process unless a file's text parsed: "Cannot parse %s !!!\n" for a read error,
// too few numbers, or a scan that ran into the end of a truncated read; the out-of-range
// refusal for a number that does not fit.
void exit_unless_parsed(const ParseOutcome& parse, bool read_error, bool truncated, const char* file_name);

// The message for a number that does not fit 32 bits, e.g. "KMAX=99999999999 on the command
// line does not fit a 32-bit signed integer (-2147483648 to 2147483647).\n"; long digit strings
// are shortened. `where` says where the number was read.
[[noreturn]] void refuse_out_of_range(const char* name, std::string_view text, const char* where);

}  // namespace varn
