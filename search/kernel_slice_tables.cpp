// Per-K set-up of the slice tables (the byte-mask kernels' wide masks): the wide masks of every residue, reordered along the
// step of INC59, and the lane steps from one run to the next.
#include "search/kernel_slice_tables.hpp"

#include "base/constants.hpp"
#include "search/window_mask.hpp"

namespace varn {

SliceTables slice_tables;

namespace {

// Lane steps for an increment: the residue moves by d (d - CRT_MOD mod p after a wrap),
// the slice index by d / b.
void fill_lane_step(LaneStep& out, std::int64_t increment) {
  for (int k = 0; k < SLICE_LANES; ++k) {
    if (k >= MASKED_PRIME_COUNT) {
      out.step[0][k] = out.step[1][k] = 0;
      continue;
    }
    const std::int64_t p = SIEVE_PRIMES[k];
    const std::int64_t inverse = slice_tables.step_inverse[k];
    for (int wrapped = 0; wrapped < 2; ++wrapped) {
      const std::int64_t d = least_residue(increment - (wrapped ? CRT_MOD : 0), p);
      out.step[wrapped][k] = static_cast<std::uint16_t>(d * inverse % p);
    }
  }
}

}  // namespace

void prepare_run_sieve(std::int64_t INC47, std::int64_t INC53, std::int64_t INC59) {
  SliceTables& tables = slice_tables;
  // Row i makes whole(i) = floor(i*INC59 / CRT_MOD) subtractions, or one more; whole(34)
  // is at most 33 because INC59 < CRT_MOD.
  const int D = static_cast<int>(static_cast<unsigned __int128>(WIDE_OFFSET) * INC59 / CRT_MOD) + 1;
  const int E = (WINDOW_SIZE + D + 7) / 8;
  tables.entry_bytes = E;
  for (int k = 0; k < MASKED_PRIME_COUNT; ++k) {
    const std::int64_t p = SIEVE_PRIMES[k];
    const std::uint64_t* window = window_mask(k);
    // Bit t of the wide mask of g is position t - D: bit t - D of window g for t >= D,
    // and below that bit 0 of the window of g - (D - t)*CRT_MOD.
    unsigned __int128 plain[SIEVE_PRIMES[MASKED_PRIME_COUNT - 1]];
    for (std::int64_t g = 0; g < p; ++g) {
      unsigned __int128 wide = static_cast<unsigned __int128>(window[g]) << D;
      for (int t = 0; t < D; ++t) {
        const std::int64_t h = least_residue(g - (D - t) * (CRT_MOD % p), p);
        wide |= static_cast<unsigned __int128>(window[h] & 1) << t;
      }
      plain[g] = wide;
    }
    const std::int64_t b = INC59 % p;
    tables.step_inverse[k] = static_cast<std::uint16_t>(inverse_mod(b, p));
    std::uint8_t* slice = tables.slices + E * SLICE_OFFSET[k];
    for (std::int64_t t = 0; t < p + SLICE_ROWS; ++t) {
      const unsigned __int128 wide = plain[t * b % p];
      for (int byte = 0; byte < E; ++byte) slice[E * t + byte] = static_cast<std::uint8_t>(wide >> (8 * byte));
    }
  }
  for (int k = 0; k < SLICE_LANES; ++k) {
    const bool prime_lane = k < MASKED_PRIME_COUNT;
    // A lane without a prime runs modulo 1 with step 0 and stays 0.
    tables.prime[k] = static_cast<std::uint16_t>(prime_lane ? SIEVE_PRIMES[k] : 1);
  }
  fill_lane_step(tables.next_run, INC53);
  fill_lane_step(tables.next_47, INC47);
  std::int64_t part = 0, whole = 0;
  for (int row = 0; row < SLICE_ROWS; ++row) {
    tables.row_part[row] = part;
    tables.row_threshold[row] = CRT_MOD - part;
    tables.row_shift[row] = D - whole;
    part += INC59;
    if (part >= CRT_MOD) part -= CRT_MOD, ++whole;
  }
  tables.INC47 = INC47;
  tables.INC53 = INC53;
}

}  // namespace varn
