// The 83 sieve primes 61..541 and where each one's tables sit in the shared blocks.
// Index i names prime SIEVE_PRIMES[i]: 0..7 the scalar set, 8..49 the vector set (window
// masks), 50..82 the primes tested per candidate through their byte tables.
#pragma once

#include <array>
#include <cstdint>

namespace varn {

inline constexpr int SIEVE_PRIME_COUNT = 83;
inline constexpr int SCALAR_SET_COUNT = 8;     // 61..97
inline constexpr int VECTOR_SET_FIRST = 8;     // 101
inline constexpr int MASKED_PRIME_COUNT = 50;  // 61..331, the primes with window masks
inline constexpr int BYTE_TESTED_FIRST = 50;   // 337
inline constexpr int BYTE_TESTED_COUNT = 33;   // 337..541

inline constexpr std::array<std::int32_t, SIEVE_PRIME_COUNT> SIEVE_PRIMES = {
    61,  67,  71,  73,  79,  83,  89,  97,  101, 103, 107, 109, 113, 127, 131, 137, 139,
    149, 151, 157, 163, 167, 173, 179, 181, 191, 193, 197, 199, 211, 223, 227, 229, 233,
    239, 241, 251, 257, 263, 269, 271, 277, 281, 283, 293, 307, 311, 313, 317, 331, 337,
    347, 349, 353, 359, 367, 373, 379, 383, 389, 397, 401, 409, 419, 421, 431, 433, 439,
    443, 449, 457, 461, 463, 467, 479, 487, 491, 499, 503, 509, 521, 523, 541};

namespace detail {
constexpr bool is_prime(std::int32_t n) {
  if (n < 2) return false;
  for (std::int32_t d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return true;
}
constexpr bool lists_every_prime_61_to_541() {
  std::size_t i = 0;
  for (std::int32_t n = 61; n <= 541; ++n) {
    if (!is_prime(n)) continue;
    if (i >= SIEVE_PRIMES.size() || SIEVE_PRIMES[i] != n) return false;
    ++i;
  }
  return i == SIEVE_PRIMES.size();
}
static_assert(lists_every_prime_61_to_541());
static_assert(SIEVE_PRIMES[VECTOR_SET_FIRST] == 101 && SIEVE_PRIMES[BYTE_TESTED_FIRST] == 337);
static_assert(SIEVE_PRIMES[MASKED_PRIME_COUNT - 1] == 331);

// Start of each prime's table in a block where table i has SIEVE_PRIMES[i] + extra(i) entries.
template <int Count, int (*Extra)(int)>
constexpr std::array<std::int32_t, Count + 1> table_offsets() {
  std::array<std::int32_t, Count + 1> offsets{};
  for (int i = 0; i < Count; ++i) offsets[i + 1] = offsets[i] + SIEVE_PRIMES[i] + Extra(i);
  return offsets;
}
constexpr int no_extra(int) { return 0; }
// Vector-set window masks carry entry p (a copy of entry 0): vector_filter's index for a
// positive multiple of p is p itself.
constexpr int vector_set_extra(int i) { return i >= VECTOR_SET_FIRST ? 1 : 0; }
}  // namespace detail

// residue_ok of prime i: SIEVE_PRIMES[i] bytes at RESIDUE_OK_OFFSET[i].
inline constexpr auto RESIDUE_OK_OFFSET =
    detail::table_offsets<SIEVE_PRIME_COUNT, detail::no_extra>();
// window_mask of prime i (i < 50): p words, p + 1 for the vector set, at WINDOW_MASK_OFFSET[i].
inline constexpr auto WINDOW_MASK_OFFSET =
    detail::table_offsets<MASKED_PRIME_COUNT, detail::vector_set_extra>();

// Index of prime p in SIEVE_PRIMES, -1 when p is not a sieve prime.
constexpr int sieve_index(std::int32_t p) {
  for (int i = 0; i < SIEVE_PRIME_COUNT; ++i)
    if (SIEVE_PRIMES[i] == p) return i;
  return -1;
}

}  // namespace varn
