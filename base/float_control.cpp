// Reading and loading the x87 control word (fnstcw/fldcw) and MXCSR (stmxcsr/ldmxcsr); the
// precision switch is made once at start-up and nothing later touches the precision field.
#include "base/float_control.hpp"

#include <xmmintrin.h>

namespace varn {

std::uint16_t read_x87_control_word() {
  std::uint16_t word;
  asm volatile("fnstcw %0" : "=m"(word));
  return word;
}

void load_x87_control_word(std::uint16_t word) { asm volatile("fldcw %0" : : "m"(word)); }

std::uint16_t switch_to_extended_precision(std::FILE* out) {
  const std::uint16_t found = read_x87_control_word();
  if ((found & X87_PRECISION_BITS) == X87_PRECISION_BITS) return found;
  // Bit 9 alone is double precision; both clear is single, and so is the reserved bit 8 alone.
  const char* mode = (found & 0x0200) != 0 ? "double" : "single";
  std::fprintf(out, "Found the FPU in %s precision mode, switching to extended precision mode.\n", mode);
  load_x87_control_word(static_cast<std::uint16_t>(found | X87_PRECISION_BITS));
  return found;
}

std::uint32_t read_mxcsr() { return _mm_getcsr(); }

void load_mxcsr(std::uint32_t word) { _mm_setcsr(word); }

std::uint32_t round_toward_zero() {
  const std::uint32_t saved = read_mxcsr();
  load_mxcsr(saved | MXCSR_ROUNDING_BITS);
  return saved;
}

}  // namespace varn
