// Floating-point control in one place: the x87 precision field, which the probable-prime test
// needs at extended precision, and the MXCSR rounding field, which the vector filter needs
// toward zero while the checkpoint writer divides and prints with rounding to nearest.
#pragma once

#include <cstdint>
#include <cstdio>

namespace varn {

// Bits 8 and 9 of the x87 control word: 00 single, 10 double, 11 extended precision.
inline constexpr std::uint16_t X87_PRECISION_BITS = 0x0300;

std::uint16_t read_x87_control_word();
void load_x87_control_word(std::uint16_t word);

// When the unit is not in extended precision, prints "Found the FPU in double|single precision
// mode, switching to extended precision mode.\n" on `out` and loads the word with bits 8 and 9
// set and every other bit kept; in extended precision it prints and loads nothing.
// Returns the control word it found.
std::uint16_t switch_to_extended_precision(std::FILE* out);

// Bits 13 and 14 of MXCSR, its rounding control: 00 round to nearest, 11 toward zero.
inline constexpr std::uint32_t MXCSR_ROUNDING_BITS = 0x6000;

std::uint32_t read_mxcsr();
void load_mxcsr(std::uint32_t word);

// Saves MXCSR and loads it with the rounding field toward zero, every other bit kept (the
// vector filter reads no denormal, so flush-to-zero and denormals-are-zero, which a linked
// library may have set, do not change its results). Returns the saved word.
std::uint32_t round_toward_zero();

// Round to nearest for the lifetime of the object, the word before it restored afterwards:
// the checkpoint writer's quotient and decimal rounding must not see the search's mode.
class RoundToNearest {
 public:
  RoundToNearest() : saved_(read_mxcsr()) { load_mxcsr(saved_ & ~MXCSR_ROUNDING_BITS); }
  ~RoundToNearest() { load_mxcsr(saved_); }
  RoundToNearest(const RoundToNearest&) = delete;
  RoundToNearest& operator=(const RoundToNearest&) = delete;

 private:
  std::uint32_t saved_;
};

}  // namespace varn
