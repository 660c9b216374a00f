// The independent re-verification of results files: a deterministic primality test with
// unsigned __int128 products and the record checks built on it. Nothing here shares code or
// arithmetic with the search, so a fault there cannot hide the same fault here.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace varn::check {

// Miller-Rabin with the first twelve primes as bases is proven correct for every
// n < 318665857834031151167461 (> 2^64), so is_prime is exact on the whole 64-bit range.
inline constexpr std::array<std::uint64_t, 12> PROOF_BASES{2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
// The bases the search confirms with; a composite that passes them all is worth naming.
inline constexpr std::array<std::uint64_t, 9> SEARCH_BASES{2, 3, 5, 7, 11, 13, 17, 19, 23};
inline constexpr std::int64_t STEP_FACTOR = 223092870;  // 2*3*5*7*11*13*17*19*23
inline constexpr std::int32_t SHORTEST = 10;           // records are at least this long
// The search examines only the K that none of these divides.
inline constexpr std::array<std::int64_t, 8> K_PRIMES{29, 31, 37, 41, 43, 47, 53, 59};

// The smallest of K_PRIMES that divides K, or 0 when K is admissible (0 and negative K too
// have their divisors: only their sign makes them no K of a search).
std::int64_t k_divisor(std::int64_t K);

// n odd and at least 3; base taken modulo n (a multiple of n proves nothing and passes).
bool strong_probable_prime(std::uint64_t n, std::uint64_t base);
bool is_prime(std::uint64_t n);
// True when n is a strong probable prime to every base of SEARCH_BASES (and odd, >= 3).
bool passes_search_bases(std::uint64_t n);

struct Record {
  std::int32_t length;
  std::int32_t K;
  std::int64_t first;
};

// Parses one line (without its line end; a trailing carriage return is accepted) in the
// results format "length K first": three decimal integers, one blank between them, no
// leading zeros or plus signs. Returns an empty string on success, otherwise the reason.
std::string parse_record(std::string_view line, Record& record);

struct Verdict {
  enum Kind { ok, too_short, bad_k, not_prime, beyond_64_bits, not_maximal };
  Kind kind = ok;
  long term = 0;      // the index of the term at fault (-1: the one below the first term)
  std::string text;   // what failed, for the verdict line; empty when ok
};

// Checks the length, K and then every term in ascending order, stopping at the first fault.
// With `maximal`, the terms just below and just above must also be composite.
Verdict check_record(const Record& record, bool maximal);

struct Summary {
  long records = 0;    // well-formed lines
  long ok = 0;         // of those, the ones that hold
  long failed = 0;     // well-formed but wrong
  long malformed = 0;  // lines that are not records
  bool all_ok() const { return failed == 0 && malformed == 0; }
};

struct Options {
  bool maximal = false;  // require the neighbouring terms to be composite
  bool quiet = false;    // print only the lines that fail
};

// Checks every line of `in`, printing "name:line: OK|FAIL|MALFORMED ..." lines to `out`,
// and adds the counts to `summary`.
// The longest part of a line that a message quotes, and the most of a line that is kept for
// parsing (a record is at most 44 bytes; a longer line is malformed whatever follows).
inline constexpr std::size_t EXCERPT_BYTES = 80;
inline constexpr std::size_t LINE_BYTES_KEPT = 256;

// A line as a message shows it: in double quotes, at most EXCERPT_BYTES of it, every byte
// outside printable ASCII (control bytes, NUL, escape sequences, bytes above 0x7e) as \xHH and
// quote and backslash escaped; "... (N bytes)" follows when the line (of length bytes) is longer.
std::string excerpt(std::string_view line, std::size_t length);

enum class LineRead { line, without_line_end, end };
// Reads up to the next "\n" (dropped); keeps at most LINE_BYTES_KEPT bytes of the line in line
// and its whole length in length, so a huge line costs no memory.
LineRead read_line(std::istream& in, std::string& line, std::size_t& length);

void check_stream(std::istream& in, std::string_view name, const Options& options,
                  std::ostream& out, Summary& summary);

}  // namespace varn::check
