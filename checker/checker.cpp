// Record checks of varn-check: strict parsing of "length K first" lines, and every term of
// first + i*K*223092870 tested by a Miller-Rabin that is deterministic below 2^64.
// All arithmetic is exact in unsigned __int128; terms are formed there, so none can wrap.
#include "checker/checker.hpp"

#include <algorithm>
#include <istream>
#include <ostream>
#include <string>

namespace varn::check {

namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

// The twelve bases decide primality below 318665857834031151167461, which covers every u64.
static_assert(PROOF_BASES.size() == 12 && PROOF_BASES.back() == 37);
// The bound is built from two factors because no integer literal can hold 24 digits. The lower
// half is written without its leading zero, which would make it an octal literal.
static_assert(static_cast<u128>(318665857834ULL) * 1000000000000ULL + 31151167461ULL >
              static_cast<u128>(~u64{0}));

// The product of two 64-bit values fits in 128 bits, so the remainder is exact; n must not be 0.
u64 mul_mod(u64 a, u64 b, u64 n) { return static_cast<u64>(static_cast<u128>(a) * b % n); }

// Square and multiply, from the lowest exponent bit up. For 3^5 mod 7 the result becomes 3, the
// base goes 3, 2, 4, and the last bit gives 3 * 4 mod 7 = 5.
u64 pow_mod(u64 base, u64 exponent, u64 n) {
  u64 result = 1 % n;
  while (exponent != 0) {
    if (exponent & 1) result = mul_mod(result, base, n);
    base = mul_mod(base, base, n);
    exponent >>= 1;
  }
  return result;
}

// Digits come out lowest first, so each one is inserted at the front. Zero is handled apart
// because the loop would leave it as an empty string.
std::string decimal(__int128 value) {
  if (value == 0) return "0";
  bool negative = value < 0;
  // Adding 1 before negating keeps the lowest __int128 from overflowing: -5 becomes -(-4) + 1 = 5.
  u128 magnitude = negative ? static_cast<u128>(-(value + 1)) + 1 : static_cast<u128>(value);
  std::string digits;
  while (magnitude != 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  }
  return negative ? "-" + digits : digits;
}

// The verdict on term index (counted from 0) of a record of length terms: ok when it is prime.
Verdict term_verdict(__int128 term, long index, long length) {
  std::string where = "term " + std::to_string(index) + " of 0.." + std::to_string(length - 1) + " (" +
                      decimal(term) + ")";
  // Both range checks must come before the cast to u64, which would wrap a negative or oversized
  // term into some other number and test that instead.
  if (term < 2) return {Verdict::not_prime, index, where + " is not prime"};
  if (term > static_cast<__int128>(~u64{0}))
    return {Verdict::beyond_64_bits, index, where + " exceeds 64 bits"};
  u64 n = static_cast<u64>(term);
  if (is_prime(n)) return {};
  // This affects only the wording: the kind is not_prime either way, but the message tells apart a
  // composite that the weaker set of bases lets through.
  if (passes_search_bases(n))
    return {Verdict::not_prime, index,
            where + " is composite although a strong probable prime to the bases 2 to 23"};
  return {Verdict::not_prime, index, where + " is composite"};
}

// One decimal field: optional minus, no leading zeros; value within [low, high].
bool parse_field(std::string_view text, __int128 low, __int128 high, __int128& value) {
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  // A lone minus is empty by now and is refused. 19 digits are enough for either end of int64,
  // whose lowest value is -9223372036854775808.
  if (text.empty() || text.size() > 19) return false;
  if (text.size() > 1 && text.front() == '0') return false;
  // With leading zeros refused as well, each number has exactly one accepted spelling.
  if (negative && text == "0") return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');  // at most 19 digits: below 10^19, far inside __int128
  }
  if (negative) value = -value;
  // The range is checked after the sign is applied, so the lowest value of a signed type passes.
  // The caller may use value only when this returns true, since a refused field can leave a
  // partial number in it.
  return value >= low && value <= high;
}

}  // namespace

// Expects an odd n above 1. With n = 13 and base 2, n - 1 = 3 * 2^2 and x = 2^3 = 8, which is
// neither 1 nor 12; one squaring gives 64 mod 13 = 12, so 13 passes.
bool strong_probable_prime(u64 n, u64 base) {
  u64 a = base % n;
  // A base that is a multiple of n says nothing about n. Counting it as a pass keeps a small prime
  // from failing on itself, as 23 would to base 23.
  if (a == 0) return true;
  u64 odd_part = n - 1;
  int twos = 0;
  while ((odd_part & 1) == 0) {
    odd_part >>= 1;
    ++twos;
  }
  u64 x = pow_mod(a, odd_part, n);
  if (x == 1 || x == n - 1) return true;
  for (int i = 1; i < twos; ++i) {
    x = mul_mod(x, x, n);
    if (x == n - 1) return true;
  }
  return false;
}

bool is_prime(u64 n) {
  if (n < 2) return false;
  // Dividing by the bases first settles every n that one of them divides, so the
  // strong test below only sees odd n coprime to its base.
  for (u64 p : PROOF_BASES)
    if (n % p == 0) return n == p;
  // One failing base proves n composite; only passing all twelve proves it prime.
  for (u64 base : PROOF_BASES)
    if (!strong_probable_prime(n, base)) return false;
  return true;
}

bool passes_search_bases(u64 n) {
  if (n < 3 || n % 2 == 0) return false;
  for (u64 base : SEARCH_BASES)
    if (!strong_probable_prime(n, base)) return false;
  return true;
}

// Returns an empty string on success and otherwise the problem; record is written only on success.
std::string parse_record(std::string_view line, Record& record) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string_view fields[3];
  // The first two fields must be followed by a blank and the third must not contain one. Two
  // blanks in a row give an empty field, which parse_field refuses.
  for (int i = 0; i < 3; ++i) {
    std::size_t blank = line.find(' ');
    if (i < 2 && blank == std::string_view::npos)
      return "expected three fields \"length K first\"";
    if (i == 2 && blank != std::string_view::npos)
      return "expected three fields \"length K first\"";
    fields[i] = line.substr(0, blank);
    line = i < 2 ? line.substr(blank + 1) : std::string_view{};
  }
  constexpr __int128 int32_low = INT32_MIN, int32_high = INT32_MAX;
  constexpr __int128 int64_low = INT64_MIN, int64_high = INT64_MAX;
  __int128 length = 0, K = 0, first = 0;
  // Zero and negative numbers are well formed here; check_record judges them, so they count as
  // failed records and not as malformed lines.
  if (!parse_field(fields[0], int32_low, int32_high, length))
    return "length is not a signed 32-bit decimal integer";
  if (!parse_field(fields[1], int32_low, int32_high, K))
    return "K is not a signed 32-bit decimal integer";
  if (!parse_field(fields[2], int64_low, int64_high, first))
    return "first term is not a signed 64-bit decimal integer";
  record = {static_cast<std::int32_t>(length), static_cast<std::int32_t>(K),
            static_cast<std::int64_t>(first)};
  return {};
}

// Returns the first listed prime that divides K, or 0 for none, which no prime can be mistaken
// for.
std::int64_t k_divisor(std::int64_t K) {
  for (const std::int64_t p : K_PRIMES)
    if (K % p == 0) return p;
  return 0;
}

Verdict check_record(const Record& record, bool maximal) {
  if (record.length < SHORTEST)
    return {Verdict::too_short, 0,
            "length " + std::to_string(record.length) + " is below " + std::to_string(SHORTEST)};
  if (record.K < 1)
    return {Verdict::bad_k, 0, "K " + std::to_string(record.K) + " is not positive"};
  if (const std::int64_t p = k_divisor(record.K); p != 0)
    return {Verdict::bad_k, 0,
            "K " + std::to_string(record.K) + " is not admissible (divisible by " +
                std::to_string(p) + ")"};
  // The step is positive by now, so terms only grow and the loop reports the lowest failing index.
  // Even the longest record with the largest K stays far inside __int128.
  const __int128 step = static_cast<__int128>(record.K) * STEP_FACTOR;
  __int128 term = record.first;
  for (long i = 0; i < record.length; ++i, term += step) {
    Verdict verdict = term_verdict(term, i, record.length);
    if (verdict.kind != Verdict::ok) return verdict;
  }
  if (maximal) {
    // term is now first + length*step; a prime on either side means a longer progression.
    const __int128 below = record.first - step;
    // The term before may be negative, hence the lower bound before the cast. It needs no upper
    // one, being smaller than a signed 64-bit first term.
    if (below >= 2 && is_prime(static_cast<u64>(below)))
      return {Verdict::not_maximal, -1,
              "term -1 (" + decimal(below) + "), the one before term 0, is prime: the progression is not maximal"};
    // A following term beyond 64 bits is not tested and leaves the verdict ok.
    if (term <= static_cast<__int128>(~u64{0}) && is_prime(static_cast<u64>(term)))
      return {Verdict::not_maximal, record.length,
              "term " + std::to_string(record.length) + " (" + decimal(term) + "), the one after term " +
                  std::to_string(record.length - 1) + ", is prime: the progression is not maximal"};
  }
  return {};
}

// length is the byte count of the whole line, of which line may hold only the beginning.
std::string excerpt(std::string_view line, std::size_t length) {
  static const char HEX[] = "0123456789abcdef";
  std::string text = "\"";
  const std::size_t shown = std::min(line.size(), EXCERPT_BYTES);
  for (std::size_t i = 0; i < shown; ++i) {
    // Where plain char is signed, a byte from 0x80 up would be negative and break the comparisons
    // and the HEX index below. A tab comes out as \x09.
    const auto byte = static_cast<unsigned char>(line[i]);
    if (byte == '\\' || byte == '"') {
      text += '\\';
      text += static_cast<char>(byte);
    } else if (byte >= 0x20 && byte < 0x7f) {
      text += static_cast<char>(byte);
    } else {
      text += "\\x";
      text += HEX[byte >> 4];
      text += HEX[byte & 15];
    }
  }
  text += '"';
  if (length > shown) text += "... (" + std::to_string(length) + " bytes)";
  return text;
}

// Reads from the stream buffer directly, so it sets the stream's state bits itself. Memory stays
// bounded however long a line is: line stops growing at LINE_BYTES_KEPT while length goes on
// counting.
LineRead read_line(std::istream& in, std::string& line, std::size_t& length) {
  line.clear();
  length = 0;
  std::streambuf* buffer = in.rdbuf();
  for (;;) {
    int c = 0;
    try {
      c = buffer->sbumpc();
    } catch (const std::ios_base::failure&) {  // a read error (a directory, an I/O error)
      // badbit lets the caller tell a read error from a normal end; the part of a line read so far
      // is not reported.
      in.setstate(std::ios::badbit);
      return LineRead::end;
    }
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      // Input that ends right after a newline has no further line; any byte after the last newline
      // makes a line without an end.
      return length == 0 ? LineRead::end : LineRead::without_line_end;
    }
    if (c == '\n') return LineRead::line;
    if (line.size() < LINE_BYTES_KEPT) line += static_cast<char>(c);
    ++length;
  }
}

// Only adds to summary, so counts carry over when the same one is passed for several streams.
void check_stream(std::istream& in, std::string_view name, const Options& options,
                  std::ostream& out, Summary& summary) {
  std::string line;
  std::size_t length = 0;
  for (long number = 1;; ++number) {
    const LineRead read = read_line(in, line, length);
    if (read == LineRead::end) break;
    std::string where = std::string(name) + ":" + std::to_string(number) + ": ";
    // A last line without a line end is a record that an interrupted or failed write (a full
    // disk) cut short: it must not pass as a shorter, different number.
    if (read == LineRead::without_line_end) {
      ++summary.malformed;
      out << where << "MALFORMED: cut short (the last line has no line end): " << excerpt(line, length) << "\n";
      break;
    }
    Record record{};
    // When read_line dropped bytes, the kept beginning must not be parsed: it could look like a
    // valid record with a shorter number.
    std::string problem = length > line.size() ? std::string("expected three fields \"length K first\"")
                                               : parse_record(line, record);
    if (!problem.empty()) {
      ++summary.malformed;
      out << where << "MALFORMED: " << problem << ": " << excerpt(line, length) << "\n";
      continue;
    }
    // Only lines that parse count as records, so each one adds to either ok or failed as well.
    ++summary.records;
    std::string text = std::to_string(record.length) + " " + std::to_string(record.K) + " " +
                       std::to_string(record.first);
    Verdict verdict = check_record(record, options.maximal);
    if (verdict.kind == Verdict::ok) {
      ++summary.ok;
      // quiet drops the OK lines alone; failures and malformed lines are still written.
      if (!options.quiet) out << where << "OK " << text << "\n";
    } else {
      ++summary.failed;
      out << where << "FAIL " << text << ": " << verdict.text << "\n";
    }
  }
}

}  // namespace varn::check
