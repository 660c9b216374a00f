// Reading and loading the x87 control word (fnstcw/fldcw), MXCSR (stmxcsr/ldmxcsr) and FPCR
// (mrs/msr); the precision switch is made once at start-up and nothing later touches the
// precision field.
#include "base/float_control.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace varn {

#if VARN_HAS_X87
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

void set_extended_precision() { load_x87_control_word(read_x87_control_word() | X87_PRECISION_BITS); }
#else
std::uint16_t switch_to_extended_precision(std::FILE*) { return 0; }
void set_extended_precision() {}
#endif

#if defined(__aarch64__)
VectorControl read_vector_control() {
  VectorControl word;
  asm volatile("mrs %0, fpcr" : "=r"(word));
  return word;
}

void load_vector_control(VectorControl word) { asm volatile("msr fpcr, %0" : : "r"(word)); }

void print_float_control(std::FILE* out, const FloatControl& control) {
  std::fprintf(out, "FPCR 0x%08llx", static_cast<unsigned long long>(control.vector));
}
#else
VectorControl read_vector_control() { return _mm_getcsr(); }

void load_vector_control(VectorControl word) { _mm_setcsr(word); }

void print_float_control(std::FILE* out, const FloatControl& control) {
  std::fprintf(out, "MXCSR 0x%04x, x87 control word 0x%04x", static_cast<unsigned int>(control.vector),
               static_cast<unsigned int>(control.x87));
}
#endif

VectorControl round_toward_zero() {
  const VectorControl saved = read_vector_control();
  load_vector_control(saved | VECTOR_ROUNDING_BITS);
  return saved;
}

FloatControl read_float_control() {
  FloatControl control;
  control.vector = read_vector_control();
#if VARN_HAS_X87
  control.x87 = read_x87_control_word();
#endif
  return control;
}

}  // namespace varn
