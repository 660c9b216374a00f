// The kernel choice: by default the fastest kernel this CPU runs, the one the banner names;
// forcing one (for tests and benchmarks, or by the environment) takes effect, and a kernel
// the CPU cannot run is refused without changing the choice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "search/kernel.hpp"
#include "tests/support/work_directory.hpp"
#include "search/search_k.hpp"
#include "verify/extend_progression.hpp"

namespace varn {
namespace {

// The registry lists the literal kernel first (it runs anywhere) and the fastest last; the
// default is the last row this CPU runs.
const SieveKernel& fastest_available() {
  const SieveKernel* fastest = nullptr;
  for (const SieveKernel& kernel : sieve_kernels())
    if (kernel.available()) fastest = &kernel;
  return *fastest;
}

TEST(KernelChoice, DefaultIsTheFastestAvailableAndCanBeForced) {
  ASSERT_TRUE(sieve_kernels()[0].available());
  const SieveKernel& fastest = fastest_available();
  ASSERT_EQ(&search_kernel(), &fastest);
  EXPECT_EQ(std::string(search_kernel_name()), fastest.name);
  for (const SieveKernel& kernel : sieve_kernels()) {
    EXPECT_EQ(find_sieve_kernel(kernel.name), &kernel);
    if (!kernel.available()) {
      EXPECT_FALSE(set_search_kernel(kernel));
      EXPECT_EQ(&search_kernel(), &fastest);
      continue;
    }
    EXPECT_TRUE(set_search_kernel(kernel));
    EXPECT_EQ(&search_kernel(), &kernel);
    EXPECT_EQ(std::string(search_kernel_name()), kernel.name);
  }
  EXPECT_TRUE(set_search_kernel(fastest));
  EXPECT_EQ(find_sieve_kernel("no such kernel"), nullptr);
}

// VARN_SIEVE_KERNEL, read at the first choice, names the row the program runs (to measure a
// slower kernel in the whole program); a name that is no row, or a row this CPU cannot run,
// leaves the default. Each case in a fresh process, where nothing has chosen yet.
TEST(KernelChoiceDeathTest, TheEnvironmentCanNameAnAvailableKernel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_GE(sieve_kernels().size(), 2u);
  std::vector<std::pair<std::string, std::string>> cases = {
      {sieve_kernels()[1].name, sieve_kernels()[1].name},  // a row before the last, on every target
      {sieve_kernels()[0].name, sieve_kernels()[0].name},
      {"no such kernel", fastest_available().name},
      {"", fastest_available().name}};
  for (const SieveKernel& kernel : sieve_kernels())
    if (!kernel.available()) cases.emplace_back(kernel.name, fastest_available().name);
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE("VARN_SIEVE_KERNEL=" + value);
    test::set_environment("VARN_SIEVE_KERNEL", value.c_str());
    EXPECT_EXIT(std::exit(std::string(search_kernel().name) == expected ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
  }
  test::set_environment("VARN_SIEVE_KERNEL", nullptr);
}

// The base-2 tests of the extension follow the same mechanism: the Montgomery form by default.
TEST(KernelChoice, ExtensionRunsTheFastestBaseTwoTest) {
  ASSERT_FALSE(base2_kernels().empty());
  EXPECT_EQ(&extension_kernel(), &base2_kernels().back());
  for (const Base2Kernel& kernel : base2_kernels()) {
    EXPECT_TRUE(set_extension_kernel(kernel));
    EXPECT_EQ(&extension_kernel(), &kernel);
  }
}

}  // namespace
}  // namespace varn
