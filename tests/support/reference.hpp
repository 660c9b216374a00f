// The plain reference for the search tests, from the definitions alone: start values by
// the Chinese remainder theorem from their class residues, admissibility of all 24 terms by
// integer % for every prime 2..541, unsigned __int128 throughout. Slow on purpose.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/constants.hpp"
#include "search/loop_nest.hpp"

namespace varn::test::reference {

using u128 = unsigned __int128;
using i128 = __int128;

constexpr bool is_prime(std::int64_t n) {
  if (n < 2) return false;
  for (std::int64_t d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return true;
}

inline std::vector<std::int64_t> primes_up_to(std::int64_t limit) {
  std::vector<std::int64_t> primes;
  for (std::int64_t n = 2; n <= limit; ++n)
    if (is_prime(n)) primes.push_back(n);
  return primes;
}

// The least non-negative residue of a signed 128-bit value.
inline std::int64_t mod(i128 x, std::int64_t p) {
  i128 r = x % p;
  if (r < 0) r += p;
  return static_cast<std::int64_t>(r);
}

// None of the terms n + t*STEP, t = first .. first + count - 1, is divisible by p.
inline bool terms_free_of(i128 n, i128 STEP, std::int64_t p, int first, int count) {
  for (int t = first; t < first + count; ++t)
    if (mod(n + t * STEP, p) == 0) return false;
  return true;
}

// n is admissible modulo p: its 24 terms n .. n + 23*STEP avoid p.
inline bool admissible(i128 n, i128 STEP, std::int64_t p) {
  return terms_free_of(n, STEP, p, 0, SIEVE_TERMS);
}

// The first 24 terms of n have no prime factor up to 541. The primes that the start values
// avoid by construction (2, 3, 5, 29..59) are checked last only because they rarely decide.
inline bool candidate_ok(u128 n, i128 STEP) {
  static const std::vector<std::int64_t> primes = primes_up_to(541);
  for (std::int64_t p : primes)
    if ((p >= 7 && p <= 23) || p >= 61)
      if (!admissible(static_cast<i128>(n), STEP, p)) return false;
  for (std::int64_t p : primes)
    if (p < 7 || (p >= 29 && p <= 59))
      if (!admissible(static_cast<i128>(n), STEP, p)) return false;
  return true;
}

// The prime factors of CRT_MOD and the CRT coefficients e_i (e_i = 1 mod m_i, 0 mod m_k).
inline constexpr std::array<std::int64_t, 11> CRT_PRIMES = {2, 3, 5, 29, 31, 37, 41, 43, 47, 53, 59};

inline std::array<u128, 11> crt_coefficients() {
  std::array<u128, 11> e{};
  for (std::size_t i = 0; i < CRT_PRIMES.size(); ++i) {
    const std::int64_t m = CRT_PRIMES[i];
    const u128 rest = static_cast<u128>(CRT_MOD) / m;
    std::int64_t inverse = 1;
    while (static_cast<std::int64_t>(rest % m) * inverse % m != 1) ++inverse;
    e[i] = rest * inverse % CRT_MOD;
  }
  return e;
}

// The value in 0..CRT_MOD-1 with the given residues modulo 2, 3, 5, 29, ..., 59.
inline u128 crt(const std::array<std::int64_t, 11>& residues) {
  static const std::array<u128, 11> e = crt_coefficients();
  u128 x = 0;
  for (std::size_t i = 0; i < CRT_PRIMES.size(); ++i)
    x = (x + static_cast<u128>(mod(residues[i], CRT_PRIMES[i])) * e[i]) % CRT_MOD;
  return x;
}

// The start value of a loop position from the class definitions: odd, 1 + c3 mod 3,
// 1 + c5 mod 5, class 3 of 29, class ITER + 1 of 31 and class cP + 1 of P = 37..59, the
// class index j of p meaning n = j*STEP (mod p).
inline u128 start_value(std::int64_t STEP, const LoopPosition& q) {
  const std::int64_t classes[] = {3, q.ITER + 1, q.c37 + 1, q.c41 + 1, q.c43 + 1,
                                  q.c47 + 1, q.c53 + 1, q.c59 + 1};
  std::array<std::int64_t, 11> residues{1, 1 + q.c3, 1 + q.c5};
  for (int i = 0; i < 8; ++i)
    residues[3 + i] = mod(static_cast<i128>(classes[i]) * STEP, CRT_PRIMES[3 + i]);
  return crt(residues);
}

// A block of classes of 31, 37, 41 is searched when some run of 26 consecutive terms
// n + s*STEP .. n + (s + 25)*STEP with s in -2..0 avoids 29, 31, 37 and 41 at once.
inline bool keeps_block(std::int64_t STEP, const LoopPosition& block) {
  const i128 n = static_cast<i128>(start_value(STEP, block));
  for (int s = -2; s <= 0; ++s) {
    bool free = true;
    for (std::int64_t p : {29, 31, 37, 41}) free = free && terms_free_of(n, STEP, p, s, 26);
    if (free) return true;
  }
  return false;
}

struct Candidate {
  LoopPosition position;
  std::int64_t n;
  bool operator==(const Candidate&) const = default;
};

// Every candidate of the slice in the order of the nest (ITER, c37, c41, c3, c5, c43, c47,
// c53, c59, j). Slice: wants_pass(ITER), wants_block(position), wants_run(position).
template <class Slice>
std::vector<Candidate> candidates(std::int32_t K, std::int32_t SHIFT, std::int32_t ITER,
                                  const Slice& slice) {
  const std::int64_t STEP = static_cast<std::int64_t>(K) * PRIM23;
  std::vector<Candidate> out;
  for (std::int32_t iter = ITER; iter < ITER_COUNT; ++iter) {
    if (!slice.wants_pass(iter)) continue;
    for (std::int32_t c37 = 0; c37 < 37 - SIEVE_TERMS; ++c37)
      for (std::int32_t c41 = 0; c41 < 41 - SIEVE_TERMS; ++c41)
        for (std::int32_t c3 = 0; c3 < 2; ++c3)
          for (std::int32_t c5 = 0; c5 < 4; ++c5) {
            LoopPosition q{iter, c37, c41, c3, c5, 0, 0, 0, 0, 0};
            if (!keeps_block(STEP, q) || !slice.wants_block(q)) continue;
            for (q.c43 = 0; q.c43 < 43 - SIEVE_TERMS; ++q.c43)
              for (q.c47 = 0; q.c47 < 47 - SIEVE_TERMS; ++q.c47)
                for (q.c53 = 0; q.c53 < 53 - SIEVE_TERMS; ++q.c53) {
                  q.c59 = 0;
                  if (!slice.wants_run(q)) continue;
                  for (q.c59 = 0; q.c59 < 59 - SIEVE_TERMS; ++q.c59) {
                    const u128 start = start_value(STEP, q);
                    for (q.j = 0; q.j < WINDOW_SIZE; ++q.j) {
                      const u128 n = start + static_cast<u128>(SHIFT + q.j) * CRT_MOD;
                      if (candidate_ok(n, STEP))
                        out.push_back({q, static_cast<std::int64_t>(n)});
                    }
                    q.j = 0;
                  }
                }
          }
  }
  return out;
}

}  // namespace varn::test::reference
