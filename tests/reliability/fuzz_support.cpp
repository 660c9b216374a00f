// The refusal seam, the strtoll reference reader and the plain contract walk of the fuzz
// targets. These definitions of fatal, fatal_file and fatal_printf replace base/fatal.cpp,
// which the fuzz targets do not link.
#include "tests/reliability/fuzz_support.hpp"

#include "base/fatal.hpp"
#include "driver/search_range.hpp"
#include "base/constants.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace varn_fuzz {

std::jmp_buf refusal_point;
bool refusal_armed = false;
std::string refusal_message;

void violation(const std::string& what) {
  std::fprintf(stderr, "contract violation: %s\n", what.c_str());
  std::abort();
}

namespace {

[[noreturn]] void refuse(const char* message) {
  // A fatal exit where no refusal was expected is itself a finding.
  require(refusal_armed, std::string("fatal exit outside the driver's readers: ") + message);
  refusal_message = message;
  refusal_armed = false;
  std::longjmp(refusal_point, 1);
}

constexpr std::int64_t CRT_PRIMES[8] = {29, 31, 37, 41, 43, 47, 53, 59};

}  // namespace

ReferenceScan reference_scan(const char* text, std::size_t length, int wanted) {
  ReferenceScan scan;
  const std::string copy(text, strnlen(text, length));  // the C library stops at a null
  const char* position = copy.c_str();
  for (int item = 0; item < wanted; ++item) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(position, &end, 10);
    if (end == position) break;  // no number here: the scan stops
    if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
      scan.out_of_range_item = item;
      break;
    }
    scan.values[item] = static_cast<std::int32_t>(value);
    scan.converted = item + 1;
    position = end;
  }
  return scan;
}

bool plain_admissible(std::int64_t k) {
  for (const std::int64_t p : CRT_PRIMES)
    if (k % p == 0) return false;
  return true;
}

bool violates_search_contract(std::int64_t first, std::int64_t last, std::int32_t SHIFT,
                              std::int32_t ITER) {
  // Runs of consecutive inadmissible integers are far shorter than this.
  constexpr std::int64_t WALK_LIMIT = 100000;
  std::int64_t low = first;
  while (low <= last && !plain_admissible(low)) {
    ++low;
    require(low - first < WALK_LIMIT, "no admissible K found walking up");
  }
  if (low > last) return false;  // nothing would be searched
  std::int64_t high = last;
  while (!plain_admissible(high)) {
    --high;
    require(last - high < WALK_LIMIT, "no admissible K found walking down");
  }
  if (low < 1 || high > varn::K_LIMIT || SHIFT < 0 || SHIFT > varn::SHIFT_LIMIT || ITER < 0 ||
      ITER >= varn::ITER_COUNT)
    return true;
  // The first term tested of the largest candidate, n + 5*STEP with n = (SHIFT + 64)*CRT_MOD - 1.
  const __int128 first_tested = static_cast<__int128>(SHIFT + 64) * varn::CRT_MOD - 1 +
                                static_cast<__int128>(5) * high * varn::PRIM23;
  return first_tested >= static_cast<__int128>(1) << 62;
}

namespace {

// The n-th admissible K (n >= 1), by bisection on the count.
std::int64_t nth_admissible(std::int64_t n) {
  std::int64_t low = 1, high = std::int64_t{1} << 32;
  while (low < high) {
    const std::int64_t middle = low + (high - low) / 2;
    if (varn::count_admissible_up_to(middle) >= n) high = middle;
    else low = middle + 1;
  }
  return low;
}

// The driver's walk takes about a second at the largest index; above this one the fuzzer checks
// the range decision on the counted K values and leaves the walk to the driver's own tests.
constexpr std::int32_t WALKED_INDEX_LIMIT = 1 << 20;

}  // namespace

void check_start_up(const varn::Parameters& p) {
  std::int64_t KMIN = p.KMIN, KMAX = p.KMAX;
  const bool applies = p.LINEAR != 0 && 1 <= p.KMIN && p.KMIN <= p.KMAX;
  const std::int64_t index_limit = varn::count_admissible_up_to(varn::K_LIMIT);
  if (applies && p.KMAX > index_limit) {
    const varn::LinearTransform t = varn::linear_transform(p.KMIN, p.KMAX, p.LINEAR);
    require(t.applied && t.refused, "a LINEAR index beyond the limit was not refused");
    return;
  }
  if (applies) {
    KMIN = nth_admissible(p.KMIN);
    KMAX = nth_admissible(p.KMAX);
  }
  if (!applies || p.KMAX <= WALKED_INDEX_LIMIT) {
    const varn::LinearTransform t = varn::linear_transform(p.KMIN, p.KMAX, p.LINEAR);
    require(t.applied == applies && !t.refused, "LINEAR transform applied when it should not, or refused");
    require(t.KMIN == KMIN && t.KMAX == KMAX,
            "LINEAR transform gave KMIN=" + std::to_string(t.KMIN) + " KMAX=" + std::to_string(t.KMAX) +
                ", counting gives " + std::to_string(KMIN) + " " + std::to_string(KMAX));
  }
  require(KMIN >= INT32_MIN && KMAX <= INT32_MAX, "transformed K values leave 32 bits");
  const varn::RangeCheck check = varn::check_search_range(static_cast<std::int32_t>(KMIN),
                                                           static_cast<std::int32_t>(KMAX), p.SHIFT);
  const bool violates = violates_search_contract(KMIN, KMAX, p.SHIFT, 0);
  require((check.status == varn::RangeStatus::ok) == !violates,
          "range check " + std::to_string(static_cast<int>(check.status)) + " for K " + std::to_string(KMIN) +
              ".." + std::to_string(KMAX) + " SHIFT " + std::to_string(p.SHIFT));
}

namespace {

// In memory where there is such a file system: the targets write a file per input.
char memory_directory[] = "/dev/shm/varn-fuzz-XXXXXX";
char disk_directory[] = "/tmp/varn-fuzz-XXXXXX";
const char* directory = nullptr;

void remove_private_directory() {
  unlink("VARN-ini.txt");
  unlink("VARN-state.txt");
  rmdir(directory);
}

}  // namespace

bool check_reader_refusal(bool refused, const ReferenceScan& scan, int needed,
                          const char* const* names, const char* file) {
  const std::string where = std::string(" in ") + file + " does not fit a 32-bit signed integer";
  if (scan.out_of_range_item >= 0) {
    const std::string name = names[scan.out_of_range_item];
    require(refused && refusal_message.rfind(name + "=", 0) == 0 && refusal_message.find(where) != std::string::npos,
            name + " out of range, message: " + refusal_message);
    return true;
  }
  if (scan.converted < needed) {
    require(refused && refusal_message == std::string("Cannot parse ") + file + " !!!\n",
            std::to_string(scan.converted) + " numbers, message: " + refusal_message);
    return true;
  }
  return false;
}

void enter_private_directory() {
  static bool entered = false;
  if (entered) return;
  directory = mkdtemp(memory_directory);
  if (directory == nullptr) directory = mkdtemp(disk_directory);
  require(directory != nullptr && chdir(directory) == 0, "cannot make a private directory");
  std::atexit(remove_private_directory);
  entered = true;
}

void write_file(const char* name, const std::uint8_t* data, std::size_t size) {
  const int file = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  require(file >= 0, std::string("cannot create ") + name);
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = write(file, data + written, size - written);
    require(n > 0, std::string("cannot write ") + name);
    written += static_cast<std::size_t>(n);
  }
  close(file);
}

}  // namespace varn_fuzz

namespace varn {

void fatal(const char* text) { varn_fuzz::refuse(text); }

void fatal_file(const char* format, const char* file_name) {
  char message[512];
  std::snprintf(message, sizeof message, format, file_name);
  varn_fuzz::refuse(message);
}

void fatal_printf(const char* format, ...) {
  char message[1024];
  std::va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  varn_fuzz::refuse(message);
}

}  // namespace varn
