// Two work-unit outputs: first the bytes, line by line, then (when equal) the form of every
// line, the records themselves with the checker's own primality test, and the order of the
// lines against the range that the closing line names.
#include "checker/compare.hpp"

#include "checker/checker.hpp"

#include <algorithm>
#include <cstdint>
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

// "Done: KMIN=.. KMAX=.. SHIFT=.. K_TOTAL=..", four numbers from 0 to 2^31 - 1: the
// program writes no negative field for a range it searches.
struct DoneLine {
  std::int64_t KMIN = 0, KMAX = 0, SHIFT = 0, K_TOTAL = 0;
};

bool take_field(std::string_view& line, std::string_view prefix, std::int64_t& value) {
  const std::string_view before = line;
  if (!take_number(line, prefix, 10)) return false;
  value = 0;
  for (const char c : before.substr(prefix.size(), before.size() - prefix.size() - line.size()))
    value = value * 10 + (c - '0');
  return value <= INT32_MAX;
}

bool parse_done_line(std::string_view line, DoneLine& done) {
  return take_field(line, "Done: KMIN=", done.KMIN) && take_field(line, " KMAX=", done.KMAX) &&
         take_field(line, " SHIFT=", done.SHIFT) && take_field(line, " K_TOTAL=", done.K_TOTAL) &&
         line.empty();
}

bool is_done_line(std::string_view line) { return line.substr(0, 5) == "Done:"; }

// The K of a well-formed work line or record.
std::int64_t k_of_work_line(std::string_view line) {
  line.remove_prefix(std::string_view("Work: K=").size());
  std::int64_t K = 0;
  for (; !line.empty() && line.front() != ' '; line.remove_prefix(1)) K = K * 10 + (line.front() - '0');
  return K;
}

// Empty when the line may stand at this place of a finished output, else the reason.
std::string line_fault(std::string_view line, bool last) {
  if (last) {
    DoneLine done;
    if (!is_done_line(line)) return "the last line is not the closing \"Done:\" line (output cut short?)";
    return parse_done_line(line, done) ? ""
                                       : "malformed closing line (KMIN, KMAX, SHIFT and K_TOTAL are "
                                         "numbers from 0 to 2147483647)";
  }
  if (is_done_line(line)) return "a \"Done:\" line before the end";
  if (line.substr(0, 5) == "Work:")
    return is_work_line(line) ? "" : "malformed work line";
  Record record;
  const std::string reason = parse_record(line, record);
  if (!reason.empty()) return "malformed: " + reason;
  const Verdict verdict = check_record(record, false);
  return verdict.kind == Verdict::ok ? "" : "record fails: " + verdict.text;
}

// The first admissible K from k up; admissible K are never far apart (fewer than 2^8
// consecutive integers can share a factor with eight primes).
std::int64_t next_admissible(std::int64_t k) {
  while (k_divisor(k) != 0) ++k;
  return k;
}

struct Fault {
  std::size_t line = 0;  // counted from 1; 0 when there is no fault
  std::string text;
};

// The lines of a finished output, each well formed, against its closing line: one work line
// per admissible K of KMIN..KMAX in ascending order, K_TOTAL of them, and the records of each K
// just before its work line.
Fault sequence_fault(const std::vector<std::string_view>& lines) {
  DoneLine done;
  parse_done_line(lines.back(), done);
  const std::string range = "KMIN=" + std::to_string(done.KMIN) + " KMAX=" + std::to_string(done.KMAX);
  std::int64_t due = next_admissible(done.KMIN);  // the K whose work line comes next
  std::int64_t work_lines = 0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::size_t number = i + 1;
    if (lines[i].substr(0, 5) == "Work:") {
      const std::int64_t K = k_of_work_line(lines[i]);
      if (due > done.KMAX)
        return {number, "a work line of K=" + std::to_string(K) + " after the last one due in " + range};
      if (K != due)
        return {number, "the work line of K=" + std::to_string(K) + " where that of K=" + std::to_string(due) +
                            " is due (one per admissible K of " + range + ", ascending)"};
      due = next_admissible(K + 1);
      ++work_lines;
      continue;
    }
    Record record;
    parse_record(lines[i], record);
    if (due > done.KMAX)
      return {number, "a record of K=" + std::to_string(record.K) + " after the last work line due in " + range};
    if (record.K != due)
      return {number, "a record of K=" + std::to_string(record.K) + " where those of K=" + std::to_string(due) +
                          " come (the records of a K stand before its work line)"};
  }
  if (due <= done.KMAX)
    return {lines.size(), "no work line of K=" + std::to_string(due) + ", an admissible K of " + range};
  if (work_lines != done.K_TOTAL)
    return {lines.size(), "K_TOTAL=" + std::to_string(done.K_TOTAL) + ", but the output holds " +
                              std::to_string(work_lines) + (work_lines == 1 ? " work line" : " work lines")};
  return {};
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
  if (a_cut != b_cut) {
    result.message = "varn-check: " + (a_cut ? a_label : b_label) + " ends without a line end at line " +
                     std::to_string(common) + ", " + (a_cut ? b_label : a_label) + " with one\n";
    return result;
  }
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
    if (a_lines[i].substr(0, 5) == "Work:") ++work_lines;
    else if (i + 1 < a_lines.size()) ++records;
  }
  const Fault fault = sequence_fault(a_lines);
  if (fault.line != 0) {
    result.message = "varn-check: " + a_label + " and " + b_label + " are equal, but line " +
                     std::to_string(fault.line) + " (" + shown(a_lines[fault.line - 1]) + "): " +
                     fault.text + "\n";
    return result;
  }
  result.agree = true;
  result.message = "varn-check: " + a_label + " and " + b_label + " agree: " +
                   std::to_string(records) + (records == 1 ? " record, " : " records, ") +
                   std::to_string(work_lines) + (work_lines == 1 ? " work line" : " work lines") +
                   (records == 1 ? ", which holds\n" : ", all records hold\n");
  return result;
}

}  // namespace varn::check
