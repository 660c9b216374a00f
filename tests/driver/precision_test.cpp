// The x87 precision switch (where there is an x87 unit): a control word in double or single precision gets bits 8 and 9
// set with every other bit kept and the message printed; extended precision is left alone.
// The fixture puts the process's own control word back after each case.
#include "base/float_control.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace varn {
namespace {

#if VARN_HAS_X87
class PrecisionSwitchTest : public testing::Test {
 protected:
  void SetUp() override { saved_ = read_x87_control_word(); }
  void TearDown() override { load_x87_control_word(saved_); }

  // Runs the switch from `word` and returns what it printed.
  static std::string switch_from(std::uint16_t word) {
    std::FILE* out = std::tmpfile();
    load_x87_control_word(word);
    switch_to_extended_precision(out);
    std::string text(256, '\0');
    std::rewind(out);
    text.resize(std::fread(text.data(), 1, text.size(), out));
    std::fclose(out);
    return text;
  }

  // Whether 1 + 2^-60 survives an x87 addition: only with the 64-bit significand.
  static bool adds_in_extended_precision() {
    volatile long double one = 1.0L;
    volatile long double tiny = 0x1p-60L;
    const long double sum = one + tiny;
    return sum != 1.0L;
  }

  std::uint16_t saved_ = 0;
};

TEST_F(PrecisionSwitchTest, SwitchesToExtendedKeepingTheOtherBits) {
  const struct {
    std::uint16_t found;
    const char* mode;
    std::uint16_t after;
  } cases[] = {
      {0x027F, "double", 0x037F},
      {0x007F, "single", 0x037F},
      {0x017F, "single", 0x037F},  // the reserved setting, bit 8 alone
      {0x0E7F, "double", 0x0F7F},  // rounding control toward zero is kept
      {0x047F, "single", 0x077F},  // rounding control down is kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.found);
    const std::string printed = switch_from(c.found);
    const std::uint16_t after = read_x87_control_word();
    const bool extended = adds_in_extended_precision();
    load_x87_control_word(saved_);
    EXPECT_EQ(printed, std::string("Found the FPU in ") + c.mode +
                           " precision mode, switching to extended precision mode.\n");
    EXPECT_EQ(after, c.after);
    EXPECT_TRUE(extended);
  }
}

TEST_F(PrecisionSwitchTest, ExtendedPrecisionIsLeftAlone) {
  for (const std::uint16_t word : {std::uint16_t{0x037F}, std::uint16_t{0x0F7F}}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(switch_from(word), "");
    EXPECT_EQ(read_x87_control_word(), word);
  }
}

// The check above would pass vacuously if the x87 unit ignored the loaded word.
TEST_F(PrecisionSwitchTest, DoublePrecisionReallyRoundsTheSum) {
  load_x87_control_word(0x027F);
  const bool extended = adds_in_extended_precision();
  load_x87_control_word(saved_);
  EXPECT_FALSE(extended);
}
#else
// Without an x87 unit there is no precision to switch: nothing is printed.
TEST(PrecisionSwitch, NothingToSwitchWithoutX87) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(switch_to_extended_precision(out), 0);
  EXPECT_EQ(std::ftell(out), 0);
  std::fclose(out);
}
#endif

}  // namespace
}  // namespace varn
