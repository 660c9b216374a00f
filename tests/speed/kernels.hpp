// What the speed tests share: the slice kernels' run sieves with their availability here.
#pragma once

#include <array>
#include <cstdint>

#include "search/kernel.hpp"

namespace varn {

struct SliceRunner {
  const char* name;
  bool available;
  int (*run)(std::int64_t start53, RunSurvivor* out);
};

inline std::array<SliceRunner, 2> slice_runners() {
  return {{{"sse2 slice", sieve_kernel_available(SieveKernel::slice_sse2), run_slice_sse2},
           {"avx2 slice", sieve_kernel_available(SieveKernel::slice_avx2), run_slice_avx2}}};
}

}  // namespace varn
