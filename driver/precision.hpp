// The x87 precision switch: the probable-prime test forms its modular products in the 80-bit
// format and needs the precision-control field (bits 8 and 9 of the control word) at 11.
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

}  // namespace varn
