// Two work-unit outputs: first the bytes, line by line, then (when equal) the form of every
// line and the records themselves, with the checker's own primality test.
#include "checker/compare.hpp"

#include "checker/checker.hpp"

#include <vector>

namespace varn::check {

namespace {

// Lines without their line feed; `cut` tells that the last one had none.
std::vector<std::string_view> split_lines(std::string_view text, bool& cut) {
  // The views point into the caller's buffer, which must outlive them. "a\nb" gives a and b with
  // cut true, "a\nb\n" the same two lines with cut false, and empty text no lines at all.
  std::vector<std::string_view> lines;
  cut = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);
      cut = true;
      break;
    }
    lines.push_back(text.substr(0, end));
    // Dropping the line feed as well leaves nothing after a final one, so the loop ends without
    // adding an empty last line.
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string shown(std::string_view line) {
  constexpr std::size_t LONGEST = 200;
  std::string text(line.substr(0, LONGEST));
  // Control bytes would break up the message or act on a terminal. The cast matters where char is
  // signed: bytes above 0x7f would be negative there and count as below 0x20.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return line.size() > LONGEST ? text + "..." : text;
}

// Reads `prefix` then a decimal number of 1..max_digits digits (no leading zero unless it is
// 0; with `sign`, a minus first is allowed) from the front of line.
bool take_number(std::string_view& line, std::string_view prefix, std::size_t max_digits,
                 bool sign = false) {
  // substr stops at the end of a short line, so too little text just compares unequal.
  if (line.substr(0, prefix.size()) != prefix) return false;
  line.remove_prefix(prefix.size());
  // The minus is not counted as a digit, so "-" alone is refused below. A false return may leave
  // line partly consumed; the callers give up on it then.
  if (sign && !line.empty() && line.front() == '-') line.remove_prefix(1);
  std::size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  // "0" passes and "007" does not. The limit is on the number of digits, not on the value.
  if (digits == 0 || digits > max_digits || (digits > 1 && line.front() == '0')) return false;
  line.remove_prefix(digits);
  return true;
}

// "Work: K=.. candidates=.. base2_tests=.. hash=<16 hex digits>"
bool is_work_line(std::string_view line) {
  // Each call strips what it matched, so the && and || order fixes the order of the fields and the
  // last test sees only what remains.
  if (!take_number(line, "Work: K=", 10) || !take_number(line, " candidates=", 20) ||
      !take_number(line, " base2_tests=", 20) || line.substr(0, 6) != " hash=")
    return false;
  line.remove_prefix(6);
  // An exact length also refuses anything after the hash, a carriage return included.
  if (line.size() != 16) return false;
  for (char c : line)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// "Done: KMIN=.. KMAX=.. SHIFT=.. K_TOTAL=.."
bool is_done_line(std::string_view line) {
  return take_number(line, "Done: KMIN=", 10, true) && take_number(line, " KMAX=", 10, true) &&
         take_number(line, " SHIFT=", 10, true) && take_number(line, " K_TOTAL=", 10) &&
         line.empty();
}

// Empty when the line may stand at this place of a finished output, else the reason.
std::string line_fault(std::string_view line, bool last) {
  const bool done = is_done_line(line);
  if (last) return done ? "" : "the last line is not the closing \"Done:\" line (output cut short?)";
  if (done) return "a \"Done:\" line before the end";
  // A line that starts like a work line is never tried as a record, so the reason given fits what
  // it was meant to be.
  if (line.substr(0, 5) == "Work:")
    return is_work_line(line) ? "" : "malformed work line";
  // Has no values until parse_record succeeds, so it is read only after the empty reason.
  Record record;
  const std::string reason = parse_record(line, record);
  if (!reason.empty()) return "malformed: " + reason;
  // With false the neighbouring terms are not tested: a record that could be extended still holds
  // here.
  const Verdict verdict = check_record(record, false);
  return verdict.kind == Verdict::ok ? "" : "record fails: " + verdict.text;
}

}  // namespace

Comparison compare_outputs(std::string_view a_name, std::string_view a,
                           std::string_view b_name, std::string_view b) {
  Comparison result;
  bool a_cut = false, b_cut = false;
  const std::vector<std::string_view> a_lines = split_lines(a, a_cut);
  const std::vector<std::string_view> b_lines = split_lines(b, b_cut);
  const std::string a_label(a_name), b_label(b_name);
  const std::size_t common = std::min(a_lines.size(), b_lines.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (a_lines[i] == b_lines[i]) continue;
    const std::string number = std::to_string(i + 1);
    result.message = "varn-check: " + a_label + " and " + b_label + " differ at line " + number +
                     ":\n  " + a_label + ":" + number + ": " + shown(a_lines[i]) + "\n  " +
                     b_label + ":" + number + ": " + shown(b_lines[i]) + "\n";
    return result;
  }
  if (a_lines.size() != b_lines.size()) {
    const bool a_shorter = a_lines.size() < b_lines.size();
    const std::string& shorter = a_shorter ? a_label : b_label;
    const std::string& longer = a_shorter ? b_label : a_label;
    const std::string_view next = (a_shorter ? b_lines : a_lines)[common];
    result.message = "varn-check: " + shorter + " ends after line " + std::to_string(common) +
                     "; " + longer + ":" + std::to_string(common + 1) + ": " + shown(next) + "\n";
    return result;
  }
  // Lines and their number are equal by now, so only the final line feed can still differ.
  if (a_cut != b_cut) {
    result.message = "varn-check: " + (a_cut ? a_label : b_label) + " ends without a line end at line " +
                     std::to_string(common) + ", " + (a_cut ? b_label : a_label) + " with one\n";
    return result;
  }
  // The two contents are identical from here on, and the checks below need only a. Two empty
  // outputs do not count as agreement.
  if (a_cut || a_lines.empty()) {
    result.message = "varn-check: " + a_label + " and " + b_label + " are equal but " +
                     (a_lines.empty() ? "empty" : "their last line has no line end") + "\n";
    return result;
  }
  long records = 0, work_lines = 0;
  for (std::size_t i = 0; i < a_lines.size(); ++i) {
    const std::string fault = line_fault(a_lines[i], i + 1 == a_lines.size());
    if (!fault.empty()) {
      result.message = "varn-check: " + a_label + " and " + b_label + " are equal, but line " +
                       std::to_string(i + 1) + " (" + shown(a_lines[i]) + "): " + fault + "\n";
      return result;
    }
    // The last line passed as the closing line, so it is neither kind. Two records, one work line
    // and the closing line count as 2 and 1.
    if (a_lines[i].substr(0, 5) == "Work:") ++work_lines;
    else if (i + 1 < a_lines.size()) ++records;
  }
  // Set only here; every earlier return leaves agree false with its reason in message.
  result.agree = true;
  result.message = "varn-check: " + a_label + " and " + b_label + " agree: " +
                   std::to_string(records) + " records, " + std::to_string(work_lines) +
                   " work lines, all records hold\n";
  return result;
}

}  // namespace varn::check
