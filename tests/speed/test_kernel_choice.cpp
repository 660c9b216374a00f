// The kernel choice: by default the fastest kernel this CPU runs, the one the banner names;
// forcing one (for tests and benchmarks) takes effect, and a kernel the CPU cannot run is
// refused without changing the choice.
#include <gtest/gtest.h>

#include <string>

#include "search/kernel.hpp"
#include "search/search_k.hpp"

namespace varn {
namespace {

TEST(KernelChoice, DefaultIsTheFastestAvailableAndCanBeForced) {
  const SieveKernel fastest = sieve_kernel_available(SieveKernel::slice_avx2) ? SieveKernel::slice_avx2
                                                                              : SieveKernel::slice_sse2;
  ASSERT_EQ(search_kernel(), fastest);
  EXPECT_EQ(std::string(search_kernel_name()), sieve_kernel_name(fastest));
  for (const SieveKernel kernel : SIEVE_KERNELS) {
    if (!sieve_kernel_available(kernel)) {
      EXPECT_FALSE(set_search_kernel(kernel));
      EXPECT_EQ(search_kernel(), fastest);
      continue;
    }
    EXPECT_TRUE(set_search_kernel(kernel));
    EXPECT_EQ(search_kernel(), kernel);
    EXPECT_EQ(std::string(search_kernel_name()), sieve_kernel_name(kernel));
  }
  EXPECT_TRUE(set_search_kernel(fastest));
}

}  // namespace
}  // namespace varn
