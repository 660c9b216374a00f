// Floating-point control in one place: the x87 precision field, which the x87 probable-prime
// test needs at extended precision, and the vector unit's control register (MXCSR on x86,
// FPCR on aarch64), whose rounding field the vector filter needs toward zero while the
// checkpoint writer divides and prints with rounding to nearest. Every word is read and
// loaded whole, so the bits a caller does not touch (flush-to-zero, exception masks) are
// given back as they were found.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/cpu_features.hpp"

namespace varn {

#if VARN_HAS_X87
// Bits 8 and 9 of the x87 control word: 00 single, 10 double, 11 extended precision.
inline constexpr std::uint16_t X87_PRECISION_BITS = 0x0300;

std::uint16_t read_x87_control_word();
void load_x87_control_word(std::uint16_t word);
#endif

// When the x87 unit is not in extended precision, prints "Found the FPU in double|single
// precision mode, switching to extended precision mode.\n" on `out` and loads the word with
// bits 8 and 9 set and every other bit kept; in extended precision it prints and loads
// nothing. Returns the control word it found. Where there is no x87 unit (the probable-prime
// test then has exact integer products) it prints and loads nothing and returns 0.
std::uint16_t switch_to_extended_precision(std::FILE* out);
// The calling thread's x87 unit in extended precision, silently (a thread of the program's
// own starts with the process default); nothing where there is no x87 unit.
void set_extended_precision();

#if defined(__aarch64__)
// FPCR: rounding mode in bits 22 and 23 (00 to nearest, 11 toward zero), flush-to-zero in 24.
using VectorControl = std::uint64_t;
inline constexpr VectorControl VECTOR_ROUNDING_BITS = 0x00c00000;
inline constexpr VectorControl VECTOR_FLUSH_BITS = 0x01000000;
#else
// MXCSR: rounding control in bits 13 and 14 (00 to nearest, 11 toward zero), flush-to-zero
// in bit 15 and denormals-are-zero in bit 6.
using VectorControl = std::uint32_t;
inline constexpr VectorControl VECTOR_ROUNDING_BITS = 0x6000;
inline constexpr VectorControl VECTOR_FLUSH_BITS = 0x8040;
#endif
// On both, toward zero is the rounding field with every bit set, to nearest with none.

VectorControl read_vector_control();
void load_vector_control(VectorControl word);

// Saves the vector control word and loads it with the rounding field toward zero, every other
// bit kept (the vector filter reads no denormal, so flush-to-zero and denormals-are-zero,
// which a linked library may have set, do not change its results). Returns the saved word.
VectorControl round_toward_zero();

// Round to nearest for the lifetime of the object, the word before it restored afterwards:
// the checkpoint writer's quotient and decimal rounding must not see the search's mode.
class RoundToNearest {
 public:
  RoundToNearest() : saved_(read_vector_control()) {
    load_vector_control(saved_ & ~VECTOR_ROUNDING_BITS);
  }
  ~RoundToNearest() { load_vector_control(saved_); }
  RoundToNearest(const RoundToNearest&) = delete;
  RoundToNearest& operator=(const RoundToNearest&) = delete;

 private:
  VectorControl saved_;
};

// The control words as found, for a log line: "MXCSR 0x1f80, x87 control word 0x037f" on
// x86, "FPCR 0x00000000" on aarch64.
struct FloatControl {
  VectorControl vector = 0;
  std::uint16_t x87 = 0;
};
FloatControl read_float_control();
void print_float_control(std::FILE* out, const FloatControl& control);

}  // namespace varn
