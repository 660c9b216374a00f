// Tests of the results checker against plain references: trial division for primality,
// multiplied-out factorisations for the pseudoprimes, and a term-by-term trial-division
// verdict for every record, tampered or not.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "checker/checker.hpp"

namespace {

using varn::check::check_record;
using varn::check::is_prime;
using varn::check::Record;
using varn::check::Verdict;
using u64 = std::uint64_t;

bool prime_by_trial_division(u64 n) {
  if (n < 2) return false;
  for (u64 d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return true;
}

// The plain definition of a strong probable prime, written out with __int128 products.
bool strong_probable_prime_reference(u64 n, u64 base) {
  u64 d = n - 1;
  int s = 0;
  for (; d % 2 == 0; d /= 2) ++s;
  unsigned __int128 x = 1;
  for (u64 i = 0; i < 64; ++i)
    if ((d >> (63 - i)) & 1) x = x * x % n * base % n;
    else x = x * x % n;
  if (x == 1 || x == n - 1) return true;
  for (int i = 1; i < s; ++i) {
    x = x * x % n;
    if (x == n - 1) return true;
  }
  return false;
}

// The seed policy of every test of the tree (tests/support/seeds.hpp), written out here because
// the checker's tests share nothing with the program's: VARN_TEST_SEED when set, else a fresh
// seed, printed with the line that replays it.
std::mt19937_64 seeded_generator() {
  u64 seed = 0;
  if (const char* fixed = std::getenv("VARN_TEST_SEED")) {
    seed = std::strtoull(fixed, nullptr, 0);
  } else {
    std::random_device device;
    seed = (u64{device()} << 32) ^ device();
  }
  std::cout << "[ seed     ] " << seed << " (replay with VARN_TEST_SEED=" << seed << ")" << std::endl;
  return std::mt19937_64(seed);
}

TEST(CheckerPrimality, MatchesTrialDivisionBelowTwoHundredThousand) {
  for (u64 n = 0; n < 200000; ++n) ASSERT_EQ(is_prime(n), prime_by_trial_division(n)) << n;
}

TEST(CheckerPrimality, MatchesTrialDivisionOnRandomOddNumbersUpTo2To36) {
  std::mt19937_64 generator = seeded_generator();
  std::uniform_int_distribution<u64> draw(u64{1} << 30, u64{1} << 36);
  int primes = 0;
  for (int i = 0; i < 400; ++i) {
    u64 n = draw(generator) | 1;
    bool prime = prime_by_trial_division(n);
    primes += prime;
    ASSERT_EQ(is_prime(n), prime) << n;
  }
  EXPECT_GT(primes, 0);  // the sample must include primes to test that side at all
}

// Products of two primes below 2^32 reach the top of the 64-bit range, where a product
// that wraps or a base that is not reduced would show.
TEST(CheckerPrimality, SemiprimesOfLargePrimesAreComposite) {
  std::mt19937_64 generator = seeded_generator();
  std::uniform_int_distribution<u64> draw(u64{1} << 31, (u64{1} << 32) - 1);
  auto next_prime = [](u64 n) {
    while (!prime_by_trial_division(n)) ++n;
    return n;
  };
  for (int i = 0; i < 50; ++i) {
    u64 p = next_prime(draw(generator)), q = next_prime(draw(generator));
    ASSERT_TRUE(is_prime(p)) << p;
    ASSERT_FALSE(is_prime(p * q)) << p << " * " << q;
    ASSERT_FALSE(is_prime(p * p)) << p << "^2";
  }
}

TEST(CheckerPrimality, KnownPrimesAtTheTopOfTheRange) {
  // 2^61 - 1 is a Mersenne prime; the others are the largest primes below 2^62, 2^63, 2^64.
  for (u64 n : {(u64{1} << 61) - 1, (u64{1} << 62) - 57, (u64{1} << 63) - 25, ~u64{0} - 58})
    EXPECT_TRUE(is_prime(n)) << n;
  for (u64 n : {(u64{1} << 62) - 1, (u64{1} << 63) - 1, ~u64{0}, ~u64{0} - 1})
    EXPECT_FALSE(is_prime(n)) << n;
}

struct Pseudoprime {
  u64 n;
  std::vector<u64> factors;
  int fooled_bases;  // it is a strong probable prime to the first this-many primes
};

// The smallest strong pseudoprimes to the first k prime bases; the last one passes every
// base up to 31, the nine bases of the search among them.
const std::vector<Pseudoprime> PSEUDOPRIMES = {
    {2047, {23, 89}, 1},
    {1373653, {829, 1657}, 2},
    {25326001, {2251, 11251}, 3},
    {3215031751, {151, 751, 28351}, 4},
    {2152302898747, {6763, 10627, 29947}, 5},
    {3474749660383, {1303, 16927, 157543}, 6},
    {341550071728321, {10670053, 32010157}, 8},
    {3825123056546413051, {149491, 747451, 34233211}, 11},
};

TEST(CheckerPrimality, StrongPseudoprimesAreComposite) {
  for (const Pseudoprime& case_ : PSEUDOPRIMES) {
    unsigned __int128 product = 1;
    for (u64 f : case_.factors) product *= f;
    ASSERT_EQ(product, case_.n) << "the factorisation of the fixture is wrong";
    for (int b = 0; b < case_.fooled_bases; ++b) {
      u64 base = varn::check::PROOF_BASES[b];
      ASSERT_TRUE(strong_probable_prime_reference(case_.n, base)) << case_.n << " base " << base;
      EXPECT_TRUE(varn::check::strong_probable_prime(case_.n, base)) << case_.n << " " << base;
    }
    EXPECT_FALSE(is_prime(case_.n)) << case_.n;
    EXPECT_EQ(varn::check::passes_search_bases(case_.n), case_.fooled_bases >= 9) << case_.n;
  }
}

// Records whose terms are small enough for trial division. Found by enumerating the odd first
// terms below 10^8 (K = 1) and 3*10^6 (K = 2) and keeping the maximal runs of ten or more
// primes; the reference below re-derives every verdict from scratch.
const std::vector<Record> GOOD_RECORDS = {
    {10, 1, 272809}, {11, 1, 6308189}, {12, 1, 83956937}, {10, 2, 810871}};

constexpr std::int64_t PRIM23 = 223092870;

// The verdict by the plain definition: the first term (in ascending order) that is not prime.
Verdict reference_verdict(const Record& r) {
  if (r.length < 10) return {Verdict::too_short, 0, ""};
  if (r.K < 1) return {Verdict::bad_k, 0, ""};
  for (int p : {29, 31, 37, 41, 43, 47, 53, 59})
    if (r.K % p == 0) return {Verdict::bad_k, 0, ""};
  for (long i = 0; i < r.length; ++i) {
    __int128 term = r.first + static_cast<__int128>(i) * r.K * PRIM23;
    if (term < 2 || !prime_by_trial_division(static_cast<u64>(term)))
      return {Verdict::not_prime, i, ""};
  }
  return {};
}

void expect_same_verdict(const Record& r, bool maximal = false) {
  Verdict expected = reference_verdict(r), got = check_record(r, maximal);
  EXPECT_EQ(got.kind, expected.kind) << r.length << " " << r.K << " " << r.first << ": " << got.text;
  EXPECT_EQ(got.term, expected.term) << r.length << " " << r.K << " " << r.first << ": " << got.text;
  EXPECT_EQ(got.text.empty(), got.kind == Verdict::ok) << got.text;
}

TEST(CheckerRecords, GoodRecordsHoldAndAreMaximal) {
  for (const Record& r : GOOD_RECORDS) {
    ASSERT_EQ(reference_verdict(r).kind, Verdict::ok) << "fixture " << r.first << " is wrong";
    expect_same_verdict(r, true);
  }
}

// Every single-digit change of every field: the checker must name the same failing term as
// trial division (a change can, rarely, give another true progression; then both say ok).
TEST(CheckerRecords, EveryTamperedDigitGivesTheReferenceVerdict) {
  for (const Record& good : GOOD_RECORDS) {
    std::string fields[3] = {std::to_string(good.length), std::to_string(good.K),
                             std::to_string(good.first)};
    for (int f = 0; f < 3; ++f) {
      for (std::size_t position = 0; position < fields[f].size(); ++position) {
        for (char digit = position == 0 ? '1' : '0'; digit <= '9'; ++digit) {
          std::string tampered[3] = {fields[0], fields[1], fields[2]};
          if (tampered[f][position] == digit) continue;
          tampered[f][position] = digit;
          Record r{};
          ASSERT_EQ(varn::check::parse_record(tampered[0] + " " + tampered[1] + " " + tampered[2], r), "");
          expect_same_verdict(r);
        }
      }
    }
  }
}

TEST(CheckerRecords, FaultsBeforeAnyTermIsTested) {
  struct Case {
    Record record;
    Verdict::Kind kind;
  };
  const Case cases[] = {
      {{9, 1, 272809}, Verdict::too_short},    // a true run, but one term short of a record
      {{-10, 1, 272809}, Verdict::too_short},
      {{10, 0, 272809}, Verdict::bad_k},
      {{10, -1, 272809}, Verdict::bad_k},
      {{10, 29, 272809}, Verdict::bad_k},
      {{10, 59 * 2, 272809}, Verdict::bad_k},
      {{10, 31 * 37, 272809}, Verdict::bad_k},
  };
  for (const Case& c : cases) {
    Verdict got = check_record(c.record, false);
    EXPECT_EQ(got.kind, c.kind) << c.record.length << " " << c.record.K << ": " << got.text;
    expect_same_verdict(c.record);
  }
}

TEST(CheckerRecords, TermsThatAreNoPrimesByRange) {
  // first terms 1, 0 and negative are not prime; the search never reports them.
  for (std::int64_t first : {std::int64_t{1}, std::int64_t{0}, std::int64_t{-272809}}) {
    Verdict got = check_record({10, 1, first}, false);
    EXPECT_EQ(got.kind, Verdict::not_prime) << first;
    EXPECT_EQ(got.term, 0) << first;
  }
}

// 2^63 - 25 is prime; the terms above it pass the signed 64-bit range, where a checker that
// formed terms in int64 would wrap. The failing term must be the first one that the plain
// reference (twelve bases, beyond trial division here) rejects.
TEST(CheckerRecords, TermsBeyondTheSignedRangeAreTestedExactly) {
  const Record r{10, 1, INT64_MAX - 24};
  Verdict got = check_record(r, false);
  ASSERT_EQ(got.kind, Verdict::not_prime) << got.text;
  for (long i = 0; i <= got.term; ++i) {
    u64 term = static_cast<u64>(r.first) + static_cast<u64>(i) * PRIM23;
    bool passes = true;
    for (u64 base : varn::check::PROOF_BASES) passes = passes && strong_probable_prime_reference(term, base);
    EXPECT_EQ(passes, i < got.term) << "term " << i;
  }
}

// The pseudoprime that fools the nine bases of the search, reached as term 4 of a record
// whose terms 0 to 3 are prime: K = 3615 is the smallest admissible K for which the four
// terms below the pseudoprime are all prime.
TEST(CheckerRecords, PseudoprimeTermIsCaughtWhereItStands) {
  const std::int64_t pseudoprime = 3825123056546413051;
  const std::int64_t K = 3615;
  for (int index : {0, 4}) {
    Record r{10, static_cast<std::int32_t>(K), pseudoprime - index * K * PRIM23};
    Verdict got = check_record(r, false);
    EXPECT_EQ(got.kind, Verdict::not_prime) << got.text;
    EXPECT_EQ(got.term, index) << got.text;
    EXPECT_NE(got.text.find("strong probable prime to the bases 2 to 23"), std::string::npos)
        << got.text;
  }
}

TEST(CheckerRecords, MaximalityLooksAtBothNeighbours) {
  const Record good = GOOD_RECORDS[2];  // 12 terms
  // The same run with its top or bottom term left out is still true, but not maximal.
  const Record shorter_top{good.length - 1, good.K, good.first};
  const Record shorter_bottom{good.length - 1, good.K, good.first + good.K * PRIM23};
  EXPECT_EQ(check_record(shorter_top, false).kind, Verdict::ok);
  EXPECT_EQ(check_record(shorter_bottom, false).kind, Verdict::ok);
  Verdict top = check_record(shorter_top, true), bottom = check_record(shorter_bottom, true);
  EXPECT_EQ(top.kind, Verdict::not_maximal);
  EXPECT_EQ(top.term, good.length - 1);
  EXPECT_EQ(bottom.kind, Verdict::not_maximal);
  EXPECT_EQ(bottom.term, -1);
}

TEST(CheckerParsing, AcceptsOnlyTheResultsFormat) {
  struct Case {
    const char* line;
    bool ok;
  };
  const Case cases[] = {
      {"10 1 272809", true},
      {"10 1 272809\r", true},           // written on a platform with CR LF line ends
      {"10 1 9223372036854775807", true},
      {"10 1 -9223372036854775808", true},
      {"10 1 9223372036854775808", false},  // beyond 64 bits
      {"10 2147483648 5", false},           // K beyond 32 bits
      {"10 1", false},
      {"10 1 272809 7", false},
      {"10  1 272809", false},
      {" 10 1 272809", false},
      {"10 1 272809 ", false},
      {"10\t1\t272809", false},
      {"10 01 272809", false},
      {"+10 1 272809", false},
      {"10 1 -0", false},
      {"10 1 27x809", false},
      {"", false},
  };
  for (const Case& c : cases) {
    Record r{};
    EXPECT_EQ(varn::check::parse_record(c.line, r).empty(), c.ok) << '"' << c.line << '"';
  }
  Record r{};
  ASSERT_EQ(varn::check::parse_record("12 -7 -9223372036854775808", r), "");
  EXPECT_EQ(r.length, 12);
  EXPECT_EQ(r.K, -7);
  EXPECT_EQ(r.first, INT64_MIN);
}

TEST(CheckerStream, ReportsEveryLineWithItsNumberAndCounts) {
  std::istringstream in(
      "10 1 272809\n"
      "10 1 3825123056546413051\n"
      "ten 1 272809\n"
      "12 1 83956937\n"
      "10 2 81087");  // cut short: no line end
  std::ostringstream out;
  varn::check::Summary summary;
  varn::check::check_stream(in, "r.txt", {}, out, summary);
  EXPECT_EQ(summary.records, 3);
  EXPECT_EQ(summary.ok, 2);
  EXPECT_EQ(summary.failed, 1);
  EXPECT_EQ(summary.malformed, 2);
  EXPECT_FALSE(summary.all_ok());
  std::istringstream lines(out.str());
  std::string line;
  std::vector<std::string> prefixes;
  while (std::getline(lines, line)) prefixes.push_back(line.substr(0, line.find(' ', 9)));
  EXPECT_EQ(prefixes, (std::vector<std::string>{"r.txt:1: OK", "r.txt:2: FAIL", "r.txt:3: MALFORMED:",
                                                "r.txt:4: OK", "r.txt:5: MALFORMED:"}));
}

TEST(CheckerStream, QuietPrintsOnlyFailuresAndAnEmptyFileHolds) {
  std::istringstream in("10 1 272809\n10 1 272811\n"), empty("");
  std::ostringstream out;
  varn::check::Summary summary;
  varn::check::check_stream(in, "r", {false, true}, out, summary);
  EXPECT_EQ(out.str().rfind("r:2: FAIL", 0), 0u) << out.str();
  EXPECT_EQ(out.str().find("OK"), std::string::npos) << out.str();
  varn::check::Summary nothing;
  varn::check::check_stream(empty, "e", {}, out, nothing);
  EXPECT_TRUE(nothing.all_ok());
  EXPECT_EQ(nothing.records, 0);
}

}  // namespace
