// Work summaries and the state record of varn-boinc with its check.
#include "programs/varn-boinc/work_record.hpp"

#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cstdio>

namespace varn::boinc {

void add_candidate(WorkSummary& work, std::int64_t n) {
  auto bits = static_cast<std::uint64_t>(n);
  for (int byte = 0; byte < 8; ++byte) {
    work.hash = fnv1a_step(work.hash, static_cast<unsigned char>(bits & 0xff));
    bits >>= 8;
  }
  ++work.candidates;
}

int format_work_line(char* line, std::size_t size, std::int32_t K, const WorkSummary& work) {
  return std::snprintf(line, size, "Work: K=%d candidates=%" PRIu64 " base2_tests=%" PRIu64
                       " hash=%016" PRIx64 "\n",
                       K, work.candidates, work.base2_tests, work.hash);
}

int format_done_line(char* line, std::size_t size, std::int32_t KMIN, std::int32_t KMAX,
                     std::int32_t SHIFT, std::int32_t K_TOTAL) {
  return std::snprintf(line, size, "Done: KMIN=%d KMAX=%d SHIFT=%d K_TOTAL=%d\n", KMIN, KMAX,
                       SHIFT, K_TOTAL);
}

namespace {

// The first ten fields as the record holds them, without a line end.
int format_fields(char* line, std::size_t size, const AppState& s) {
  return std::snprintf(line, size, "%d %d %d %d %d %d %" PRId64 " %" PRIu64 " %" PRIu64 " %" PRIu64,
                       s.KMIN, s.KMAX, s.SHIFT, s.K, s.ITER, s.ITER_COUNT, s.length,
                       s.work.candidates, s.work.base2_tests, s.work.hash);
}

// FNV-1a over the text of the ten fields: any change of a field changes it (a changed digit
// flips at least one bit of one byte, and every byte is mixed into all later ones).
std::uint64_t check_of(const AppState& s) {
  char fields[LINE_CAPACITY];
  const int length = format_fields(fields, sizeof fields, s);
  std::uint64_t check = FNV_OFFSET_BASIS;
  for (int i = 0; i < length; ++i) check = fnv1a_step(check, static_cast<unsigned char>(fields[i]));
  return check;
}

// Skips blanks and tabs, then reads one number whose text
// must end at white space or at the end of the text.
template <class Number>
bool next_field(const char*& at, const char* end, Number& value) {
  while (at < end && (*at == ' ' || *at == '\t')) ++at;
  if (at == end || *at == '+') return false;
  // A value too large for its type, such as 2147483648 in a 32-bit field, is an error here, as is
  // a minus sign on an unsigned field or a newline, which the loop above does not skip.
  const auto [stop, error] = std::from_chars(at, end, value);
  if (error != std::errc{} || stop == at) return false;
  // Refuses 12x and 1.5, where from_chars stops early with a valid 12 or 1.
  if (stop < end && std::isspace(static_cast<unsigned char>(*stop)) == 0) return false;
  at = stop;
  return true;
}

bool only_white_space(const char* at, const char* end) {
  for (; at < end; ++at)
    if (std::isspace(static_cast<unsigned char>(*at)) == 0) return false;
  return true;
}

}  // namespace

int format_app_state(char* line, std::size_t size, const AppState& s) {
  char fields[LINE_CAPACITY];
  format_fields(fields, sizeof fields, s);
  return std::snprintf(line, size, "%s %" PRIu64 "\n", fields, check_of(s));
}

AppStateRead parse_app_state(const char* text, std::size_t length, AppState& state) {
  const char* at = text;
  const char* const end = text + length;
  AppState s;
  const bool fields = next_field(at, end, s.KMIN) && next_field(at, end, s.KMAX) &&
                      next_field(at, end, s.SHIFT) && next_field(at, end, s.K) &&
                      next_field(at, end, s.ITER) && next_field(at, end, s.ITER_COUNT) &&
                      next_field(at, end, s.length) && next_field(at, end, s.work.candidates) &&
                      next_field(at, end, s.work.base2_tests) && next_field(at, end, s.work.hash);
  if (!fields || s.length < 0) return AppStateRead::damaged;
  if (only_white_space(at, end)) {
    state = s;
    return AppStateRead::without_check;
  }
  std::uint64_t check = 0;
  if (!next_field(at, end, check) || !only_white_space(at, end) || check != check_of(s))
    return AppStateRead::damaged;
  state = s;
  return AppStateRead::record;
}

}  // namespace varn::boinc
