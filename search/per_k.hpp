// Per-K set-up: the step, the first start value and the class increments modulo CRT_MOD.
// Adding INCp to a start value raises its class index of p by one and leaves every other
// residue modulo CRT_MOD alone; K is split by K_SPLIT so that no product passes 64 bits.
#pragma once

#include <array>
#include <cstdint>

#include "base/constants.hpp"

namespace varn {

// The residue basis modulo CRT_MOD. Each constant is defined by its residues modulo the
// prime factors of CRT_MOD (0 modulo every factor not named); the static_asserts in
// per_k.cpp check every one of them against that definition.
inline constexpr std::int32_t K_SPLIT = 17835;  // 3*5*29*41
inline constexpr std::int64_t START_MULT = 106990415896110;  // 3*PRIM23 mod 29, PRIM23 mod 31..59
inline constexpr std::int64_t START_ADD = 94805198622871;    // 1 mod 2, 3, 5
inline constexpr std::int64_t BASIS31 = 16681266619860;      // PRIM23 mod 31
inline constexpr std::int64_t BASIS37 = 181690552643340;     // PRIM23 mod 37
inline constexpr std::int64_t BASIS41 = 132432982555230;     // PRIM23 mod 41
inline constexpr std::int64_t BASIS43 = 126273308948010;     // PRIM23 mod 43
inline constexpr std::int64_t BASIS47 = 115526644356690;     // PRIM23 mod 47
inline constexpr std::int64_t BASIS53 = 48784836341100;      // PRIM23 mod 53
inline constexpr std::int64_t BASIS59 = 100794433050510;     // PRIM23 mod 59
inline constexpr std::int64_t UNIT3 = 172373088405220;       // 1 mod 3
inline constexpr std::int64_t UNIT5 = 51711926521566;        // 1 mod 5

// The eight primes whose residues the innermost loop keeps incrementally (the scalar set).
inline constexpr std::array<std::int32_t, 8> SCALAR_PRIMES = {61, 67, 71, 73, 79, 83, 89, 97};

// The values of one K, read-only once prepare_k has returned.
struct PerK {
  std::int64_t STEP;        // K * PRIM23
  std::int64_t START_BASE;  // 1 mod 2, 3, 5; 3*STEP mod 29; STEP mod 31..59
  std::int64_t INC31, INC37, INC41, INC43, INC47, INC53, INC59;  // STEP mod own prime, else 0
  std::array<std::int32_t, 8> INC59_RES;  // INC59 mod 61, 67, 71, 73, 79, 83, 89, 97
};

// Contract: 1 <= K <= K_LIMIT and K admissible.
PerK prepare_k(std::int32_t K);

}  // namespace varn
