// The pieces of varn-boinc's files that a second host must reproduce byte for byte: the work
// summary of one K (survivors, base-2 tests, a hash of the survivor stream), its line in the
// output file, the closing line, and the application's own state record. Plain values and
// text; nothing here touches a file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varn::boinc {

// FNV-1a, 64 bits: the hash of the work summary and the check of the state record.
inline constexpr std::uint64_t FNV_OFFSET_BASIS = 0xcbf29ce484222325ULL;  // the hash of no bytes
inline constexpr std::uint64_t FNV_PRIME = 0x100000001b3ULL;
inline constexpr std::uint64_t fnv1a_step(std::uint64_t hash, unsigned char byte) {
  return (hash ^ byte) * FNV_PRIME;
}

// The work of one K so far: every survivor the sieve handed to the extension, every base-2
// test the extension made, and the FNV-1a hash of the survivors' 8 little-endian bytes each,
// in the order the sieve produced them.
struct WorkSummary {
  std::uint64_t candidates = 0;
  std::uint64_t base2_tests = 0;
  std::uint64_t hash = FNV_OFFSET_BASIS;  // no survivor yet
};

void add_candidate(WorkSummary& work, std::int64_t n);

// "Work: K=%d candidates=%llu base2_tests=%llu hash=%016llx\n" after the records of K.
// The longest line written, a state record at the limits of its fields, has 6 * 11 + 19 +
// 4 * 20 bytes of digits and signs, 10 blanks and a line end: 176.
inline constexpr std::size_t LINE_CAPACITY = 192;
int format_work_line(char* line, std::size_t size, std::int32_t K, const WorkSummary& work);
// "Done: KMIN=%d KMAX=%d SHIFT=%d K_TOTAL=%d\n", the last line of a finished output file.
int format_done_line(char* line, std::size_t size, std::int32_t KMIN, std::int32_t KMAX,
                     std::int32_t SHIFT, std::int32_t K_TOTAL);

// The name of the application's state file in its working (slot) directory.
inline constexpr const char* APP_STATE_FILE = "VARN-boinc-state.txt";

// One line: KMIN KMAX SHIFT K ITER 7 LENGTH CANDIDATES BASE2_TESTS HASH CHECK, all decimal.
// The first six are those of varn's state record; LENGTH is the size in bytes of the output
// file when the pass began (everything before it is final), the next three are the work
// summary of K up to the start of pass ITER, and CHECK is the FNV-1a hash of the first ten as
// this program writes them, so that a record changed anywhere is recognised as damaged.
// Builds before the check wrote the first ten fields alone.
struct AppState {
  std::int32_t KMIN = 0, KMAX = 0, SHIFT = 0, K = 0, ITER = 0, ITER_COUNT = 0;
  std::int64_t length = 0;
  WorkSummary work;
};

int format_app_state(char* line, std::size_t size, const AppState& state);

enum class AppStateRead {
  record,          // eleven fields whose check matches: the record as written
  without_check,   // the ten fields of an older build: they parse, but nothing vouches for them
  damaged,         // anything else
};
// Strict: ten or eleven decimal fields separated by blanks or tabs, the first six within 32
// bits, LENGTH from 0 up, the rest unsigned 64-bit, then only white space. The fields are
// stored in state for a record or a record without check.
AppStateRead parse_app_state(const char* text, std::size_t length, AppState& state);

}  // namespace varn::boinc
